/*
 * Keeps the list of vaults: adding, renaming, forgetting, erasing and listing them through the
 * registry, with the folder's own identity deciding which vault it is. Checks come before the
 * first change, and changes are ordered so that a failure part way leaves the vault listed. Erase
 * trashes the folder and then hands over to Forget. Names are compared through SameName, paths
 * only after Resolved has made them absolute and clean.
 */
#include "core/usecase/vault/vaults.hpp"

#include <fmt/format.h>
#include <limits.h>
#include <stdlib.h>

#include <string>

#include "base/quote.hpp"
#include "base/utf.hpp"
#include "base/vault_path.hpp"

namespace tarvo::core::usecase::vault {

namespace {

// "<named error>: <more>", testing as `named`.
base::Error Saying(const base::Error& named, const std::string& more) {
  return base::Error::Wrapping(named.Message() + ": " + more, {named});
}

// "<a>: <b>", testing as both.
base::Error Joined(const base::Error& a, const base::Error& b) {
  return base::Error::Wrapping(a.Message() + ": " + b.Message(), {a, b});
}

// Whether `path` lies inside `folder` (both absolute and clean).
bool Within(const std::string& path, const std::string& folder) {
  // The root needs its own case, as no second slash follows it. Elsewhere the slash test keeps
  // neighbours apart: "/a/notes2" starts with "/a/notes" but is not inside it, and a folder is not
  // inside itself.
  if (folder == "/") return path != "/";
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

std::string Resolved(std::string_view root) {
  char buf[PATH_MAX];
  const std::string given(root);
  // Following symbolic links gives one folder one path, however it was reached. That fails for a
  // path that does not exist, which is then only tidied as text so that the caller can name it in
  // its error.
  if (::realpath(given.c_str(), buf) == nullptr) return base::CleanPath(given);
  return buf;
}

// Fails with ErrLastVault when the registry lists this vault alone.
base::Status KeepTheLastVault(port::VaultRegistry& registry, const domain::Vault& vault) {
  auto all = registry.All();
  if (!all) return base::Fail(all.error());
  // An empty list, or a single vault other than this one, passes.
  if (all->size() == 1 && all->front().ID == vault.ID)
    return base::Fail(Saying(
        ErrLastVault, fmt::format("{} is the only vault this installation has", vault.Name)));
  return base::Ok();
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
  // Composing first makes an accented letter equal to the same letter with a separate accent;
  // folding then makes "Notes" equal "notes".
  return base::CaseFold(base::Nfc(a)) == base::CaseFold(base::Nfc(b));
}

base::Result<domain::Vault> Add::Execute(std::string_view given, std::string_view name) const {
  if (given.empty() || given.front() != '/')
    return base::Failf("vault path must be absolute, got {}", base::Quote(given));
  const std::string root = Resolved(given);
  if (auto readable = Identity.Readable(root); !readable)
    return base::Fail(Joined(ErrUnreadable, readable.error()));

  auto known = Registry.All();
  if (!known) return base::Fail(known.error());
  for (const auto& v : *known) {
    // A folder already listed may be added again, and keeps its identity and its entry.
    if (v.Path == root) continue;
    if (Within(root, v.Path))
      return base::Fail(Saying(
          ErrOverlaps, fmt::format("{} is inside the vault {} at {}", root, v.Name, v.Path)));
    if (Within(v.Path, root))
      return base::Fail(
          Saying(ErrOverlaps, fmt::format("{} holds the vault {} at {}", root, v.Name, v.Path)));
  }

  // Comes after the overlap checks, so that a refused folder is not given an identity.
  auto id = Identity.Ensure(root, Now ? Now() : std::chrono::system_clock::now());
  if (!id) return base::Fail(base::Wrap(id.error(), fmt::format("give {} an identity", root)));

  for (const auto& v : *known) {
    if (v.ID != *id || v.Path == root) continue;
    // Listed elsewhere: a copy while the other folder still carries the identity, else moved.
    auto other = Identity.Of(v.Path);
    if (!other) return base::Fail(other.error());
    // If /a/notes is listed and /b/notes has its identity, both carrying it means a copy, which is
    // refused. If /a/notes no longer carries it, the vault has moved, and saving below records the
    // new path under the same ID.
    if (*other && **other == *id)
      return base::Fail(Saying(
          ErrCopy, fmt::format("{} and {} both carry the identity {}, so they are copies of one "
                               "vault and cannot both be indexed. To make this a separate vault, "
                               "delete its service folder and add it again",
                               root, v.Path, *id)));
  }

  domain::Vault vault{*id, std::string(name), root};
  if (vault.Name.empty()) vault.Name = base::BaseOf(root);
  // Made free of the names of other vaults: "notes", "notes 2", "notes 3", ...
  const std::string wanted = vault.Name;
  // The number is added to the wanted name, not to the last try, so "notes 2" is followed by
  // "notes 3". The vault's own entry is passed over, or adding it again would number it against
  // itself.
  for (int n = 2;; ++n) {
    bool taken = false;
    for (const auto& v : *known)
      if (v.ID != vault.ID && SameName(v.Name, vault.Name)) taken = true;
    if (!taken) break;
    vault.Name = fmt::format("{} {}", wanted, n);
  }
  if (auto saved = Registry.Save(vault); !saved) return base::Fail(saved.error());
  return vault;
}

base::Result<domain::Vault> Rename::Execute(const base::Context& ctx, const domain::Vault& vault,
                                            std::string_view name) const {
  if (name.empty()) return base::Failf("a vault is called something");
  // An exact comparison, so a change of case alone, "notes" to "Notes", is still a rename; the
  // loop below lets it through because it skips the vault's own ID.
  if (name == vault.Name) return vault;
  auto known = Registry.All();
  if (!known) return base::Fail(known.error());
  for (const auto& v : *known)
    if (v.ID != vault.ID && SameName(v.Name, name))
      return base::Fail(Saying(
          ErrNameTaken, fmt::format("the vault at {} is already called {}", v.Path, v.Name)));
  domain::Vault renamed = vault;
  renamed.Name = std::string(name);
  if (auto saved = Registry.Save(renamed); !saved) return base::Fail(saved.error());
  // The list carries the new name from here, so what shows the vault does too.
  if (Renamed) Renamed(renamed);
  // The registry is saved first and is not rolled back: an error from here means that the list has
  // the new name and the index may not.
  if (auto indexed = Index.Save(ctx, renamed); !indexed)
    return base::Fail(
        base::Wrap(indexed.error(), fmt::format("rename {} in the index", vault.Name)));
  return renamed;
}

base::Status Forget::Execute(const base::Context& ctx, const domain::Vault& vault) const {
  if (auto kept = KeepTheLastVault(Registry, vault); !kept) return kept;
  // The index goes first. If it fails the vault is still listed and can be forgotten again,
  // whereas the other order could leave indexed notes that no listed vault owns.
  if (auto dropped = Index.Forget(ctx, vault.ID); !dropped)
    return base::Fail(
        base::Wrap(dropped.error(), fmt::format("take {} out of the index", vault.Name)));
  return Registry.Remove(vault.ID);
}

base::Status Erase::Execute(const base::Context& ctx, const domain::Vault& vault) const {
  // Forget makes the same check, but only after the folder would already be in the trash.
  if (auto kept = KeepTheLastVault(Forget.Registry, vault); !kept) return kept;
  if (auto readable = Identity.Readable(vault.Path); readable) {
    auto id = Identity.Of(vault.Path);
    if (!id) return base::Fail(id.error());
    // Another vault, or a plain folder, may now lie at this path, and it must not be trashed in
    // the old one's name.
    if (!*id || **id != vault.ID)
      return base::Fail(Saying(
          ErrUnreadable, fmt::format("{} no longer carries the identity of the vault {}, so it "
                                     "stays where it is",
                                     vault.Path, vault.Name)));
    if (auto trashed = Trash.Put(vault.Path); !trashed)
      return base::Fail(
          base::Wrap(trashed.error(), fmt::format("move {} to the trash", vault.Path)));
  } else if (!base::Is(readable.error(), base::ErrNotExist)) {
    // Only a folder that does not exist may be passed over, as there is nothing to trash. Any
    // other failure to read it stops here, with the vault still listed.
    return base::Fail(Joined(ErrUnreadable, readable.error()));
  }
  return Forget.Execute(ctx, vault);
}

base::Result<std::vector<Listed>> List::Execute(std::string_view shown) const {
  auto all = Registry.All();
  if (!all) return base::Fail(all.error());
  std::vector<Listed> out;
  out.reserve(all->size());
  for (auto& v : *all) {
    // Both flags are worked out before the vault is moved into the entry, which leaves v without
    // its contents.
    const bool missing = Missing(v);
    const bool showing = !v.ID.empty() && v.ID == shown;
    out.push_back({.Vault = std::move(v), .Missing = missing, .Showing = showing});
  }
  return out;
}

base::Status NotShown(const domain::Vault& vault, std::string_view shown) {
  // An empty ID never counts as shown, even when no vault is shown and both are empty.
  if (!vault.ID.empty() && vault.ID == shown) return base::Fail(ErrShowing);
  return base::Ok();
}

}  // namespace tarvo::core::usecase::vault
