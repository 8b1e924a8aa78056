// HTTP dates: written in the preferred form ("Sun, 06 Nov 1994 08:49:37 GMT"), read in the three
// forms a server must accept (that one, RFC 850's and asctime's).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::adapter::pages {

std::string FormatHttpDate(std::chrono::sys_seconds t);
std::optional<std::chrono::sys_seconds> ParseHttpDate(std::string_view text);

}  // namespace tarvo::adapter::pages
