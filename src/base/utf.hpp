// UTF-8 inside, UTF-16 only at the edges. Offsets are byte offsets into UTF-8 text; the
// conversions below turn them into UTF-16 code units (what the interface counts) and back.
// Invalid bytes are counted as one replacement character each (one byte, one UTF-16 unit),
// so every function is total and never reads past the text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvo::base {

struct Rune {
  char32_t cp;  // U+FFFD for an invalid byte
  int len;      // bytes taken, 1 to 4
};
// The character that starts at byte `at` (at < s.size()).
Rune DecodeRune(std::string_view s, std::size_t at);
void AppendUtf8(std::string& out, char32_t cp);

bool ValidUtf8(std::string_view s);
// The text with each invalid byte replaced by U+FFFD.
std::string ToValidUtf8(std::string_view s);

// UTF-16 code units in the text.
std::size_t Utf16Length(std::string_view s);
// UTF-16 units in s[0, bytes). `bytes` is clamped to the text.
std::size_t BytesToUtf16(std::string_view s, std::size_t bytes);
// The byte offset reached after `units` UTF-16 units, clamped to the end of the text. A count
// that ends inside a surrogate pair gives the start of that character.
std::size_t Utf16ToBytes(std::string_view s, std::size_t units);

// The longest prefix of at most `max_bytes` bytes that does not split a character.
std::string_view Utf8Prefix(std::string_view s, std::size_t max_bytes);

// Unicode normalisation and case folding (utf8proc). Invalid input is repaired first.
std::string Nfc(std::string_view s);
std::string Nfd(std::string_view s);
std::string CaseFold(std::string_view s);
bool EqualFold(std::string_view a, std::string_view b);

bool IsSpace(char32_t cp);  // Unicode white space
// The text without white space at either end.
std::string_view TrimSpace(std::string_view s);

}  // namespace tarvo::base
