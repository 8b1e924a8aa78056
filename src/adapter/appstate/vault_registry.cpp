/*
 * Loads, queries and rewrites the JSON list of known vaults. An operation that needs the list
 * takes the object's mutex, gets a Record from the file through Load and Decode, looks at or
 * changes it, and passes a changed one to Store, which encodes it and replaces the file. Load and
 * Store take no lock themselves: if the mutex were released between them, two threads could start
 * from the same record and the later store would undo the earlier change. An absent file loads as
 * an empty list, while an unreadable one ends the operation before it reaches Store.
 */
#include "adapter/appstate/vault_registry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/utf.hpp"
#include "base/vault_path.hpp"
#include "base/xdg.hpp"

namespace tarvo::adapter::appstate {

using core::domain::Vault;

namespace {

// Ordered, so that keys are written in a fixed order and, when a file repeats a key in other
// letter case, the one written last wins.
using Json = nlohmann::ordered_json;

// A text field; null reads as empty.
base::Status ReadText(const Json& j, std::string_view what, std::string& out) {
  if (j.is_null()) {
    out.clear();
    return base::Ok();
  }
  // Numbers and booleans are refused, not converted. The caller's `what` places the error: 7 under
  // "Name" in the first entry gives `vault 1 of "vaults": "Name" must be text, not a whole
  // number`.
  if (!j.is_string()) return base::Failf("{} must be text, not {}", what, base::JsonKind(j));
  out = j.get<std::string>();
  return base::Ok();
}

// Null gives 0, which Load later raises to 1. The JSON library counts unsigned values as integers
// too, so the signed branch has to exclude them; otherwise 18446744073709551615 would be converted
// there without the range check. Being above the int64_t maximum, it falls through to the
// is_number branch, as 1.5 does, and the error quotes the number itself.
base::Status ReadVersion(const Json& j, int64_t& out) {
  if (j.is_null()) {
    out = 0;
  } else if (j.is_number_integer() && !j.is_number_unsigned()) {
    out = j.get<int64_t>();
  } else if (j.is_number_unsigned() &&
             j.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    out = static_cast<int64_t>(j.get<uint64_t>());
  } else if (j.is_number()) {
    return base::Failf("\"v\" must be a whole number, not {}", j.dump());
  } else {
    return base::Failf("\"v\" must be a whole number, not {}", base::JsonKind(j));
  }
  return base::Ok();
}

// `at` counts from 0 and the message from 1, so a bad element at index 1 is reported as vault 2. A
// null element succeeds as a blank Vault and keeps its place in the list.
base::Status ReadVault(const Json& j, std::size_t at, Vault& out) {
  out = Vault{};
  if (j.is_null()) return base::Ok();
  std::string where = fmt::format("vault {} of \"vaults\"", at + 1);
  if (!j.is_object()) return base::Failf("{} must be an object, not {}", where, base::JsonKind(j));
  for (const auto& [key, value] : j.items()) {
    std::string* field = nullptr;
    std::string_view name;
    if (base::EqualFold(key, "ID")) {
      field = &out.ID, name = "ID";
    } else if (base::EqualFold(key, "Name")) {
      field = &out.Name, name = "Name";
    } else if (base::EqualFold(key, "Path")) {
      field = &out.Path, name = "Path";
    } else {
      // Skipping an unknown key here is what drops it from the file: Encode writes the known
      // fields and nothing else.
      continue;
    }
    if (auto st = ReadText(value, fmt::format("{}: \"{}\"", where, name), *field); !st) return st;
  }
  return base::Ok();
}

// The file's record.
struct Record {
  // The default serves a list that has no file yet; Decode starts from 0 instead, so that a
  // missing "v" can be told from a written one.
  int64_t V = 1;
  std::string Last;
  std::vector<Vault> Vaults;
};

// An empty text is a parse error, not an empty list, whereas the JSON value null is accepted as an
// empty record. The parser's exception is turned into an error here, so callers have just a Result
// to check.
base::Result<Record> Decode(std::string_view text) {
  Json j;
  try {
    j = Json::parse(text);
  } catch (const Json::exception& e) {
    return base::Fail(base::JsonComplaint(e.what()));
  }
  Record r{.V = 0};
  if (j.is_null()) return r;
  if (!j.is_object())
    return base::Failf("the vault list must be a JSON object, not {}", base::JsonKind(j));
  for (const auto& [key, value] : j.items()) {
    if (base::EqualFold(key, "v")) {
      if (auto st = ReadVersion(value, r.V); !st) return base::Fail(st.error());
    } else if (base::EqualFold(key, "last")) {
      if (auto st = ReadText(value, "\"last\"", r.Last); !st) return base::Fail(st.error());
    } else if (base::EqualFold(key, "vaults")) {
      // When the key is repeated in other letter case, the later value replaces the earlier list.
      // Clearing before the null check makes a later null empty the list as well.
      r.Vaults.clear();
      if (value.is_null()) continue;
      if (!value.is_array())
        return base::Failf("\"vaults\" must be a list, not {}", base::JsonKind(value));
      r.Vaults.resize(value.size());
      for (std::size_t i = 0; i < value.size(); ++i)
        if (auto st = ReadVault(value[i], i, r.Vaults[i]); !st) return base::Fail(st.error());
    }
  }
  return r;
}

// Keys come out in the order they are inserted here: "v", "last", "vaults".
base::Result<std::string> Encode(const Record& r) {
  Json out = Json::object();
  out["v"] = r.V;
  if (!r.Last.empty()) out["last"] = r.Last;
  // Made an array before the loop so that a list without vaults is written as [] and not null.
  out["vaults"] = Json::array();
  for (const Vault& vault : r.Vaults) {
    Json e = Json::object();
    e["ID"] = vault.ID;
    e["Name"] = vault.Name;
    e["Path"] = vault.Path;
    out["vaults"].push_back(std::move(e));
  }
  try {
    return out.dump(2) + "\n";
  } catch (const Json::exception& e) {
    // Only text that is not UTF-8 gets here, and Save keeps it out.
    return base::Fail(base::JsonComplaint(e.what()));
  }
}

// What the list's errors call it: the doors show them to people and agents, who need not learn
// where the configuration folder lies.
constexpr std::string_view kListName =
    "the list of vaults (tarvo/vaults.json in the configuration folder)";

// A failure of the list's file, worded without its path; it still tests as what it is.
base::Error About(std::string_view doing, const base::Error& err) {
  const std::string what = fmt::format("{} {}", doing, kListName);
  // A system failure is worded anew from its code, because the original message may carry the
  // file's path. The new error wraps both, so a test for the code or for the original error still
  // succeeds. Other errors, such as those from Decode, just get the list's name in front.
  if (int code = base::SystemCode(err)) {
    auto worded = base::SystemError(what, code);
    return base::Error::Wrapping(worded.Message(), {worded, err});
  }
  return base::Wrap(err, what);
}

// The record in the file; an empty one when there is no file. Called with the lock held.
base::Result<Record> Load(const std::string& path) {
  auto text = base::ReadFile(path);
  if (!text) {
    // Absence alone counts as an empty list. If a folder stood at the path and were read as empty
    // too, a Save would go on to write over something it had failed to read.
    if (base::Is(text.error(), base::ErrNotExist)) return Record{};
    return base::Fail(About("read", text.error()));
  }
  auto r = Decode(*text);
  if (!r) return base::Fail(About("read", r.error()));
  // A version of 0, whether written, null or left out, becomes 1; other numbers are kept and
  // written back as they were read.
  if (r->V == 0) r->V = 1;
  return r;
}

// Replaces the file with the record. Called with the lock held.
base::Status Store(const std::string& path, const Record& r) {
  // Encoding comes first, so a record that cannot be encoded leaves both the folders and the old
  // file untouched.
  auto bytes = Encode(r);
  if (!bytes) return base::Fail(About("write", bytes.error()));
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  // A bare file name has no parent folder to make.
  if (!dir.empty())
    if (auto st = base::MakeFolders(dir, 0755); !st) return base::Fail(About("write", st.error()));
  if (auto st = base::ReplaceFile(path, *bytes, 0644); !st)
    return base::Fail(About("write", st.error()));
  return base::Ok();
}

// The argument made absolute against the working folder and cleaned; empty when the working
// folder cannot be found (then only an absolute argument can match a path).
std::string Absolute(std::string_view p) {
  if (p.starts_with('/')) return base::CleanPath(p);
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return "";
  return base::CleanPath(cwd.string() + "/" + std::string(p));
}

}  // namespace

base::Result<std::unique_ptr<VaultRegistry>> VaultRegistry::Open() {
  auto home = base::ConfigHome();
  if (!home) return base::Fail(base::Wrap(home.error(), "find the list of vaults"));
  return At(*home + "/tarvo/vaults.json");
}

std::unique_ptr<VaultRegistry> VaultRegistry::At(std::string path) {
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<VaultRegistry>(new VaultRegistry(std::move(path)));
}

base::Result<std::vector<Vault>> VaultRegistry::All() {
  std::lock_guard lock(mu_);
  auto f = Load(path_);
  if (!f) return base::Fail(f.error());
  return std::move(f->Vaults);
}

// Each entry is tested for identity, name and path before the next one is looked at, so list order
// outranks the kind of match. The stored path is compared as it stands; only the argument is made
// absolute and cleaned.
base::Result<std::optional<Vault>> VaultRegistry::Find(std::string_view nameOrPath) {
  if (nameOrPath.empty()) return std::nullopt;
  std::lock_guard lock(mu_);
  auto f = Load(path_);
  if (!f) return base::Fail(f.error());
  std::string abs = Absolute(nameOrPath);
  std::string folded = base::CaseFold(nameOrPath);
  for (const Vault& v : f->Vaults) {
    if (v.ID == nameOrPath || base::CaseFold(v.Name) == folded || (!abs.empty() && v.Path == abs))
      return v;
  }
  return std::nullopt;
}

base::Result<std::optional<Vault>> VaultRegistry::Last() {
  std::lock_guard lock(mu_);
  auto f = Load(path_);
  if (!f) return base::Fail(f.error());
  if (f->Last.empty()) return std::nullopt;
  for (const Vault& v : f->Vaults)
    if (v.ID == f->Last) return v;
  return std::nullopt;
}

// The listing check comes before the comparison with "last", so an identity that "last" still
// names but no entry carries is an error, not a silent success.
base::Status VaultRegistry::Opened(std::string_view id) {
  std::lock_guard lock(mu_);
  auto f = Load(path_);
  if (!f) return base::Fail(f.error());
  bool listed = false;
  for (const Vault& v : f->Vaults) listed = listed || v.ID == id;
  if (!listed) return base::Failf("no vault on the list carries the identity {}", id);
  if (f->Last == id) return base::Ok();
  f->Last = std::string(id);
  return Store(path_, *f);
}

base::Status VaultRegistry::Remove(std::string_view id) {
  std::lock_guard lock(mu_);
  auto f = Load(path_);
  if (!f) return base::Fail(f.error());
  auto it =
      std::find_if(f->Vaults.begin(), f->Vaults.end(), [&](const Vault& v) { return v.ID == id; });
  if (it == f->Vaults.end()) return base::Ok();
  f->Vaults.erase(it);
  // Cleared in the same store as the removal, so the file does not go on naming a vault that has
  // just left the list.
  if (f->Last == id) f->Last.clear();
  return Store(path_, *f);
}

// The text is checked before the lock and the load, because Encode could not write it. The name is
// repaired for the message, which must be valid text itself. Names need not be unique: two vaults
// may share one, and Find then returns the earlier.
base::Status VaultRegistry::Save(const Vault& vault) {
  for (auto [what, text] : {std::pair{"identity", &vault.ID}, std::pair{"name", &vault.Name},
                            std::pair{"path", &vault.Path}}) {
    if (!base::ValidUtf8(*text))
      return base::Failf("the {} of the vault {} is not UTF-8 text, which the list of vaults "
                         "cannot hold",
                         what, base::ToValidUtf8(vault.Name));
  }
  std::lock_guard lock(mu_);
  auto f = Load(path_);
  if (!f) return base::Fail(f.error());
  auto it = std::find_if(f->Vaults.begin(), f->Vaults.end(),
                         [&](const Vault& v) { return v.ID == vault.ID; });
  if (it != f->Vaults.end())
    *it = vault;
  else
    f->Vaults.push_back(vault);
  return Store(path_, *f);
}

}  // namespace tarvo::adapter::appstate
