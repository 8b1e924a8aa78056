/*
 * Reads the text of a source and keeps parsed texts in a bounded cache ordered by last use. TextOf
 * builds a key from the file's fingerprint and asks Find; on a miss it reads and parses the file
 * and hands the result to Keep. The map, the use list and the byte count change together under one
 * mutex, while reading and parsing happen outside it.
 */
#include "core/usecase/source/texts.hpp"

#include "core/text/source_text.hpp"

namespace tarvo::core::usecase::source {

namespace {

// An estimate that adds a flat 32 to each entry's name: 1000 bytes of text with two places titled
// in 10 bytes each count as 1000 + 2 * 42 = 1084.
int64_t SizeOf(const text::Document& d) {
  int64_t n = int64_t(d.Text.size());
  for (const auto& p : d.Places) n += int64_t(p.Title.size()) + 32;
  for (const auto& m : d.Named) n += int64_t(m.Name.size()) + 32;
  for (const auto& m : d.Paged) n += int64_t(m.Name.size()) + 32;
  return n;
}

}  // namespace

std::shared_ptr<const text::Document> Texts::Find(const Key& key) {
  std::lock_guard lock(mu_);
  auto it = byKey_.find(key);
  if (it == byKey_.end()) return nullptr;
  // Splicing moves the node to the front without invalidating iterators, so the one stored in the
  // map entry stays good.
  uses_.splice(uses_.begin(), uses_, it->second.use);
  return it->second.doc;
}

// The document must not be null, as its size is taken first.
void Texts::Keep(const Key& key, std::shared_ptr<const text::Document> doc) {
  const int64_t bytes = SizeOf(*doc);
  if (bytes > most_) return;
  std::lock_guard lock(mu_);
  if (auto it = byKey_.find(key); it != byKey_.end()) {
    held_ -= it->second.bytes;
    uses_.erase(it->second.use);
    byKey_.erase(it);
  }
  // An older text of the same file (another fingerprint or reader) is of no more use.
  for (auto it = byKey_.begin(); it != byKey_.end();) {
    if (it->first.Vault == key.Vault && it->first.Path == key.Path) {
      held_ -= it->second.bytes;
      uses_.erase(it->second.use);
      it = byKey_.erase(it);
    } else {
      ++it;
    }
  }
  // Since bytes is at most most_, emptying the list always makes room. With a bound of 100, 90
  // held and 30 coming, texts leave from the back until at most 70 remain.
  while (held_ + bytes > most_ && !uses_.empty()) {
    auto last = byKey_.find(uses_.back());
    held_ -= last->second.bytes;
    byKey_.erase(last);
    uses_.pop_back();
  }
  // The key goes into the list first because the map entry stores the iterator to that new node.
  uses_.push_front(key);
  byKey_.emplace(key, Held{std::move(doc), bytes, uses_.begin()});
  held_ += bytes;
}

base::Result<TextSources> OpenTextSources(const port::VaultReaders& readers,
                                          const port::DerivedStores* derived,
                                          const domain::Vault& vault) {
  TextSources out;
  auto reader = readers.Open(vault);
  if (!reader) return std::unexpected(reader.error());
  out.Reader = std::move(*reader);
  if (derived) {
    auto store = derived->Open(vault);
    if (!store) return std::unexpected(store.error());
    out.Store = std::move(*store);
  }
  return out;
}

base::Result<std::shared_ptr<const text::Document>> TextOf(
    const base::Context& ctx, const domain::Vault& vault, const port::VaultReader& reader,
    const port::DerivedStore* derived, port::Documents* documents, Texts* cache,
    const std::string& path, std::string_view from, std::string_view hash) {
  // A producer's reading bypasses the cache, as the key has no place for the producer or the
  // content hash.
  if (!from.empty() || !cache) {
    text::Reader texts{&reader, derived, documents};
    auto read = texts.Of(ctx, path, from, hash);
    if (!read) return std::unexpected(read.error());
    return std::make_shared<const text::Document>(std::move(*read));
  }
  // The file's own text, found again by its fingerprint and reader.
  auto ref = reader.Stat(ctx, path);
  if (!ref) return std::unexpected(ref.error());
  const Texts::Key key{vault.ID, path, text::ReaderName(*ref).value_or(""), ref->Size, ref->MTime};
  if (auto doc = cache->Find(key)) return doc;
  auto bytes = reader.Read(ctx, path);
  if (!bytes) return std::unexpected(bytes.error());
  auto read = text::Read(ctx, documents, *bytes, *ref);
  if (!read) return std::unexpected(read.error());
  auto doc = std::make_shared<const text::Document>(std::move(*read));
  cache->Keep(key, doc);
  return doc;
}

}  // namespace tarvo::core::usecase::source
