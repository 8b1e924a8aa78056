// One write of the index, the sequence every repository follows: the writer connection taken
// from its pool, a transaction begun on it, the work done with the catalogue's statements
// (prepared once for the life of the connection), and the commit. Any failure rolls the whole
// transaction back, so a write is seen whole or not at all.
#pragma once

#include "adapter/index/db.hpp"
#include "adapter/index/prepared.hpp"
#include "adapter/index/sqlfile/sqlfile.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace tarvo::adapter::index {

// Runs `work(Prepared&) -> base::Status` in one write transaction. Failures to begin and to
// commit read "begin: ..." and "commit: ..."; the work's own failure is returned as it is.
template <typename Work>
base::Status Write(const base::Context& ctx, const Pool& write,
                   const sqlfile::Statements& catalogue, Work&& work) {
  auto lease = write.Acquire(ctx);
  if (!lease) return std::unexpected(lease.error());
  auto tx = (*lease)->Begin();
  if (!tx) return std::unexpected(base::Wrap(tx.error(), "begin"));
  if (auto ok = work(Prepared::For(**lease, catalogue)); !ok) return ok;
  if (auto ok = tx->Commit(); !ok) return std::unexpected(base::Wrap(ok.error(), "commit"));
  return base::Ok();
}

}  // namespace tarvo::adapter::index
