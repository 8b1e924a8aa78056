/*
 * Rebuilds the coarse vector table when its declared width or its partitioning does not suit the
 * model. The declaration is read first, so a table that already fits costs no transaction.
 * Otherwise a single leased write connection drops the table, creates it, gathers the stored
 * vectors in memory and inserts their bits, all before one commit.
 */
#include "adapter/index/chunk/fit.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "adapter/index/chunk/queries.hpp"
#include "adapter/index/coarse.hpp"

namespace tarvo::adapter::index::chunk {

base::Status FitVectors(const base::Context& ctx, const Pool& write, int dims,
                        std::string_view recipe) {
  if (dims <= 0) return base::Failf("a vector of {} dimensions is not a vector", dims);
  auto lease = write.Acquire(ctx);
  if (!lease) return std::unexpected(lease.error());
  Conn& conn = **lease;
  auto width = CoarseDeclaration(conn);
  if (!width) return std::unexpected(width.error());
  // A table partitioned by vault answers a vault's nearest windows several times faster than
  // one that filters on the vault; an older table of the right width is made again in that form.
  if (width->Width == dims && width->Partitioned) return base::Ok();

  // Every early return below leaves this uncommitted, so the drop never lands without the refill.
  auto tx = conn.Begin();
  if (!tx) return base::Fail(base::Wrap(tx.error(), "begin"));
  // A column's declared width cannot be a bound parameter, so the number is written into the SQL.
  const std::string make = fmt::format(
      "CREATE VIRTUAL TABLE chunks_vec USING vec0(chunk_id integer primary key, "
      "vault_id integer partition key, embedding bit[{}])",
      dims);
  for (const std::string& sql : {std::string("DROP TABLE IF EXISTS chunks_vec"), make})
    if (auto ok = conn.Exec(sql); !ok)
      return base::Fail(base::Wrap(ok.error(), fmt::format("fit the vector index to {} dimensions", dims)));

  struct Row {
    int64_t Chunk, Vault;
    std::string Bits;
  };
  std::vector<Row> rows;
  {
    // Chunks keep the hash as hex text and vectors the raw bytes, hence unhex. Chunks with equal
    // hashes each get a row from the same vector. A vector holds one byte per dimension, so the
    // length test drops those of another width.
    auto st = conn.Prepare(
        "SELECT c.id, c.vault_id, v.v FROM vectors v JOIN chunks c ON unhex(c.hash) = v.fingerprint "
        "WHERE v.recipe = ? AND length(v.v) = ?");
    if (!st) return base::Fail(base::Wrap(st.error(), "what the recipe has bought"));
    st->With(recipe, dims);
    for (;;) {
      auto row = st->Step();
      if (!row) return base::Fail(base::Wrap(row.error(), "what the recipe has bought"));
      if (!*row) break;
      const std::string_view v = st->View(2);
      // At 384 dimensions, 384 signed bytes become 48 bytes of bits.
      rows.push_back({st->Int(0), st->Int(1), CoarseOf(std::vector<int8_t>(v.begin(), v.end()))});
    }
  }
  auto insert = conn.Prepare(
      "INSERT INTO chunks_vec (chunk_id, vault_id, embedding) VALUES (?, ?, vec_bit(?))");
  if (!insert) return std::unexpected(insert.error());
  for (const Row& r : rows) {
    // Bound as a blob because the bits are raw bytes, not text.
    insert->With(r.Chunk, r.Vault, Blob{r.Bits});
    if (auto ok = insert->Run(); !ok)
      return base::Fail(base::Wrap(ok.error(), fmt::format("fill the vector index for chunk {}", r.Chunk)));
  }
  if (auto ok = tx->Commit(); !ok) return base::Fail(base::Wrap(ok.error(), "commit"));
  return base::Ok();
}

}  // namespace tarvo::adapter::index::chunk
