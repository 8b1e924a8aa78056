// The note catalogue: the named statements of the note repository and the note questions.
#pragma once

#include "adapter/index/sqlfile/sqlfile.hpp"

namespace tarvo::adapter::index::note {

// Loaded once, on first use.
const sqlfile::Statements& Catalogue();

}  // namespace tarvo::adapter::index::note
