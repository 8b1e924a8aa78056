// The word expression: what a person typed, as an FTS5 query. Every word (a run of characters
// between white space or NUL) becomes a quoted phrase, so no operator, column filter, stray
// quote or NUL the person typed is read as query syntax; all phrases must match. While the person is still
// typing (growing), the last word is a prefix.
//
// A pure function; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace tarvo::adapter::index::chunk {

// The FTS5 query for `typed`; empty when it holds no word (a question then has no answer).
// "entropy gas" gives "\"entropy\" \"gas\""; growing, "\"entropy\" \"gas\"*". A double quote
// inside a word is doubled.
std::string Expression(std::string_view typed, bool growing);

}  // namespace tarvo::adapter::index::chunk
