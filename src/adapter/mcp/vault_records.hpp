// The records of the tools on the vault served and on the installation's list of vaults: what
// each takes and answers with, each described once for its schema, its decoding and its
// encoding.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "adapter/mcp/record.hpp"

namespace tarvo::adapter::mcp {

// Both counts start at 0, so a count left unfilled reads the same as an empty vault.
struct VaultGetOut {
  std::string name, folder, id;
  int64_t notes = 0, headings = 0;
};
template <>
struct Shape<VaultGetOut> {
  // Each entry ties a JSON name to a member. Clients see the quoted name, so changing it changes
  // the tool's interface, while renaming the member does not. A member with no entry here takes no
  // part in the schema, the decoding or the encoding.
  static auto Fields() {
    return std::tuple(Required("name", &VaultGetOut::name),
                      Required("folder", &VaultGetOut::folder,
                               "where the vault is on this machine; join a note's path to it to "
                               "open the file"),
                      Required("id", &VaultGetOut::id), Required("notes", &VaultGetOut::notes),
                      Required("headings", &VaultGetOut::headings));
  }
};

struct VaultProblemsIn {
  // Plain strings: the four check names stand only in the description below, so the type itself
  // does not rule out another word.
  std::vector<std::string> checks;
};
template <>
struct Shape<VaultProblemsIn> {
  static auto Fields() {
    return std::tuple(Optional("checks", &VaultProblemsIn::checks,
                               "run only these checks: parse, frontmatter, ambiguous, dangling"));
  }
};

// The last two fields are Optional because they do not suit every check: a link that reaches
// several notes has candidates to list, a block that is not YAML has none.
struct ProblemOut {
  std::string path, check, detail, address;
  std::vector<std::string> candidates;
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

// Its schema and encoding draw on Shape<ProblemOut>, which must be specialised before anything
// instantiates it, so the nested record stays above this one.
struct VaultProblemsOut {
  std::vector<ProblemOut> problems;
  // Tells "nothing wrong" from "not looked at": no problems with `ran` holding parse, frontmatter
  // and ambiguous says nothing about dangling links.
  std::vector<std::string> ran;
};
template <>
struct Shape<VaultProblemsOut> {
  static auto Fields() {
    return std::tuple(Required("problems", &VaultProblemsOut::problems),
                      Required("ran", &VaultProblemsOut::ran, "the checks this answer covers"));
  }
};

// For a note at "plans/Budget.md" the name is "Budget", without folder or extension.
struct VaultNamedIn {
  std::string name;
};
template <>
struct Shape<VaultNamedIn> {
  static auto Fields() {
    return std::tuple(
        Required("name", &VaultNamedIn::name, "a note's filename without its extension"));
  }
};

// No field says that a name is ambiguous; the reader learns it from finding two or more paths.
struct VaultNamedOut {
  std::vector<std::string> paths;
};
template <>
struct Shape<VaultNamedOut> {
  static auto Fields() { return std::tuple(Required("paths", &VaultNamedOut::paths)); }
};

// `id` is the steadiest way to point at a vault in the rename, forget and open records, since a
// name can be changed and a folder moved. The two flags start false, the ordinary case.
struct KnownOut {
  std::string id, name, folder;
  bool missing = false, showing = false;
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

// The list is wrapped in a record because a tool's structured answer in the protocol is a JSON
// object, not a bare array.
struct VaultListOut {
  std::vector<KnownOut> vaults;
};
template <>
struct Shape<VaultListOut> {
  static auto Fields() { return std::tuple(Required("vaults", &VaultListOut::vaults)); }
};

// A plain string has no separate state for "left out", so a missing path and an empty one look
// alike to the tool.
struct VaultAddIn {
  std::string path, name;
};
template <>
struct Shape<VaultAddIn> {
  static auto Fields() {
    return std::tuple(Optional("path", &VaultAddIn::path,
                               "the folder to add, as an absolute path on this machine; left out, "
                               "the person picks one"),
                      Optional("name", &VaultAddIn::name,
                               "what to call it; the folder's own name by default, numbered when "
                               "another vault has that name"));
  }
};

// Holds two outcomes: `added` true goes with the vault's id, name and folder, and false goes with
// `says`. That is why only `added` is Required. A person closing the picker is therefore an answer
// and not an error.
struct VaultAddOut {
  bool added = false;
  std::string id, name, folder, says;
};
template <>
struct Shape<VaultAddOut> {
  static auto Fields() {
    return std::tuple(Required("added", &VaultAddOut::added), Optional("id", &VaultAddOut::id),
                      Optional("name", &VaultAddOut::name),
                      Optional("folder", &VaultAddOut::folder),
                      Optional("says", &VaultAddOut::says,
                               "why nothing was added, for an answer that added nothing"));
  }
};

// `vault` takes a name, a folder or an identity in one string with nothing to mark which was
// meant, so telling them apart is left to the tool. `name` is the new name.
struct VaultRenameIn {
  std::string vault, name;
};
template <>
struct Shape<VaultRenameIn> {
  static auto Fields() {
    return std::tuple(Required("vault", &VaultRenameIn::vault,
                               "the vault to rename: its name, its folder, or the identity "
                               "vault_list gives it"),
                      Required("name", &VaultRenameIn::name, "what it is called from now on"));
  }
};

// Of the three only the name is new; the identity and folder let the caller confirm which vault
// was renamed.
struct VaultRenameOut {
  std::string id, name, folder;
};
template <>
struct Shape<VaultRenameOut> {
  static auto Fields() {
    return std::tuple(Required("id", &VaultRenameOut::id), Required("name", &VaultRenameOut::name),
                      Required("folder", &VaultRenameOut::folder));
  }
};

struct VaultForgetIn {
  std::string vault;
};
template <>
struct Shape<VaultForgetIn> {
  static auto Fields() {
    return std::tuple(Required("vault", &VaultForgetIn::vault,
                               "the vault to forget: its name, its folder, or the identity "
                               "vault_list gives it"));
  }
};

// The folder is Required because the vault is off the list by then, and this path is what
// vault_add needs to bring it back.
struct VaultForgetOut {
  bool forgotten = false;
  std::string folder;
};
template <>
struct Shape<VaultForgetOut> {
  static auto Fields() {
    return std::tuple(Required("forgotten", &VaultForgetOut::forgotten),
                      Required("folder", &VaultForgetOut::folder,
                               "where the folder still is; vault_add on it brings the vault back"));
  }
};

struct VaultOpenIn {
  std::string vault;
};
template <>
struct Shape<VaultOpenIn> {
  static auto Fields() {
    return std::tuple(Required("vault", &VaultOpenIn::vault,
                               "the vault to show: its name, its folder, or the identity "
                               "vault_list gives it"));
  }
};

// Says `opening` and not opened: the session that receives this answer ends with the switch, so it
// cannot be told of the finish. `says` is Required here, unlike in VaultAddOut.
struct VaultOpenOut {
  bool opening = false;
  std::string says;
};
template <>
struct Shape<VaultOpenOut> {
  static auto Fields() {
    return std::tuple(Required("opening", &VaultOpenOut::opening),
                      Required("says", &VaultOpenOut::says));
  }
};

}  // namespace tarvo::adapter::mcp
