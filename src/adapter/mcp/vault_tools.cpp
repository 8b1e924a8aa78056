// The tools on the vault served (what it is, its problems, the notes filed under one name) and
// on the installation's list of vaults (list, add, rename, forget, open another).
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "adapter/mcp/tools.hpp"
#include "adapter/mcp/vault_records.hpp"
#include "adapter/mcp/vault_texts.hpp"
#include "core/domain/names.hpp"
#include "core/usecase/vault/find.hpp"

namespace tarvo::adapter::mcp {

namespace {

namespace domain = core::domain;
namespace vault = core::usecase::vault;
namespace fs = std::filesystem;
using base::Context;
using base::Result;

// The path cleaned, with symbolic links resolved when that succeeds.
std::string oneName(const std::string& path) {
  // The lexical step works on the text alone: "/a/./b/../c" becomes "/a/c" whether or not anything
  // exists there.
  fs::path clean = fs::path(path).lexically_normal();
  std::error_code ec;
  // Resolving links needs every element of the path to exist. The overload taking `ec` reports a
  // failure there instead of throwing, so a folder that is missing falls back to the lexical form.
  fs::path real = fs::canonical(clean, ec);
  // Cleaning keeps a trailing slash, so "/a/b/" and "/a/b" would compare as different; the loop
  // below strips it. The size test leaves "/" itself whole.
  std::string out = (ec ? clean : real).string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Refuses a filesystem root and the person's home directory.
base::Status keepsNotes(const std::string& path) {
  // Both tests use the resolved form, so a link to the home directory is refused like the
  // directory itself, while the messages repeat the path as the caller wrote it.
  std::string one = oneName(path);
  // Only a root is its own parent: the parent of "/" is "/", while the parent of "/notes" is "/",
  // which differs from it.
  if (fs::path(one).parent_path() == fs::path(one))
    return base::Failf(
        "{} is the root of this filesystem, and a vault is a folder somebody keeps "
        "notes in",
        path);
  // An unset or empty HOME skips this test. HOME goes through oneName as well, so "/home/x/" there
  // still matches "/home/x".
  if (const char* home = std::getenv("HOME"); home && *home && oneName(home) == one)
    return base::Failf("{} is the person's home directory, and a vault is a folder inside it",
                       path);
  return base::Ok();
}

// The vault a tool names: by name, folder or identity.
Result<domain::Vault> found(const Core& core, const std::string& named) {
  // Rename, forget and open all resolve their vault here, so an empty name gets the same refusal
  // from each before any lookup.
  if (named.empty()) return base::Fail("name the vault, as vault_list gives it");
  return core.Cases->Finding.Execute(named);
}

// --- the vault served ------------------------------------------------------------------------

Result<VaultGetOut> vaultGet(const Core& core, const Context& ctx, const Nothing&) {
  // Asked once and kept, so the name, root and identity in the answer belong to the same vault as
  // the counts.
  const Shown shown = core.Showing();
  auto s = core.Cases->Questions.Summary(ctx, shown.Vault);
  if (!s) return base::Fail(s.error());
  return VaultGetOut{shown.Vault.Name, shown.Root, shown.Vault.ID, s->Notes, s->Headings};
}

Result<VaultProblemsOut> vaultProblems(const Core& core, const Context& ctx,
                                       const VaultProblemsIn& in) {
  // An empty `checks` is handed on as it is; the checks it stands for are named in `ran` below.
  auto found = core.Cases->Problems.Run(ctx, core.Showing().Vault, in.checks);
  if (!found) return base::Fail(found.error());
  VaultProblemsOut out;
  // With no checks asked for, the answer lists Loud() instead of an empty list, so the reader can
  // tell which checks an empty list of problems speaks for.
  out.ran = in.checks.empty() ? core.Cases->Problems.Loud() : in.checks;
  // A problem whose target has no value gets an empty text, and String() is not called on it.
  for (const auto& p : *found)
    out.problems.push_back({p.Path, p.Check.value, p.Detail,
                            p.Target.Value.empty() ? std::string() : p.Target.String(),
                            p.Candidates});
  return out;
}

Result<VaultNamedOut> vaultNamed(const Core& core, const Context& ctx, const VaultNamedIn& in) {
  auto paths = core.Cases->Questions.Named(ctx, core.Showing().Vault, in.name);
  if (!paths) return base::Fail(paths.error());
  return VaultNamedOut{*paths};
}

// --- the installation's list of vaults -------------------------------------------------------

Result<VaultListOut> vaultList(const Core& core, const Context&, const Nothing&) {
  // The served vault's identity goes in with the request, and each entry comes back with its own
  // Showing mark.
  auto all = core.Cases->Listing.Execute(core.Showing().Vault.ID);
  if (!all) return base::Fail(all.error());
  VaultListOut out;
  for (const auto& l : *all)
    out.vaults.push_back({l.Vault.ID, l.Vault.Name, l.Vault.Path, l.Missing, l.Showing});
  return out;
}

// The folder comes from the caller or, when none is named, from the picker; both ways then pass
// the same checks before anything is added.
Result<VaultAddOut> vaultAdd(const Core& core, const Context& ctx, const VaultAddIn& in) {
  std::string path = in.path;
  if (path.empty()) {
    // `Choosing` may be unset, or may give back null; both end in the same refusal, which asks the
    // caller to name a folder.
    core::port::Folders* picker = core.Choosing ? core.Choosing() : nullptr;
    if (!picker) return base::Fail("there is nobody here to pick a folder: name the one to add");
    auto chosen = picker->Choose(ctx, "Choose a folder for a vault", "");
    if (!chosen) return base::Fail(chosen.error());
    // Closing the picker is an answer, not an error: the call succeeds with `added` false and a
    // sentence saying why. A picker that fails is reported as an error above.
    if (!chosen->chose)
      return VaultAddOut{.added = false,
                         .says = "the person closed the picker and chose no folder"};
    path = chosen->path;
  }
  // A relative path would depend on the working directory of this process. No "~" is expanded
  // either, so "~/notes" is refused here.
  if (!path.starts_with('/'))
    return base::Failf("{} is not an absolute path, and a vault is named by one", path);
  if (auto ok = keepsNotes(path); !ok) return base::Fail(ok.error());
  // Receives the path as given, not the resolved form that keepsNotes compared.
  auto added = core.Cases->Adding.Execute(path, in.name);
  if (!added) return base::Fail(added.error());
  return VaultAddOut{.added = true, .id = added->ID, .name = added->Name, .folder = added->Path};
}

Result<VaultRenameOut> vaultRename(const Core& core, const Context& ctx, const VaultRenameIn& in) {
  auto v = found(core, in.vault);
  if (!v) return base::Fail(v.error());
  auto renamed = core.Cases->Renaming.Execute(ctx, *v, in.name);
  if (!renamed) return base::Fail(renamed.error());
  // Built from the record the rename gave back, since `v` was read before the change and holds the
  // old name.
  return VaultRenameOut{renamed->ID, renamed->Name, renamed->Path};
}

Result<VaultForgetOut> vaultForget(const Core& core, const Context& ctx, const VaultForgetIn& in) {
  auto v = found(core, in.vault);
  if (!v) return base::Fail(v.error());
  // `shown` is false when the vault is the one being served. This has to come before Forgetting
  // runs, or the list would lose the vault behind the open window.
  if (auto shown = vault::NotShown(*v, core.Showing().Vault.ID); !shown)
    return base::Failf("{} is the vault the window is showing", v->Name);
  if (auto s = core.Cases->Forgetting.Execute(ctx, *v); !s) return base::Fail(s.error());
  // `v` was read before the entry was forgotten, so its folder can still be told to the caller.
  return VaultForgetOut{true, v->Path};
}

// Whether the endpoint has a way to show another vault: without one vault_open is left out.
bool opening(const Core& core) {
  return core.Switch != nullptr;
}

// Uses `core.Switch` without testing it, relying on `opening` having kept the tool out when there
// is none.
Result<VaultOpenOut> vaultOpen(const Core& core, const Context&, const VaultOpenIn& in) {
  auto v = found(core, in.vault);
  if (!v) return base::Fail(v.error());
  // Compares identities, so the served vault is recognised whether it was named by name, folder or
  // identity.
  if (v->ID == core.Showing().Vault.ID)
    return base::Failf("{} is the vault the window is already showing", v->Name);
  // Starts the switch and answers at once: the switch closes this very endpoint, which waits
  // for this request first.
  if (auto s = core.Switch->ShowLater(*v); !s) return base::Fail(s.error());
  // Speaks of a move under way because ShowLater has only started it when this answer is made.
  return VaultOpenOut{
      true, fmt::format("the window is moving to {}, and this session ends with the vault it "
                        "was serving",
                        v->Name)};
}

}  // namespace

std::span<const ToolRow> VaultTools() {
  // The rows are static because the span returned only points at them; they are built on the first
  // call and live until the program ends.
  static const ToolRow rows[] = {
      Offer("vault_get", "Show the vault", kVaultGetAbout, &vaultGet),
      Offer("vault_problems", "List what a scan could not act on", kVaultProblemsAbout,
            &vaultProblems),
      Offer("vault_named", "Find notes by name", kVaultNamedAbout, &vaultNamed),
  };
  return rows;
}

std::span<const ToolRow> VaultsTools() {
  // Static for the same reason as in VaultTools. Only vault_open carries a condition, since the
  // other four need no switch.
  static const ToolRow rows[] = {
      Offer("vault_list", "List the vaults this installation holds", kVaultListAbout, &vaultList),
      Offer("vault_add", "Make a folder into a vault", kVaultAddAbout, &vaultAdd),
      Offer("vault_rename", "Call a vault something else", kVaultRenameAbout, &vaultRename),
      Offer("vault_forget", "Take a vault off the list", kVaultForgetAbout, &vaultForget),
      Offer("vault_open", "Show another vault in the window", kVaultOpenAbout, &vaultOpen,
            &opening),
  };
  return rows;
}

}  // namespace tarvo::adapter::mcp
