// Names of notes: the file name a title is saved under, the name a path answers to, and whether
// a name can be written bare as a link target. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace tarvo::core::domain {

// The longest file name (without extension) that Filename gives, in bytes.
inline constexpr std::size_t kMaxFilenameBytes = 120;

// The file name (without extension) under which a note with this title is saved, and whether
// that name says the (trimmed) title exactly. Control characters are dropped; / \ : * ? " < > #
// and | become "-"; a doubled square bracket becomes a single one; dots and white space are
// trimmed from both ends; the name is cut to at most 120 bytes without splitting a character.
// A title that leaves nothing gives ("", false). Bytes that are not UTF-8 become U+FFFD.
std::pair<std::string, bool> Filename(std::string_view title);

// The last element of a "/"-separated path without its extension: "a/b.c.md" gives "b.c"; a
// name whose only dot is its first character (".profile") stays whole.
std::string Basename(std::string_view path);

// True when `name` can stand bare as a link target, both in the frontmatter and inside "[[ ]]"
// in the prose, and be read back unchanged.
bool Nameable(std::string_view name);

}  // namespace tarvo::core::domain
