// Paths inside a vault: "/"-separated, relative to the vault folder, cleaned by CleanPath.
#pragma once

#include <string>
#include <string_view>

namespace tarvo::base {

// The shortest equivalent of a "/"-separated path by lexical rules alone: repeated slashes
// become one, "." elements go, ".." removes the element before it (and stays at the front of a
// relative path that climbs out), a trailing slash goes. The empty path becomes ".".
std::string CleanPath(std::string_view p);

// True when `p`, once cleaned, names something inside the folder it is relative to: not
// absolute, not ".", not "..", not beginning with "../", and without a NUL byte.
bool IsLocalPath(std::string_view p);

// Joins with "/" and cleans.
std::string JoinPath(std::string_view a, std::string_view b);
// Everything before the last "/" ("." when there is none); the last element.
std::string DirOf(std::string_view p);
std::string BaseOf(std::string_view p);
// The extension of the last element, from its last "." (empty when none), e.g. ".md".
std::string ExtOf(std::string_view p);

}  // namespace tarvo::base
