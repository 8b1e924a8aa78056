// The refusal page: what the window says when tarvo cannot start. `refuse` turns a start-up
// failure into the page's data, `page` renders it as a small HTML document. Both are safe from
// any thread; `refuse` may make the index's folder (it asks the configuration for the index
// path).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/build_info.hpp"
#include "base/error.hpp"
#include "container/config.hpp"

namespace tarvo::app {

// One name/value pair of the page, shown in a two-column list.
struct fact {
  std::string Name;
  std::string Value;
};

struct refusal {
  std::string Says;         // the sentence under the heading; by default the failure's message
  std::vector<fact> Facts;  // in the order added
  std::string Do;           // what the person should do; left out when empty
};

// The page's data for `err`: its message, or the explanation of an index written by a later
// schema; the index path when it can be worked out; the build's version and revision when the
// build carries them.
refusal refuse(const base::Error& err, const container::Config& config,
               const BuildInfo& build = ThisBuild());

// The page as a complete HTML document; every value is escaped.
std::string page(const refusal& r);

// `s` with &, <, >, " and ' written as character references, safe inside HTML text and quoted
// attribute values.
std::string EscapeHtml(std::string_view s);

}  // namespace tarvo::app
