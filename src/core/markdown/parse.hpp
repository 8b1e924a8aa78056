// Reading a note file into a Note: its frontmatter (YAML), title, identity, headings, links with
// their roles, and the problems met on the way. Reading never fails: what cannot be understood
// becomes a problem on the note or its frontmatter error, and the rest is still read.
//
// Parse is a pure function; safe from any thread.
#pragma once

#include <string_view>

#include "core/domain/types.hpp"

namespace tarvo::core::markdown {

// Reads `raw`, the bytes of the file that `ref` describes. The body is kept byte for byte (a
// byte-order mark included when there is no frontmatter); the texts taken out of it (title,
// headings, link targets) have bytes that are not UTF-8 replaced by U+FFFD.
domain::Note Parse(const domain::FileRef& ref, std::string_view raw);

// The problems a frontmatter's entries can have, as they appear in Note::Problems.
inline constexpr std::string_view kEntryNotMapping = "links: entry is not a mapping";
inline constexpr std::string_view kEntryNoTarget = "links: an entry has no target";
inline constexpr std::string_view kIdNotText = "id is not text";

// The frontmatter error of a frontmatter that is YAML but not a mapping.
inline constexpr std::string_view kNotAMapping = "the frontmatter is not a mapping";

}  // namespace tarvo::core::markdown
