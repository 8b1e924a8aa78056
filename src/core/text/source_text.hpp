// How any source yields its text as a Document: by one of the readers ("note-1", "pdf-1",
// "epub-1") from the file's bytes, or from a reading that a producer (text recognition, "ocr")
// left in the vault's derived store for the file's content.
//
// The functions are safe from any number of threads as long as the ports they are given are.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "core/domain/types.hpp"
#include "core/port/derived_store.hpp"
#include "core/port/documents.hpp"
#include "core/port/vault_folder.hpp"
#include "core/placed/placed.hpp"
#include "core/text/corrections.hpp"
#include "core/text/document.hpp"

namespace tarvo::core::text {

inline const base::Error ErrUnreadable = base::Error::New("nothing could be read from the source");

// The reader of a source: "note-1" for notes, "pdf-1" and "epub-1" by the file's extension
// (without regard to case); nothing for anything else.
std::optional<std::string> ReaderName(const domain::FileRef& ref);

// A file of the derived store, or nothing when it does not exist.
base::Result<std::optional<std::string>> Optional(const base::Context& ctx,
                                                  const port::DerivedStore& store,
                                                  const std::string& name);

// The file's own text by its reader. No reader, a reader's failure, or "pdf-1" without
// `documents`: ErrUnreadable (a PDF read cut short by the context gives the context's error).
base::Result<Document> Read(const base::Context& ctx, port::Documents* documents,
                            std::string_view bytes, const domain::FileRef& ref);

// A recognised reading turned into a document: its text and page starts, corrected when there
// are corrections; its parts as places when they are in order and inside the text.
Document Recognised(std::string_view reading, std::string_view parts,
                    std::string_view boxes, std::string_view corrections);

// The reading `from`/`hash` ".txt", else ".partial", from the store, composed with its parts,
// corrections and (only when corrected) boxes. Neither there: ErrUnreadable.
base::Result<Document> Composed(const base::Context& ctx, const port::DerivedStore& store,
                                std::string_view from, std::string_view hash);

// The names of a reading's files in the store: producer "/" hash suffix.
std::string ReadingName(std::string_view from, std::string_view hash, std::string_view suffix);

// The ports needed to produce a text; Derived and Documents may be absent.
struct Reader {
  const port::VaultReader* Vault = nullptr;
  const port::DerivedStore* Derived = nullptr;
  port::Documents* Documents = nullptr;

  // With a producer `from`, its reading of the content `hash`; else the file at `path` read by
  // its reader.
  base::Result<Document> Of(const base::Context& ctx, std::string_view path, std::string_view from,
                            std::string_view hash) const;
};

}  // namespace tarvo::core::text
