// Quoting texts for messages: a double-quoted form in which every character a person could
// not see, or that would make the message ambiguous, is escaped.
#pragma once

#include <string>
#include <string_view>

namespace tarvo::base {

// `s` in double quotes. Backslash and double quote are escaped; \a \b \f \n \r \t \v keep their
// short forms; other control characters and bytes that are not UTF-8 become \xNN; U+0080 to
// U+009F, U+00AD, U+2028, U+2029, U+FEFF and the other invisible format characters become \uNNNN.
std::string Quote(std::string_view s);

}  // namespace tarvo::base
