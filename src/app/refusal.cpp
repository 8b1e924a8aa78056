/*
 * Builds the page shown when tarvo cannot start, in two steps that share no state. `refuse` reads
 * the failure, the configuration and the build into a plain `refusal`, and `page` lays that out as
 * HTML between a fixed head and tail. Texts stay raw in the `refusal` and are escaped once, as
 * `page` writes them, so a caller must not escape them beforehand.
 */
#include "app/refusal.hpp"

#include <fmt/format.h>

#include "core/port/index_errors.hpp"

namespace tarvo::app {

refusal refuse(const base::Error& err, const container::Config& config, const BuildInfo& build) {
  refusal r;
  r.Says = err.Message();
  // `As` finds the schema error beneath layers of wrapping too, so context added on the way up
  // does not hide it. Its plain sentence then replaces the wrapped message.
  if (auto ahead = base::As<core::port::Ahead>(err)) {
    r.Says = "This index was written by a later version of tarvo.";
    r.Facts.push_back({"schema the index holds", fmt::format("{}", ahead->Held)});
    r.Facts.push_back({"schema this build knows", fmt::format("{}", ahead->Known)});
    r.Do = "Update tarvo to the version that wrote it.";
  }
  // Asking for the path may create the index's folder. When no path can be worked out the fact is
  // dropped and the page is still made.
  if (auto index = config.IndexPathOrDefault()) r.Facts.push_back({"index", *index});
  if (!build.Version.empty() && build.Version != "(devel)")
    r.Facts.push_back({"this build", build.Version});
  if (!build.Revision.empty()) r.Facts.push_back({"revision", build.Revision});
  return r;
}

std::string EscapeHtml(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      // One pass over the input, so the ampersands written here are not escaped again: "<" becomes
      // "&lt;", not "&amp;lt;".
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      // The bytes of a multi-byte UTF-8 character are all above the ASCII range, so they match no
      // case and pass unchanged.
      default:
        out += c;
    }
  }
  return out;
}

namespace {

// Calm colours on both sides of the system's preference; the list of facts is a grid of two
// columns whose values, often long paths, may break anywhere.
constexpr std::string_view kHead = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="light dark">
<title>tarvo</title>
<style>
:root {
  color-scheme: light dark;
  --page: #f7f6f3; --ink: #24272b; --quiet: #676c73; --rule: #dcd9d2; --mark: #b4562f;
}
@media (prefers-color-scheme: dark) {
  :root { --page: #1e2023; --ink: #e3e1dc; --quiet: #9da2a9; --rule: #373a3f; --mark: #e08a63; }
}
html { background: var(--page); color: var(--ink); }
body {
  margin: 0; padding: 44px 48px;
  font: 15px/1.55 system-ui, "Cantarell", "Noto Sans", "DejaVu Sans", sans-serif;
}
main { max-width: 36em; }
h1 {
  margin: 0 0 14px; font-size: 21px; font-weight: 600; letter-spacing: -0.01em;
  border-left: 3px solid var(--mark); padding-left: 12px;
}
p { margin: 0 0 18px; }
.says { white-space: pre-line; overflow-wrap: anywhere; }
dl {
  display: grid; grid-template-columns: max-content minmax(0, 1fr); gap: 6px 18px;
  margin: 0 0 20px; padding-top: 14px; border-top: 1px solid var(--rule);
}
dt { color: var(--quiet); }
dd {
  margin: 0; font: 13px/1.7 ui-monospace, "DejaVu Sans Mono", "Liberation Mono", monospace;
  overflow-wrap: anywhere; word-break: break-all;
}
.do { font-weight: 500; }
</style>
</head>
<body>
<main>
<h1>tarvo cannot open this vault</h1>
)";

constexpr std::string_view kTail = R"(</main>
</body>
</html>
)";

}  // namespace

std::string page(const refusal& r) {
  std::string out(kHead);
  out += fmt::format("<p class=\"says\">{}</p>\n", EscapeHtml(r.Says));
  // An empty list would still draw its top border, so the whole element is left out.
  if (!r.Facts.empty()) {
    out += "<dl>\n";
    for (const auto& f : r.Facts)
      out += fmt::format("<dt>{}</dt><dd>{}</dd>\n", EscapeHtml(f.Name), EscapeHtml(f.Value));
    out += "</dl>\n";
  }
  if (!r.Do.empty()) out += fmt::format("<p class=\"do\"><em>{}</em></p>\n", EscapeHtml(r.Do));
  out += kTail;
  return out;
}

}  // namespace tarvo::app
