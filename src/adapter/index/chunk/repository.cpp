#include "adapter/index/chunk/repository.hpp"

#include <openssl/evp.h>

#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <utility>

#include "adapter/index/write.hpp"
#include "core/port/index.hpp"

namespace tarvo::adapter::index::chunk {

namespace domain = core::domain;

std::span<const sqlfile::File> Embedded();  // the sql folder, built in by the build

namespace {

// Empty texts are stored as NULL.
std::optional<std::string_view> OrNull(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// Where a chunk sits: what a move rewrites.
struct Place {
  int64_t start = 0;
  int64_t length = 0;
  std::optional<int64_t> parent;
  std::optional<std::string> location;
  bool operator==(const Place&) const = default;
};

// What a source held before a new cut: its chunks by (hash, small), claimed one by one.
struct Held {
  std::map<std::pair<std::string, bool>, std::deque<int64_t>> rows;
  std::set<int64_t> left;
  std::map<int64_t, std::string> text;  // each chunk's hash
  std::map<int64_t, Place> place;       // and where it sits

  // The first unclaimed chunk with this text and size, now claimed.
  std::optional<int64_t> Claim(const std::string& hash, bool small) {
    auto it = rows.find({hash, small});
    if (it == rows.end() || it->second.empty()) return std::nullopt;
    int64_t id = it->second.front();
    it->second.pop_front();
    left.erase(id);
    return id;
  }
  // Chunks no window claimed, ascending.
  std::vector<int64_t> Unclaimed() const { return {left.begin(), left.end()}; }
  // The distinct texts of the unclaimed chunks, sorted.
  std::vector<std::string> Forgotten() const {
    std::set<std::string> out;
    for (int64_t id : left) {
      auto it = text.find(id);
      if (it != text.end() && !it->second.empty()) out.insert(it->second);
    }
    return {out.begin(), out.end()};
  }
};

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += '\n';
    out += n;
  }
  return out;
}

}  // namespace

std::string HashOf(std::string_view text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), md, &n, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (unsigned int i = 0; i < n; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

const sqlfile::Statements& Catalogue() {
  static const sqlfile::Statements statements = sqlfile::Load(Embedded(), "sql");
  return statements;
}

base::Result<int64_t> VaultRow(Prepared& st, std::string_view vaultID) {
  auto row = st.Int("vault_row", vaultID);
  if (!row) return std::unexpected(row.error());
  if (!*row) return base::Fail(core::port::ErrVaultNotIndexed);
  return **row;
}

// ---- Writer ----

base::Status Writer::Replace(const base::Context& ctx, int64_t source, int64_t vault,
                             const std::vector<Window>& windows, Known known) {
  if (auto done = ctx.Err(); !done) return done;

  // 1. What the source holds (a fresh source holds nothing).
  Held held;
  if (!known.Fresh) {
    auto st = st_.With("chunks_of", source);
    if (!st) return std::unexpected(st.error());
    while (true) {
      auto row = st_.Step("chunks_of", **st);
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      int64_t id = (*st)->Int(0);
      std::string hash = (*st)->Text(1);
      bool small = (*st)->Int(2) != 0;
      held.rows[{hash, small}].push_back(id);
      held.left.insert(id);
      held.text.emplace(id, std::move(hash));
      Place at;
      at.start = (*st)->Int(3);
      at.length = (*st)->Int(4);
      if (!(*st)->IsNull(5)) at.parent = (*st)->Int(5);
      at.location = (*st)->OptionalText(6);
      held.place.emplace(id, std::move(at));
    }
  }

  // 2. Part names are written again for every window below, kept or new.
  if (known.Parts && !held.left.empty()) {
    if (auto ok = st_.Run("clear_parts", source); !ok) return ok;
  }

  // 3. The writer's statements, prepared before the first window.
  for (std::string_view name : {"insert_chunk", "insert_fts", "insert_part", "place_chunk",
                                "move_chunks", "delete_chunks"}) {
    if (auto st = st_.Get(name); !st) return std::unexpected(st.error());
  }

  // 4. Every window, large ones first with their small ones inside: a claimed chunk keeps its
  // row, a new one gets its row now; full-text rows wait for step 6.
  std::vector<std::pair<int64_t, const Window*>> made;     // new chunks
  std::vector<std::pair<int64_t, const Window*>> opening;  // chunks whose window opens parts
  nlohmann::json moves = nlohmann::json::array();          // chunks that change large window
  auto put = [&](const Window& w, std::optional<int64_t> parent) -> base::Result<int64_t> {
    const std::string hash = w.Hash.empty() ? HashOf(w.Text) : w.Hash;
    const auto location = OrNull(w.Location);
    int64_t id = 0;
    if (auto claimed = held.Claim(hash, parent.has_value())) {
      id = *claimed;
      const Place now{w.Start, w.Length, parent,
                      location ? std::optional<std::string>(*location) : std::nullopt};
      // A chunk already where its window is needs no write at all; one that stays in its
      // large window is moved without touching `parent`; the others are moved together in
      // step 5.
      const Place& was = held.place[id];
      if (was.parent != now.parent) {
        moves.push_back({id, w.Start, w.Length, parent ? nlohmann::json(*parent) : nullptr,
                         location ? nlohmann::json(*location) : nullptr});
      } else if (was != now) {
        if (auto ok = st_.Run("place_chunk", w.Start, w.Length, location, id); !ok) {
          return std::unexpected(ok.error());
        }
      }
    } else {
      // The new row's id is read from the connection: a RETURNING clause would make SQLite
      // open a statement savepoint (see step 5).
      if (auto ok =
              st_.Run("insert_chunk", source, vault, w.Start, w.Length, parent, location, hash);
          !ok)
        return std::unexpected(ok.error());
      id = st_.Connection().LastInsertRowid();
      made.emplace_back(id, &w);
    }
    if (!w.Opens.empty()) opening.emplace_back(id, &w);
    return id;
  };
  for (const Window& large : windows) {
    auto id = put(large, std::nullopt);
    if (!id) return std::unexpected(id.error());
    for (const Window& small : large.Small) {
      if (auto s = put(small, *id); !s) return std::unexpected(s.error());
    }
  }

  // 5. The writes that touch `parent`, each once for the whole cut: a statement whose foreign
  // key may cascade opens a statement savepoint, and each savepoint makes the full-text tables
  // write out the terms they hold as a segment of their own (one per window, before). Moves
  // first: a deleted large window takes along the small ones still inside it.
  const std::vector<int64_t> gone = held.Unclaimed();
  if (!moves.empty()) {
    if (auto ok = st_.Run("move_chunks", moves.dump()); !ok) return ok;
  }
  if (!gone.empty()) {
    if (auto ok = st_.Run("delete_chunks", nlohmann::json(gone).dump()); !ok) return ok;
  }

  // 6. The coarse rows of the chunks gone (nothing cascades into virtual tables), and the
  // vectors of texts this cut replaced and no chunk anywhere still holds: these statements open
  // savepoints too, so they come before this cut's first full-text write.
  for (int64_t id : gone) {
    if (auto ok = st_.Run("delete_vec", id); !ok) return ok;
  }
  for (const std::string& hash : held.Forgotten()) {
    if (auto ok = st_.Run("forget_vector", hash, hash); !ok) return ok;
  }

  // 7. The full-text rows of the chunks gone, then of the new ones, and the names of the parts
  // each window opens.
  for (int64_t id : gone) {
    if (auto ok = st_.Run("delete_fts", id); !ok) return ok;
  }
  for (const auto& [id, w] : made) {
    if (auto ok = st_.Run("insert_fts", id, w->Text); !ok) return ok;
  }
  for (const auto& [id, w] : opening) {
    if (auto ok = st_.Run("insert_part", id, Joined(w->Opens)); !ok) return ok;
  }
  return base::Ok();
}

base::Status Writer::Clear(const base::Context& ctx, int64_t source) {
  if (auto done = ctx.Err(); !done) return done;
  // The virtual tables first: their rows are found through the chunks the last step deletes.
  for (std::string_view name : {"clear_fts", "clear_parts", "clear_vec", "clear_chunks"}) {
    if (auto ok = st_.Run(name, source); !ok) return ok;
  }
  return base::Ok();
}

base::Status Replace(const base::Context& ctx, Tx& tx, int64_t source, int64_t vault,
                     const std::vector<Window>& windows) {
  Writer w(tx.Connection());
  return w.Replace(ctx, source, vault, windows);
}

base::Status Clear(const base::Context& ctx, Tx& tx, int64_t source) {
  Writer w(tx.Connection());
  return w.Clear(ctx, source);
}

// ---- Repository ----

base::Status Repository::Save(const base::Context& ctx, std::string_view vaultID,
                              const Source& source, const std::vector<Window>* windows) {
  return Write(ctx, write_, Catalogue(), [&](Prepared& st) -> base::Status {
    auto vault = VaultRow(st, vaultID);
    if (!vault) return std::unexpected(vault.error());
    auto id = st.IntAs(fmt::format("save_source {}", source.Path), "save_source", *vault,
                       source.Path, source.Kind.str(), source.Size, source.MTime,
                       OrNull(source.Hash), OrNull(source.Recipe), OrNull(source.TextFrom));
    if (!id) return std::unexpected(id.error());
    if (!*id) return base::Failf("save_source {}: no row came back", source.Path);
    if (windows == nullptr) return base::Ok();
    return Writer(st.Connection()).Replace(ctx, **id, *vault, *windows);
  });
}

base::Status Repository::SaveSource(const base::Context& ctx, std::string_view vaultID,
                                    const Source& source) {
  return Save(ctx, vaultID, source, nullptr);
}

base::Status Repository::SaveExtraction(const base::Context& ctx, std::string_view vaultID,
                                        const Source& source, const std::vector<Window>& windows) {
  return Save(ctx, vaultID, source, &windows);
}

base::Status Repository::SaveVectors(const base::Context& ctx, const std::vector<Vector>& vectors) {
  if (vectors.empty()) return base::Ok();
  return Write(ctx, write_, Catalogue(), [&](Prepared& st) -> base::Status {
    for (const Vector& v : vectors) {
      if (auto ok = st.Run("delete_vec", v.Chunk); !ok) return ok;
      if (auto ok = st.Run("insert_vec", Blob{v.Coarse}, v.Chunk); !ok) return ok;
      const std::string_view value(reinterpret_cast<const char*>(v.Value.data()), v.Value.size());
      if (auto ok = st.Run("keep_vector", Blob{v.Fingerprint}, v.Recipe, Blob{value}); !ok) {
        return ok;
      }
    }
    return base::Ok();
  });
}

base::Status Repository::RemoveSources(const base::Context& ctx, std::string_view vaultID,
                                       const domain::SourceKind& kind,
                                       const std::vector<std::string>& paths) {
  if (paths.empty()) return base::Ok();
  return Write(ctx, write_, Catalogue(), [&](Prepared& st) -> base::Status {
    auto vault = VaultRow(st, vaultID);
    if (!vault) return std::unexpected(vault.error());
    Writer w(st.Connection());
    for (const std::string& path : paths) {
      auto id = st.IntAs(fmt::format("identify {}", path), "identify", *vault, kind.str(), path);
      if (!id) return std::unexpected(id.error());
      if (!*id) continue;  // no source of this kind there
      if (auto ok = w.Clear(ctx, **id); !ok) return ok;
      if (auto ok = st.Run("delete_source", **id); !ok) return ok;
    }
    return base::Ok();
  });
}

}  // namespace tarvo::adapter::index::chunk
