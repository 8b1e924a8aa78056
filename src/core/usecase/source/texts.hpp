// The texts of sources kept in memory after they were read, so that reading stretches of a
// book again does not parse the book again. A text is found by the vault, the file's path, its
// fingerprint (size and modification time) and the reader that made it, so a changed file or a
// new reader never finds an old text. The least recently used texts go first once the texts
// held pass the bound.
//
// Safe from any number of threads.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "core/domain/types.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "core/port/derived_store.hpp"
#include "core/port/documents.hpp"
#include "core/port/vault_folder.hpp"
#include "core/text/document.hpp"

namespace tarvo::core::usecase::source {

class Texts {
 public:
  // Holds texts up to `most` bytes in all; a text larger than that is not kept.
  explicit Texts(int64_t most = int64_t(256) << 20) : most_(most) {}

  struct Key {
    std::string Vault, Path, Reader;
    int64_t Size = 0, MTime = 0;
    auto operator<=>(const Key&) const = default;
  };

  std::shared_ptr<const text::Document> Find(const Key& key);
  void Keep(const Key& key, std::shared_ptr<const text::Document> doc);

 private:
  struct Held {
    std::shared_ptr<const text::Document> doc;
    int64_t bytes = 0;
    std::list<Key>::iterator use;
  };
  std::mutex mu_;
  int64_t most_;
  int64_t held_ = 0;
  std::list<Key> uses_;  // most recent first
  std::map<Key, Held> byKey_;
};

// What the texts of a vault's sources are read from: its folder, and its derived store when the
// program keeps one (recognised readings live there).
struct TextSources {
  std::unique_ptr<port::VaultReader> Reader;
  std::unique_ptr<port::DerivedStore> Store;  // none without `derived`
};
base::Result<TextSources> OpenTextSources(const port::VaultReaders& readers,
                                          const port::DerivedStores* derived,
                                          const domain::Vault& vault);

// The text of the source at `path` as extraction produced it: the reading of producer `from`
// for content `hash` when `from` is set, else the file's own text by its reader, found in
// `cache` (when given) by its fingerprint before it is read again.
base::Result<std::shared_ptr<const text::Document>> TextOf(
    const base::Context& ctx, const domain::Vault& vault, const port::VaultReader& reader,
    const port::DerivedStore* derived, port::Documents* documents, Texts* cache,
    const std::string& path, std::string_view from, std::string_view hash);

}  // namespace tarvo::core::usecase::source
