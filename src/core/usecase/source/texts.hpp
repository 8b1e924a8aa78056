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

}  // namespace tarvo::core::usecase::source
