#include "adapter/filesystem/move_log.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>

#include "adapter/filesystem/app_folder.hpp"
#include "adapter/filesystem/beneath.hpp"
#include "adapter/filesystem/folder.hpp"
#include "adapter/filesystem/identity.hpp"
#include "base/fd.hpp"
#include "base/files.hpp"
#include "base/vault_path.hpp"
#include "core/port/vault_folder.hpp"
#include "core/ulid/ulid.hpp"

namespace tarvo::adapter::filesystem {

namespace {

using base::Fail;
using core::port::PendingMove;

// The version of the record format; a record of another version is left alone.
constexpr int kVersion = 1;
constexpr std::string_view kExtension = ".json";
// The largest record read: a note with a hundred thousand links to it fits.
constexpr std::size_t kMaxRecordBytes = std::size_t{256} << 20;

std::string Encode(const PendingMove& m) {
  nlohmann::ordered_json doc;
  doc["v"] = kVersion;
  doc["from"] = m.From;
  doc["to"] = m.To;
  nlohmann::ordered_json links = nlohmann::ordered_json::array();
  for (const auto& b : m.Backlinks) {
    nlohmann::ordered_json l;
    l["in"] = b.From;
    l["target"] = {{"scheme", b.Link.Target.Scheme}, {"value", b.Link.Target.Value}};
    l["role"] = b.Link.Role.str();
    l["type"] = b.Link.Type;
    l["note"] = b.Link.Note;
    l["label"] = b.Link.Label;
    l["reached"] = b.To;
    l["reached_vault"] = b.ToVault;
    l["ambiguous"] = b.Ambiguous;
    links.push_back(std::move(l));
  }
  doc["backlinks"] = std::move(links);
  return doc.dump(1) + "\n";
}

// The string at `key` of `obj`; nothing when it is missing or not a string.
std::optional<std::string> Text(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A path a record names: a cleaned path inside the vault.
std::optional<std::string> PathIn(const nlohmann::json& obj, const char* key) {
  auto p = Text(obj, key);
  if (!p || !base::IsLocalPath(*p)) return std::nullopt;
  return base::CleanPath(*p);
}

// The record in `text`; nothing when it is not one this log wrote.
std::optional<PendingMove> decodeMove(const std::string& text) {
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto v = doc.find("v");
  if (v == doc.end() || !v->is_number_integer() || v->get<int64_t>() != kVersion)
    return std::nullopt;
  PendingMove m;
  auto from = PathIn(doc, "from");
  auto to = PathIn(doc, "to");
  auto links = doc.find("backlinks");
  if (!from || !to || links == doc.end() || !links->is_array()) return std::nullopt;
  m.From = std::move(*from);
  m.To = std::move(*to);
  for (const auto& l : *links) {
    if (!l.is_object()) return std::nullopt;
    domain::ResolvedLink b;
    auto in = PathIn(l, "in");
    auto target = l.find("target");
    if (!in || target == l.end() || !target->is_object()) return std::nullopt;
    auto scheme = Text(*target, "scheme");
    auto value = Text(*target, "value");
    if (!scheme || !value) return std::nullopt;
    b.From = std::move(*in);
    b.Link.Target = {std::move(*scheme), std::move(*value)};
    b.Link.Role = domain::LinkRole(Text(l, "role").value_or(""));
    b.Link.Type = Text(l, "type").value_or("");
    b.Link.Note = Text(l, "note").value_or("");
    b.Link.Label = Text(l, "label").value_or("");
    b.To = Text(l, "reached").value_or("");
    b.ToVault = Text(l, "reached_vault").value_or("");
    if (auto a = l.find("ambiguous"); a != l.end() && a->is_boolean()) b.Ambiguous = a->get<bool>();
    m.Backlinks.push_back(std::move(b));
  }
  return m;
}

// The identity after `id` in text order, or nothing when `id` is the last one there is.
std::optional<std::string> After(std::string id) {
  for (std::size_t i = id.size(); i-- > 0;) {
    std::size_t at = core::ulid::kAlphabet.find(id[i]);
    if (at == std::string_view::npos) return std::nullopt;
    if (at + 1 < core::ulid::kAlphabet.size()) {
      id[i] = core::ulid::kAlphabet[at + 1];
      return id;
    }
    id[i] = core::ulid::kAlphabet[0];
  }
  return std::nullopt;
}

}  // namespace

base::Result<base::Fd> MoveLog::Folder(const domain::Vault& vault, bool make,
                                       std::string_view what) const {
  if (auto st = Readable(vault.Path); !st) return Fail(st.error());
  // Reached from the vault's root by descriptors, as every vault path: neither the application
  // folder nor the record folder may lead out of the vault.
  auto app = detail::AppFolder::Of(vault.Path, opts_.ServiceDir);
  if (!app) return Fail(app.error());
  auto folder = app->OpenFolder(kMovingFolder, false, what);
  if (!folder && make && base::SystemCode(folder.error()) == ENOENT) {
    folder = app->OpenFolder(kMovingFolder, true, what);
    // New folders' names are only durable once the folders holding them are.
    if (folder) {
      if (auto top = app->OpenFolder("", false, what)) base::SyncFolder(top->Get());
      if (auto root = detail::Absolute(vault.Path)) base::SyncFolder(*root);
    }
  }
  return folder;
}

base::Result<std::string> MoveLog::NextID() const {
  auto id = core::ulid::New(std::chrono::system_clock::now());
  if (!id) return Fail(id.error());
  std::lock_guard lock(ids_->mu);
  // Identities of one millisecond are not ordered by themselves: count on from the last.
  if (*id <= ids_->last) {
    auto next = After(ids_->last);
    if (!next) return base::Failf("no identity left after {}", ids_->last);
    *id = std::move(*next);
  }
  ids_->last = *id;
  return id;
}

base::Result<std::string> MoveLog::Begin(const base::Context&, const domain::Vault& vault,
                                         const PendingMove& move) const {
  const std::string what = fmt::format("record the move of {}", move.From);
  auto folder = Folder(vault, true, what);
  if (!folder) return Fail(folder.error());
  auto id = NextID();
  if (!id) return Fail(id.error());
  std::string name = *id + std::string(kExtension);
  auto put = base::ReplaceFileAt(folder->Get(), name, Encode(move), 0644, {},
                                 base::JoinPath(kMovingFolder, name));
  if (!put) return Fail(base::Wrap(put.error(), what));
  return id;
}

base::Status MoveLog::End(const base::Context&, const domain::Vault& vault,
                          std::string_view id) const {
  const std::string what = fmt::format("end move record {}", id);
  if (!core::ulid::Valid(id)) return Fail(base::Wrap(core::ulid::ErrNotULID, what));
  auto folder = Folder(vault, false, what);
  if (!folder) {
    if (base::SystemCode(folder.error()) == ENOENT) return base::Ok();
    return Fail(folder.error());
  }
  std::string name = std::string(id) + std::string(kExtension);
  if (::unlinkat(folder->Get(), name.c_str(), 0) != 0) {
    if (errno == ENOENT) return base::Ok();
    return Fail(base::SystemError(what, errno));
  }
  base::SyncFolder(folder->Get());
  return base::Ok();
}

base::Result<std::vector<PendingMove>> MoveLog::Pending(const base::Context&,
                                                        const domain::Vault& vault) const {
  const std::string what = fmt::format("list {}", kMovingFolder);
  auto folder = Folder(vault, false, what);
  if (!folder) {
    int code = base::SystemCode(folder.error());
    if (code == ENOENT || code == ENOTDIR) return std::vector<PendingMove>{};
    return Fail(folder.error());
  }
  std::vector<std::string> names;
  {
    // The listing takes a descriptor of its own (closedir closes it).
    int fd = ::fcntl(folder->Get(), F_DUPFD_CLOEXEC, 0);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (dir == nullptr) {
      int err = errno;
      if (fd >= 0) ::close(fd);
      return Fail(base::SystemError(what, err));
    }
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
      std::string_view name = e->d_name;
      if (!name.ends_with(kExtension)) continue;
      // Temporary files of an interrupted write begin with a dot and never pass this.
      if (!core::ulid::Valid(name.substr(0, name.size() - kExtension.size()))) continue;
      names.emplace_back(name);
    }
    int err = errno;
    ::closedir(dir);
    if (err != 0) return Fail(base::SystemError(what, err));
  }
  std::sort(names.begin(), names.end());

  std::vector<PendingMove> out;
  for (const auto& name : names) {
    // One that went meanwhile was ended; one that is no file or cannot be read stays for a
    // person, as one that does not decode does.
    base::Fd f{::openat(folder->Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    struct stat st {};
    if (!f || ::fstat(f.Get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    auto text = base::ReadAll(f.Get(), name, static_cast<std::size_t>(st.st_size), kMaxRecordBytes);
    if (!text) continue;
    auto m = decodeMove(*text);
    if (!m) continue;
    m->ID = name.substr(0, name.size() - kExtension.size());
    out.push_back(std::move(*m));
  }
  return out;
}

}  // namespace tarvo::adapter::filesystem
