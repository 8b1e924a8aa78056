// Reading a stretch of a source's text back: what a search result or an agent shows of a
// passage. The text is produced as extraction produced it (the recognised reading the index
// records, else the file's own text by its reader), so offsets from the index fall on the same
// bytes. With a Texts cache, the file's own text is parsed once per fingerprint and reader.
//
// Read is immutable once built and safe from any number of threads.
#pragma once

#include <cstdint>
#include <string>

#include "base/context.hpp"
#include "base/error.hpp"
#include "core/domain/types.hpp"
#include "core/port/derived_store.hpp"
#include "core/port/documents.hpp"
#include "core/port/sources.hpp"
#include "core/port/vault_folder.hpp"
#include "core/usecase/source/texts.hpp"

namespace tarvo::core::usecase::source {

struct Stretch {
  std::string Path;
  std::string Text;
  int64_t Start = 0;
  int64_t Length = 0;
  std::string Location;
  int64_t Size = 0;  // bytes of the whole text
};

// The most a stretch may hold.
inline constexpr int64_t kMostRead = 16000;

struct Read {
  const port::VaultReaders* Readers = nullptr;
  port::SourceQueries* Sources = nullptr;        // may be absent: the file's own text
  const port::DerivedStores* Derived = nullptr;  // may be absent
  port::Documents* Documents = nullptr;
  Texts* Cache = nullptr;  // may be absent

  // [start, start+length) of the text, widened to whole UTF-8 characters; an empty stretch
  // when start is at or past the end.
  base::Result<Stretch> Execute(const base::Context& ctx, const domain::Vault& vault,
                                const std::string& path, int64_t start, int64_t length) const;
};

}  // namespace tarvo::core::usecase::source
