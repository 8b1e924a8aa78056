// The chunk repository: sources and the windows of text cut from them (chunks), with their
// full-text rows, part names, vectors and coarse rows. Its central rule is that a cut replaces
// a source's chunks while every window whose text did not change keeps its row: its id, its
// full-text row, its coarse row and so its vector survive, and only its place is updated. A
// vector costs machine time or money, so it is forgotten only when a cut replaces the last
// window anywhere that held its text.
//
// Repository runs each operation as one transaction on the index's single writer connection; it
// is safe from any thread (callers wait for the connection). Writer, Replace and Clear work
// inside a caller's transaction and belong to that caller's thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/index/prepared.hpp"
#include "adapter/index/db.hpp"
#include "adapter/index/sqlfile/sqlfile.hpp"
#include "adapter/index/sqlite.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "core/domain/types.hpp"

namespace tarvo::adapter::index::chunk {

// A file as the index records it. Empty texts are stored as NULL.
struct Source {
  std::string Path;
  core::domain::SourceKind Kind;
  int64_t Size = 0;
  int64_t MTime = 0;
  std::string Hash;      // the address of the content; empty until computed
  std::string Recipe;    // what extracted the text; empty while nothing has
  std::string TextFrom;  // the producer of the text when it is not the file's own
};

// A window of a source's text. Only large windows carry part names and small windows.
struct Window {
  int64_t Start = 0;   // byte offset in the source's text
  int64_t Length = 0;  // bytes
  std::string Location;
  std::string Text;                // what the window is hashed and found by; never stored
  std::string Hash;                // HashOf(Text) when already computed; empty: computed here
  std::vector<std::string> Opens;  // names of the parts the window opens
  std::vector<Window> Small;
};

// A vector made for a chunk's text.
struct Vector {
  int64_t Chunk = 0;
  std::string Fingerprint;    // the 32 raw bytes of the chunk's hash
  std::string Recipe;         // everything that decides what the vector is
  std::vector<int8_t> Value;  // one signed byte per dimension
  std::string Coarse;         // one bit per dimension, as bytes
};

// The hash of a window's text: SHA-256 as 64 lowercase hex digits.
std::string HashOf(std::string_view text);

// The statements of the chunk catalogue, loaded once.
const sqlfile::Statements& Catalogue();

// The row of a vault by its identifier, or core::port::ErrVaultNotIndexed.
base::Result<int64_t> VaultRow(Prepared& st, std::string_view vaultID);

// What the caller of a cut knows about the source, which spares the cut questions.
struct Known {
  bool Fresh = false;  // the source row was made in this transaction: it holds no chunk yet
  bool Parts = true;   // the source may divide into named parts (a note never does)
};

// Cuts and clears of sources inside one transaction of the caller, with the statements prepared
// once for the life of the connection.
//
// No statement of a cut makes SQLite open a statement savepoint (an INSERT ... SELECT into a
// full-text table, a RETURNING clause, a multi-row delete from one, a change of a column under
// a foreign key), except where a cut changes what a source held before: each savepoint makes
// every full-text table written in the transaction flush its pending terms, and a first scan
// that flushed once per note would leave thousands of tiny segments to merge.
class Writer {
 public:
  explicit Writer(Conn& conn) : st_(Prepared::For(conn, Catalogue())) {}

  // Replaces the chunks of `source` (of the vault at row `vault`) with `windows`. A window whose
  // text and size (large or small) match a chunk the source held claims that chunk: the row is
  // moved to the window's place and keeps its full-text row, coarse row and vector. Chunks no
  // window claimed are deleted with their rows, and the vectors of texts that no chunk anywhere
  // holds any more are forgotten.
  base::Status Replace(const base::Context& ctx, int64_t source, int64_t vault,
                       const std::vector<Window>& windows, Known known = {});
  // Deletes every chunk of `source` with its full-text, part-name and coarse rows. Vectors stay.
  base::Status Clear(const base::Context& ctx, int64_t source);

 private:
  Prepared& st_;
};

// One Replace or Clear inside the caller's transaction `tx`.
base::Status Replace(const base::Context& ctx, Tx& tx, int64_t source, int64_t vault,
                     const std::vector<Window>& windows);
base::Status Clear(const base::Context& ctx, Tx& tx, int64_t source);

class Repository {
 public:
  // Over the index's write pool (DB::WritePool()).
  explicit Repository(Pool write) : write_(std::move(write)) {}

  // Records the source, or updates its row: size, time, hash, recipe and producer.
  base::Status SaveSource(const base::Context& ctx, std::string_view vaultID, const Source& source);
  // The same, and the source's chunks replaced with `windows`, in one transaction.
  base::Status SaveExtraction(const base::Context& ctx, std::string_view vaultID,
                              const Source& source, const std::vector<Window>& windows);
  // Stores each vector with its coarse row; a chunk that is gone gets no coarse row.
  base::Status SaveVectors(const base::Context& ctx, const std::vector<Vector>& vectors);
  // Removes the sources of this kind at these paths with everything derived from them but
  // their vectors. A path that names no source of the kind is skipped.
  base::Status RemoveSources(const base::Context& ctx, std::string_view vaultID,
                             const core::domain::SourceKind& kind,
                             const std::vector<std::string>& paths);

 private:
  base::Status Save(const base::Context& ctx, std::string_view vaultID, const Source& source,
                    const std::vector<Window>* windows);
  Pool write_;
};

}  // namespace tarvo::adapter::index::chunk
