// Reading a link target as it is written in a note. A target is a bare name ("name" scheme),
// "note://" and a note's identity, or any other scheme, which stays as written and reaches no
// note. Pure functions; safe from any thread.
#pragma once

#include <string_view>

#include "core/domain/types.hpp"

namespace tarvo::core::domain {

// The address a written target means. Accepts the target bare or inside "[[" and "]]"; what
// follows the first "|" (an alias) and then the first "#" (a heading) is dropped. A scheme is
// only taken when it is non-empty and made of ASCII letters, digits, "+", "-" and "."; otherwise
// the whole text is a name. An empty text gives the scheme "name" and an empty value, which
// callers treat as no target.
Address ParseAddress(std::string_view raw);

}  // namespace tarvo::core::domain
