// Answering a typed question over one vault with passages of text. The index is asked three
// ways (by words over window texts, by the names of the parts books divide into, by meaning
// over vectors), the rankings are fused by reciprocal rank, hits showing the same stretch are
// collapsed, the section a book's name hit opens goes before that book's other passages, and
// each passage's text is read back from its source. Meaning is optional: without an embedder,
// or when the question cannot be turned into a vector, words and names still answer.
//
// Search is immutable once built and safe from any number of threads; a question runs on the
// caller's thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "core/domain/types.hpp"
#include "core/port/derived_store.hpp"
#include "core/port/documents.hpp"
#include "core/port/embedder.hpp"
#include "core/port/vault_folder.hpp"
#include "core/port/vectors.hpp"
#include "core/usecase/source/texts.hpp"

namespace tarvo::core::usecase::search {

// "the query was not turned into a vector"
extern const base::Error ErrNotAVector;

// How a question is asked. Zero means the default (see Execute); a zero count for one way while
// another is positive switches that way off.
struct Parameters {
  int Limit = 0;    // most passages returned; 20
  int Each = 0;     // most passages per source; 1
  int Lexical = 0;  // hits asked by words; 5 × Limit when all three counts are zero
  int Dense = 0;    // hits asked by meaning; Limit when all three are zero
  int Named = 0;    // hits asked by names; Limit when all three are zero
  double Floor = 0;     // least similarity by meaning; the search's floor, else 0.5
  bool Growing = false;  // the last word is still being typed
  std::vector<domain::SourceKind> Of;  // kinds of sources; empty: all
};

// The search box's ways.
enum class Way { Unspecified = 0, Words = 1, Meaning = 2, Names = 3 };

// The parameters of a question typed in the search box.
Parameters Typing(Way way, int limit);

// Reciprocal rank fusion (constant 60) of the rankings by the chunk hit; the first passage met
// for a chunk is kept. Ties go by source path, then chunk id.
std::vector<domain::Passage> Fuse(const std::vector<std::vector<domain::Passage>>& rankings);

// The fused list with one passage per stretch, at most `each` per source and `limit` in all, a
// source's best section (from `sections`) offered before its first passage.
std::vector<domain::Passage> Collapse(const std::vector<domain::Passage>& fused,
                                      const std::vector<domain::Passage>& sections, int each,
                                      int limit);

struct Search {
  port::PassageQueries& Passages;
  const port::VaultReaders& Readers;
  port::Embedder* Embedder = nullptr;  // of questions; may be absent
  const port::DerivedStores* Derived = nullptr;  // recognised readings; may be absent
  port::Documents* Documents = nullptr;
  source::Texts* Cache = nullptr;  // texts of sources by fingerprint; may be absent
  double Floor = 0;                // the settings' floor; 0.5 when 0
  // Told why a question could not be turned into a vector; may be empty.
  std::function<void(const base::Error&)> Trouble;

  base::Result<std::vector<domain::Passage>> Execute(const base::Context& ctx,
                                                     const domain::Vault& vault,
                                                     std::string_view query,
                                                     Parameters p) const;
};

}  // namespace tarvo::core::usecase::search
