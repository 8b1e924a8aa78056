#include "adapter/index/vault/repository.hpp"

#include <optional>

#include "adapter/index/prepared.hpp"
#include "adapter/index/sqlfile/sqlfile.hpp"
#include "adapter/index/write.hpp"

namespace tarvo::adapter::index::vault {

namespace domain = core::domain;

std::span<const sqlfile::File> Embedded();  // the sql folder, built in by the build

namespace {

const sqlfile::Statements& Catalogue() {
  static const sqlfile::Statements statements = sqlfile::Load(Embedded(), "sql");
  return statements;
}

}  // namespace

base::Status Repository::Save(const base::Context& ctx, const domain::Vault& vault) {
  auto lease = write_.Acquire(ctx);
  if (!lease) return std::unexpected(lease.error());
  return Prepared::For(**lease, Catalogue()).Run("save", vault.ID, vault.Name, vault.Path);
}

base::Status Repository::Forget(const base::Context& ctx, std::string_view vaultID) {
  return Write(ctx, write_, Catalogue(), [&](Prepared& st) -> base::Status {
    auto row = st.Int("vault_row", vaultID);
    if (!row) return std::unexpected(row.error());
    if (!*row) return base::Ok();  // nothing to forget
    // The virtual tables first: nothing cascades into them, and their rows are found through
    // the chunks, notes and headings that the last statement deletes.
    for (std::string_view name : {"clear_vec", "clear_fts", "clear_parts", "clear_title_names",
                                  "clear_heading_names", "delete"}) {
      if (auto ok = st.Run(name, **row); !ok) return ok;
    }
    return base::Ok();
  });
}

}  // namespace tarvo::adapter::index::vault
