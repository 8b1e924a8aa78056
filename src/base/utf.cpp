/*
 * Walks UTF-8 text one character at a time, with DecodeRune as the base of the checks, the offset
 * conversions and the trimming. A malformed byte is reported as U+FFFD with length 1, so callers
 * move on by one byte and can tell it from a real U+FFFD, whose length is 3. The normalizing and
 * folding functions go through Map, which repairs the text before utf8proc sees it.
 */
#include "base/utf.hpp"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

namespace tarvo::base {

// `at` must be less than the size of `s`, as the first byte is read unchecked. The lead byte gives
// the length and the top bits, and each further byte adds six: E2 82 AC goes 0x2, 0x82, 0x20AC.
Rune DecodeRune(std::string_view s, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + at;
  std::size_t left = s.size() - at;
  unsigned char c = p[0];
  if (c < 0x80) return {c, 1};
  int len;
  char32_t cp, min;
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  if (left < static_cast<std::size_t>(len)) return {0xFFFD, 1};
  for (int i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // `min` refuses overlong forms: C0 80 decodes to 0, which is below 0x80. Surrogates and values
  // past U+10FFFF are no characters either.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
  return {cp, len};
}

void AppendUtf8(std::string& out, char32_t cp) {
  // Keeps the output valid UTF-8 whatever number comes in.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool ValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    Rune r = DecodeRune(s, i);
    if (r.cp == 0xFFFD && r.len == 1) return false;
    i += r.len;
  }
  return true;
}

// Each malformed byte becomes a U+FFFD of its own, so the result can be longer than `s`: one bad
// byte turns into three.
std::string ToValidUtf8(std::string_view s) {
  if (ValidUtf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    if (r.cp == 0xFFFD && r.len == 1)
      AppendUtf8(out, 0xFFFD);
    else
      out.append(s.substr(i, r.len));
    i += r.len;
  }
  return out;
}

std::size_t BytesToUtf16(std::string_view s, std::size_t bytes) {
  if (bytes > s.size()) bytes = s.size();
  std::size_t units = 0;
  for (std::size_t i = 0; i < bytes;) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i, ++units;
      continue;
    }
    Rune r = DecodeRune(s, i);
    if (i + r.len > bytes) break;  // a character cut by the offset is not counted
    i += r.len;
    // Characters from U+10000 up take a surrogate pair in UTF-16.
    units += r.cp >= 0x10000 ? 2 : 1;
  }
  return units;
}

std::size_t Utf16Length(std::string_view s) { return BytesToUtf16(s, s.size()); }

std::size_t Utf16ToBytes(std::string_view s, std::size_t units) {
  std::size_t i = 0, seen = 0;
  while (i < s.size() && seen < units) {
    Rune r = DecodeRune(s, i);
    std::size_t w = r.cp >= 0x10000 ? 2 : 1;
    // An offset inside a surrogate pair rounds down to the character's start: for one emoji, 1
    // unit gives byte 0 and 2 units give byte 4.
    if (seen + w > units) break;
    seen += w;
    i += r.len;
  }
  return i;
}

std::string_view Utf8Prefix(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  // For "aé" and a limit of 2, the byte at 2 is the second half of é, so the cut moves back to 1
  // and leaves "a".
  std::size_t end = max_bytes;
  // Step back over continuation bytes to the start of the character that the cut would split.
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

namespace {

std::string Map(std::string_view s, int options) {
  std::string valid = ToValidUtf8(s);
  utf8proc_uint8_t* out = nullptr;
  auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()),
                        static_cast<utf8proc_ssize_t>(valid.size()), &out,
                        static_cast<utf8proc_option_t>(options));
  // A failed mapping gives back the repaired but unmapped text, so callers see no error.
  if (n < 0) return valid;
  // utf8proc allocates the result with malloc and leaves it to the caller to free.
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(out, &std::free);
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
}

}  // namespace

std::string Nfc(std::string_view s) { return Map(s, UTF8PROC_STABLE | UTF8PROC_COMPOSE); }
std::string Nfd(std::string_view s) { return Map(s, UTF8PROC_STABLE | UTF8PROC_DECOMPOSE); }
std::string CaseFold(std::string_view s) { return Map(s, UTF8PROC_STABLE | UTF8PROC_CASEFOLD); }
// Compares case-folded forms without composing or decomposing them.
bool EqualFold(std::string_view a, std::string_view b) { return CaseFold(a) == CaseFold(b); }

bool IsSpace(char32_t cp) {
  switch (cp) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Returns a view into `s`, so it lives no longer than the text behind it.
std::string_view TrimSpace(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    Rune r = DecodeRune(s, start);
    if (!IsSpace(r.cp)) break;
    start += r.len;
  }
  std::size_t end = s.size();
  while (end > start) {
    // Find the start of the last character.
    std::size_t b = end - 1;
    while (b > start && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;
    Rune r = DecodeRune(s, b);
    // A last character that does not decode right up to `end` is malformed, and it stays in the
    // text.
    if (b + r.len != end || !IsSpace(r.cp)) break;
    end = b;
  }
  return s.substr(start, end - start);
}

}  // namespace tarvo::base
