/*
 * Builds the quoted form in one pass: each step decodes one character and either escapes it or
 * copies it. Bytes that do not decode are settled first, then the short escapes, then the other
 * ASCII controls, and only what is left is put to Invisible.
 */
#include "base/quote.hpp"

#include <fmt/format.h>

#include "base/utf.hpp"

namespace tarvo::base {

namespace {

// Characters that take no room on screen or would split a line: C1 controls, non-ASCII
// spaces, and the invisible format characters (Unicode category Cf) that can hide or reorder
// text.
bool Invisible(char32_t cp) {
  if (cp >= 0x80 && cp <= 0x9F) return true;
  // IsSpace knows the plain space too, which has to stay readable in a message.
  if (cp != ' ' && base::IsSpace(cp)) return true;
  switch (cp) {
    case 0x00AD:
    case 0x061C:
    case 0x180E:
    case 0xFEFF:
      return true;
    default:
      break;
  }
  return (cp >= 0x0600 && cp <= 0x0605) || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) ||
         (cp >= 0xFFF9 && cp <= 0xFFFB) || (cp >= 0xE0000 && cp <= 0xE007F);
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    base::Rune r = base::DecodeRune(s, i);
    // The length tells a bad byte from a real U+FFFD, which takes three bytes and is copied as it
    // is.
    if (r.cp == 0xFFFD && r.len == 1) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    i += r.len;
    switch (r.cp) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    if (r.cp < 0x20 || r.cp == 0x7F) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(r.cp));
    } else if (Invisible(r.cp)) {
      // Four digits reach only U+FFFF; the tag character U+E0041 needs the long form, \U000e0041.
      out += r.cp < 0x10000 ? fmt::format("\\u{:04x}", static_cast<unsigned>(r.cp))
                            : fmt::format("\\U{:08x}", static_cast<unsigned>(r.cp));
    } else {
      base::AppendUtf8(out, r.cp);
    }
  }
  out += '"';
  return out;
}

}  // namespace tarvo::base
