// The ranking of full-text matches: FTS5's bm25, computed the same way to the last bit, but
// reading each matching row's size in tokens through one blob handle kept open for the whole
// question. FTS5's own bm25 looks the size up with a statement per row, and on a word that
// thousands of windows hold those look-ups are most of the question's time.
//
// In SQL: `bm25_sized(<fts table>, '<fts table>'[, <question>])`, the table named once more as
// text (its sizes are in `<name>_docsize`); lower is better, as with bm25. Column weights are not
// taken. A row whose size cannot be read through the handle is sized by FTS5 itself.
//
// Given the question's text as well, and the question is a list of quoted phrases (a prefix
// marked after its quote), the number of rows holding each phrase is kept on the connection
// until the database changes, and later questions with the same phrase skip counting it again.
#pragma once

#include "base/error.hpp"

struct sqlite3;

namespace tarvo::adapter::index {

// Makes `bm25_sized` known to the connection.
base::Status RegisterRanking(sqlite3* db);

}  // namespace tarvo::adapter::index
