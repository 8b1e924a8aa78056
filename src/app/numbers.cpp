/*
 * Turns text into a boolean or a double, accepting only input that is used up to its last
 * character. Real numbers lose their sign and letter case first, then either match a special word
 * or go to std::from_chars.
 */
#include "app/numbers.hpp"

#include <cctype>
#include <charconv>
#include <limits>
#include <string>

namespace tarvo::app {

std::optional<bool> ParseBool(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"})
    if (s == t) return true;
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"})
    if (s == f) return false;
  return std::nullopt;
}

std::expected<double, RealError> ParseReal(std::string_view s) {
  // The sign is taken off by hand because from_chars refuses a leading plus. A second sign, as in
  // "+-1", fails the digit check below.
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::unexpected(RealError::Syntax);

  std::string lower;
  for (char c : s) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  double v = 0;
  if (lower == "inf" || lower == "infinity") {
    v = std::numeric_limits<double>::infinity();
  } else if (lower == "nan") {
    v = std::numeric_limits<double>::quiet_NaN();
  } else {
    auto format = std::chars_format::general;
    std::string_view digits = lower;
    if (digits.starts_with("0x")) {
      // A hexadecimal mantissa needs its binary exponent, so "0x10" is not taken for 16.
      if (digits.find('p') == std::string_view::npos) return std::unexpected(RealError::Syntax);
      format = std::chars_format::hex;
      // from_chars expects no prefix: "-0x1P-2" arrives as "1p-2", gives 0.25, and the sign makes
      // it -0.25.
      digits.remove_prefix(2);
    }
    // from_chars would also take "inf", "nan" and "nan(...)" here; only digits may begin.
    if (digits.empty() ||
        !(std::isxdigit(static_cast<unsigned char>(digits[0])) || digits[0] == '.'))
      return std::unexpected(RealError::Syntax);
    if (format == std::chars_format::general &&
        !(std::isdigit(static_cast<unsigned char>(digits[0])) || digits[0] == '.'))
      return std::unexpected(RealError::Syntax);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, format);
    // Checked before the range, so "1e999x" is Syntax while "1e999" is Range.
    if (end != digits.data() + digits.size()) return std::unexpected(RealError::Syntax);
    if (ec == std::errc::result_out_of_range) return std::unexpected(RealError::Range);
    if (ec != std::errc()) return std::unexpected(RealError::Syntax);
  }
  return negative ? -v : v;
}

}  // namespace tarvo::app
