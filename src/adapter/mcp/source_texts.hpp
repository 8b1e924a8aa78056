// What the client shows the model about each tool on the books and papers beside the notes:
// when to reach for it and what it gives back.
#pragma once

#include <string_view>

namespace tarvo::adapter::mcp {

inline constexpr std::string_view kSourceListAbout =
    "List the books, papers and scans filed in the vault beside its notes, and say of each "
    "whether a model has read it. A scanned document carries no text of its own until it is "
    "read, and nothing in the words of a document that does carry text says whether that text is "
    "any good. Use this before asking for one to be read.";

inline constexpr std::string_view kSourceReadAbout =
    "Read a stretch of one document's own text, in the offsets a search's passage carries. A "
    "passage is a window cut to a size and it ends where it was cut, so what answers the "
    "question often stands just past it: ask for the run beginning at the passage's start plus "
    "its length to read on, or for one beginning before it to read back. The text is what the "
    "reader that made it wrote, corrections and all, which is the text a search matched. Notes "
    "are read with note_read.";

}  // namespace tarvo::adapter::mcp
