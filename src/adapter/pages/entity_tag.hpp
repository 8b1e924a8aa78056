// The strong entity tag the file server gives a file: the first 128 bits of the SHA-256 of its
// bytes, in hex and quotes. The build computes the embedded interface's tags with this same
// function, so that the program does not hash its own pages at every start.
#pragma once

#include <string>
#include <string_view>

namespace tarvo::adapter::pages {

std::string EntityTag(std::string_view bytes);

}  // namespace tarvo::adapter::pages
