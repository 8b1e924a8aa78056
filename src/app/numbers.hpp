// Reading booleans and real numbers from the command line and the environment, in the forms
// people write them there. Pure functions, safe from any thread.
#pragma once

#include <expected>
#include <optional>
#include <string_view>

namespace tarvo::app {

// 1, t, T, TRUE, true, True are true; 0, f, F, FALSE, false, False are false; nothing else is.
std::optional<bool> ParseBool(std::string_view s);

enum class RealError { Syntax, Range };

// A real number: an optional sign, then decimal digits with an optional point and exponent
// ("1", "1.25", ".5", "2e-1"), a hexadecimal number with a binary exponent ("0x1p-2"), or
// "inf", "infinity", "nan" in any letter case. No blanks anywhere. Range when it is too large
// for a double.
std::expected<double, RealError> ParseReal(std::string_view s);

}  // namespace tarvo::app
