#include "adapter/index/chunk/expression.hpp"

#include "base/utf.hpp"

namespace tarvo::adapter::index::chunk {

std::string Expression(std::string_view typed, bool growing) {
  std::string out;
  bool inWord = false;
  for (std::size_t at = 0; at < typed.size();) {
    base::Rune r = base::DecodeRune(typed, at);
    // A NUL parts words as white space does: the full-text tokenizer never keeps one inside a
    // word, and the query parser would read it as the end of the query.
    if (base::IsSpace(r.cp) || r.cp == 0) {
      if (inWord) out += '"';
      inWord = false;
    } else {
      if (!inWord) {
        if (!out.empty()) out += ' ';
        out += '"';
        inWord = true;
      }
      if (r.cp == '"') out += '"';
      out.append(typed.substr(at, r.len));
    }
    at += r.len;
  }
  if (inWord) out += '"';
  if (growing && !out.empty()) out += '*';
  return out;
}

}  // namespace tarvo::adapter::index::chunk
