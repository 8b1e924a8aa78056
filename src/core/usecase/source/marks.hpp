// The marks of stretches of a source on its pages: for each stretch, the rectangles its words
// occupy, page by page, for the document viewer to light. Boxes come from the stored word boxes
// of a recognised reading when that reading is of the file as it is now, else from the PDF's own
// text layer for the pages the stretches touch. Other sources have no marks.
//
// Marks is immutable once built and safe from any number of threads.
#pragma once

#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "core/domain/types.hpp"
#include "core/placed/placed.hpp"
#include "core/port/derived_store.hpp"
#include "core/port/documents.hpp"
#include "core/port/sources.hpp"
#include "core/port/vault_folder.hpp"

namespace tarvo::core::usecase::source {

struct Marks {
  const port::VaultReaders* Readers = nullptr;
  port::SourceQueries* Sources = nullptr;
  const port::DerivedStores* Derived = nullptr;
  port::Documents* Documents = nullptr;  // may be absent: no marks from a PDF's text layer

  // For each run, in order, its marks.
  base::Result<std::vector<std::vector<placed::Page>>> Execute(
      const base::Context& ctx, const domain::Vault& vault, const std::string& path,
      const std::vector<placed::Run>& runs) const;
};

}  // namespace tarvo::core::usecase::source
