// The tools on the vault served (what it is, its problems, the notes filed under one name) and
// on the installation's list of vaults (list, add, rename, forget, open another).
#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "adapter/mcp/core.hpp"
#include "adapter/mcp/records.hpp"
#include "base/quote.hpp"
#include "core/domain/names.hpp"
#include "core/usecase/vault/find.hpp"

namespace tarvo::adapter::mcp {

namespace domain = core::domain;
namespace fs = std::filesystem;
using base::Context;
using base::Result;

namespace {

struct SummaryOut {
  std::string name, folder, id;
  int64_t notes = 0, headings = 0;
};
struct ProblemsIn {
  std::vector<std::string> checks;
};
struct ProblemOut {
  std::string path, check, detail, address;
  std::vector<std::string> candidates;
};
struct ProblemsOut {
  std::vector<ProblemOut> problems;
  std::vector<std::string> ran;
};
struct NamedIn {
  std::string name;
};
struct NamedOut {
  std::vector<std::string> paths;
};
struct KnownOut {
  std::string id, name, folder;
  bool missing = false, showing = false;
};
struct ListOut {
  std::vector<KnownOut> vaults;
};
struct AddIn {
  std::string path, name;
};
struct AddOut {
  bool added = false;
  std::string id, name, folder, says;
};
struct ForgetIn {
  std::string vault;
};
struct OpenIn {
  std::string vault;
};
struct RenameIn {
  std::string vault, name;
};
struct RenamedOut {
  std::string id, name, folder;
};
struct ForgottenOut {
  bool forgotten = false;
  std::string folder;
};
struct OpeningOut {
  bool opening = false;
  std::string says;
};

constexpr std::string_view kNameTheVault =
    "the vault to rename: its name, its folder, or the identity vault_list gives it";

}  // namespace

template <>
struct Shape<SummaryOut> {
  static auto Fields() {
    return std::tuple(Required("name", &SummaryOut::name),
                      Required("folder", &SummaryOut::folder,
                               "where the vault is on this machine; join a note's path to it to "
                               "open the file"),
                      Required("id", &SummaryOut::id), Required("notes", &SummaryOut::notes),
                      Required("headings", &SummaryOut::headings));
  }
};
template <>
struct Shape<ProblemsIn> {
  static auto Fields() {
    return std::tuple(Optional("checks", &ProblemsIn::checks,
                               "run only these checks: parse, frontmatter, ambiguous, dangling"));
  }
};
template <>
struct Shape<ProblemOut> {
  static auto Fields() {
    return std::tuple(
        Required("path", &ProblemOut::path, "the note somebody would open to settle this"),
        Required("check", &ProblemOut::check), Required("detail", &ProblemOut::detail),
        Optional("address", &ProblemOut::address), Optional("candidates", &ProblemOut::candidates));
  }
};
template <>
struct Shape<ProblemsOut> {
  static auto Fields() {
    return std::tuple(Required("problems", &ProblemsOut::problems),
                      Required("ran", &ProblemsOut::ran, "the checks this answer covers"));
  }
};
template <>
struct Shape<NamedIn> {
  static auto Fields() {
    return std::tuple(Required("name", &NamedIn::name, "a note's filename without its extension"));
  }
};
template <>
struct Shape<NamedOut> {
  static auto Fields() { return std::tuple(Required("paths", &NamedOut::paths)); }
};
template <>
struct Shape<KnownOut> {
  static auto Fields() {
    return std::tuple(
        Required("id", &KnownOut::id, "the identity this vault keeps wherever its folder moves to"),
        Required("name", &KnownOut::name, "what the person calls it"),
        Required("folder", &KnownOut::folder, "where the vault is on this machine"),
        Optional("missing", &KnownOut::missing, "there is nothing at that folder now"),
        Optional("showing", &KnownOut::showing,
                 "the vault the person is looking at, and the one every other tool works"));
  }
};
template <>
struct Shape<ListOut> {
  static auto Fields() { return std::tuple(Required("vaults", &ListOut::vaults)); }
};
template <>
struct Shape<AddIn> {
  static auto Fields() {
    return std::tuple(Optional("path", &AddIn::path,
                               "the folder to add, as an absolute path on this machine; left out, "
                               "the person picks one"),
                      Optional("name", &AddIn::name,
                               "what to call it; the folder's own name by default, numbered when "
                               "another vault has that name"));
  }
};
template <>
struct Shape<AddOut> {
  static auto Fields() {
    return std::tuple(
        Required("added", &AddOut::added), Optional("id", &AddOut::id),
        Optional("name", &AddOut::name), Optional("folder", &AddOut::folder),
        Optional("says", &AddOut::says, "why nothing was added, for an answer that added nothing"));
  }
};
template <>
struct Shape<ForgetIn> {
  static auto Fields() {
    return std::tuple(Required("vault", &ForgetIn::vault,
                               "the vault to forget: its name, its folder, or the identity "
                               "vault_list gives it"));
  }
};
template <>
struct Shape<OpenIn> {
  static auto Fields() {
    return std::tuple(Required("vault", &OpenIn::vault,
                               "the vault to show: its name, its folder, or the identity "
                               "vault_list gives it"));
  }
};
template <>
struct Shape<RenameIn> {
  static auto Fields() {
    return std::tuple(Required("vault", &RenameIn::vault, kNameTheVault),
                      Required("name", &RenameIn::name, "what it is called from now on"));
  }
};
template <>
struct Shape<RenamedOut> {
  static auto Fields() {
    return std::tuple(Required("id", &RenamedOut::id), Required("name", &RenamedOut::name),
                      Required("folder", &RenamedOut::folder));
  }
};
template <>
struct Shape<ForgottenOut> {
  static auto Fields() {
    return std::tuple(Required("forgotten", &ForgottenOut::forgotten),
                      Required("folder", &ForgottenOut::folder,
                               "where the folder still is; vault_add on it brings the vault back"));
  }
};
template <>
struct Shape<OpeningOut> {
  static auto Fields() {
    return std::tuple(Required("opening", &OpeningOut::opening),
                      Required("says", &OpeningOut::says));
  }
};

namespace {

constexpr std::string_view kGetAbout =
    "Where the vault is and how much of it has been read. The folder is the same one named in "
    "the instructions; ask again if you have lost it.";
constexpr std::string_view kProblemsAbout =
    "What the vault contains that could not be acted on and was not guessed at. Each problem "
    "names the note somebody would open to settle it, and the check that noticed it: `parse` "
    "for what one file got wrong, `frontmatter` for a block that is not YAML, `ambiguous` for a "
    "link that reaches several notes. `dangling` — a link that reaches nothing — is left out "
    "unless you ask for it by name, because a vault being written is full of them. This is the "
    "work list for tidying a vault up.";
constexpr std::string_view kNamedAbout =
    "Every note filed under one name. More than one means a link written by that name is "
    "ambiguous and reaches the nearest of them, which can change when either note is moved.";
constexpr std::string_view kListAbout =
    "Every vault this installation holds: what each is called, where its folder is on this "
    "machine, and which one the person is looking at. Every other tool works the vault marked "
    "`showing`, and no other. A vault whose folder is gone is marked and stays on the list until "
    "somebody forgets it.";
constexpr std::string_view kAddAbout =
    "Put a folder on the list of vaults this installation holds. The window goes on showing the "
    "vault it is showing, and `vault_open` is what moves it. Nothing in the folder is moved or "
    "rewritten; what it gains is an identity it keeps wherever it goes. Called with no path, "
    "this machine's own folder picker goes up in front of the person and what they choose is "
    "added; a person who closes it has chosen nothing, and the answer says so, which is not a "
    "failure and not worth a second try. Called with a path, the folder at that path becomes a "
    "vault: weigh that before naming one, because this application reads every file under that "
    "folder and an agent working the vault reads and writes every file under it. Say which "
    "folder you are adding and why. A vault does not lie inside another, and neither a "
    "filesystem root nor the person's home directory is a folder somebody keeps notes in.";
constexpr std::string_view kRenameAbout =
    "What the person calls a vault. The folder keeps the name the filesystem gives it and "
    "nothing on disk moves. A name another vault on the list has is refused, so the names in "
    "`vault_list` name one vault each.";
constexpr std::string_view kForgetAbout =
    "Take a vault off the list and out of the index. Its folder stays where it is with "
    "everything in it, and adding it again brings back the same vault under the same identity. "
    "The vault the person is looking at is refused, and so is the last vault an installation "
    "has. Nothing here deletes a folder: taking a person's notes off their disk is theirs to ask "
    "for, in front of them.";
constexpr std::string_view kOpenAbout =
    "Put another vault in front of the person, in the window they have open. Your session ends "
    "when it does: these tools are served for the vault that is going and they go with it — the "
    "folder you were told about, the notes you have looked up, this conversation. Whatever you "
    "were in the middle of has to be asked again once the window is on the vault that arrived, "
    "and the person is the one who asks. So call this when moving the person to another vault "
    "is what was asked for, and never on the way to something else.";

// The path cleaned, with symbolic links resolved when that succeeds.
std::string oneName(const std::string& path) {
  fs::path clean = fs::path(path).lexically_normal();
  std::error_code ec;
  fs::path real = fs::canonical(clean, ec);
  std::string out = (ec ? clean : real).string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Refuses a filesystem root and the person's home directory.
base::Status keepsNotes(const std::string& path) {
  std::string one = oneName(path);
  if (fs::path(one).parent_path() == fs::path(one))
    return base::Failf(
        "{} is the root of this filesystem, and a vault is a folder somebody keeps "
        "notes in",
        path);
  if (const char* home = std::getenv("HOME"); home && *home && oneName(home) == one)
    return base::Failf("{} is the person's home directory, and a vault is a folder inside it",
                       path);
  return base::Ok();
}

// The vault a tool names: by name, folder or identity.
Result<domain::Vault> found(const Core& core, const std::string& named) {
  if (named.empty()) return base::Fail("name the vault, as vault_list gives it");
  return core::usecase::vault::Find{core.Cases->Registry}.Execute(named);
}

bool Missing(const std::string& folder) {
  std::error_code ec;
  return !fs::exists(folder, ec) || ec;
}

}  // namespace

void addVaultTools(Toolbox& box, const Core& core) {
  const core::usecase::UseCases* cases = core.Cases;

  box.Add<Nothing, SummaryOut>(
      "vault_get", "Show the vault", std::string(kGetAbout),
      [cases, core](const Context& ctx, const Nothing&) -> Result<SummaryOut> {
        const Shown shown = core.Showing();
        auto s = cases->Notes.Summary(ctx, shown.Vault.ID);
        if (!s) return base::Fail(s.error());
        return SummaryOut{shown.Vault.Name, shown.Root, shown.Vault.ID, s->Notes, s->Headings};
      });

  box.Add<ProblemsIn, ProblemsOut>(
      "vault_problems", "List what a scan could not act on", std::string(kProblemsAbout),
      [cases, core](const Context& ctx, const ProblemsIn& in) -> Result<ProblemsOut> {
        auto found = cases->Problems.Run(ctx, core.Showing().Vault, in.checks);
        if (!found) return base::Fail(found.error());
        ProblemsOut out;
        out.ran = in.checks.empty() ? cases->Problems.Loud() : in.checks;
        for (const auto& p : *found)
          out.problems.push_back({p.Path, p.Check.value, p.Detail,
                                  p.Target.Value.empty() ? std::string() : p.Target.String(),
                                  p.Candidates});
        return out;
      });

  box.Add<NamedIn, NamedOut>(
      "vault_named", "Find notes by name", std::string(kNamedAbout),
      [cases, core](const Context& ctx, const NamedIn& in) -> Result<NamedOut> {
        auto paths = cases->Notes.Named(ctx, core.Showing().Vault.ID, domain::Basename(in.name));
        if (!paths) return base::Fail(paths.error());
        return NamedOut{*paths};
      });
}

void addVaultsTools(Toolbox& box, const Core& core) {
  const core::usecase::UseCases* cases = core.Cases;

  box.Add<Nothing, ListOut>("vault_list", "List the vaults this installation holds",
                            std::string(kListAbout),
                            [cases, core](const Context&, const Nothing&) -> Result<ListOut> {
                              auto all = cases->Registry.All();
                              if (!all) return base::Fail(all.error());
                              const std::string showing = core.Showing().Vault.ID;
                              ListOut out;
                              for (const auto& v : *all)
                                out.vaults.push_back({v.ID, v.Name, v.Path, Missing(v.Path),
                                                      !v.ID.empty() && v.ID == showing});
                              return out;
                            });

  box.Add<AddIn, AddOut>(
      "vault_add", "Make a folder into a vault", std::string(kAddAbout),
      [cases, core](const Context& ctx, const AddIn& in) -> Result<AddOut> {
        std::string path = in.path;
        if (path.empty()) {
          core::port::Folders* picker = core.Choosing ? core.Choosing() : nullptr;
          if (!picker)
            return base::Fail("there is nobody here to pick a folder: name the one to add");
          auto chosen = picker->Choose(ctx, "Choose a folder for a vault", "");
          if (!chosen) return base::Fail(chosen.error());
          if (!chosen->chose)
            return AddOut{.added = false,
                          .says = "the person closed the picker and chose no folder"};
          path = chosen->path;
        }
        if (!path.starts_with('/'))
          return base::Failf("{} is not an absolute path, and a vault is named by one", path);
        if (auto ok = keepsNotes(path); !ok) return base::Fail(ok.error());
        auto added = cases->Adding.Execute(path, in.name);
        if (!added) return base::Fail(added.error());
        return AddOut{.added = true, .id = added->ID, .name = added->Name, .folder = added->Path};
      });

  box.Add<RenameIn, RenamedOut>(
      "vault_rename", "Call a vault something else", std::string(kRenameAbout),
      [cases, core](const Context& ctx, const RenameIn& in) -> Result<RenamedOut> {
        auto v = found(core, in.vault);
        if (!v) return base::Fail(v.error());
        auto renamed = cases->Renaming.Execute(ctx, *v, in.name);
        if (!renamed) return base::Fail(renamed.error());
        return RenamedOut{renamed->ID, renamed->Name, renamed->Path};
      });

  box.Add<ForgetIn, ForgottenOut>(
      "vault_forget", "Take a vault off the list", std::string(kForgetAbout),
      [cases, core](const Context& ctx, const ForgetIn& in) -> Result<ForgottenOut> {
        auto v = found(core, in.vault);
        if (!v) return base::Fail(v.error());
        if (v->ID == core.Showing().Vault.ID)
          return base::Failf("{} is the vault the window is showing", v->Name);
        if (auto s = cases->Forgetting.Execute(ctx, *v); !s) return base::Fail(s.error());
        return ForgottenOut{true, v->Path};
      });

  if (!core.Opens) return;
  box.Add<OpenIn, OpeningOut>(
      "vault_open", "Show another vault in the window", std::string(kOpenAbout),
      [core](const Context& ctx, const OpenIn& in) -> Result<OpeningOut> {
        auto v = found(core, in.vault);
        if (!v) return base::Fail(v.error());
        if (v->ID == core.Showing().Vault.ID)
          return base::Failf("{} is the vault the window is already showing", v->Name);
        // Starts the switch and answers at once: the switch closes this very endpoint, which
        // waits for this request first.
        if (auto s = core.Opens(ctx, *v); !s) return base::Fail(s.error());
        return OpeningOut{
            true, fmt::format("the window is moving to {}, and this session ends with the vault it "
                              "was serving",
                              v->Name)};
      });
}

}  // namespace tarvo::adapter::mcp
