/*
 * Reads the vault configuration, checks it, and creates it when a folder has none. ReadConfig
 * opens the file, has it decoded and then checks the ULID; Initialize starts with ReadConfig and
 * goes on to write only when that fails with ErrNotAVault. That one error separates a folder that
 * is not a vault yet from a vault whose configuration is broken, so it must not be returned for
 * the latter. Identity keeps nothing but its options, so its calls read the file anew.
 */
#include "adapter/filesystem/identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "adapter/filesystem/app_folder.hpp"
#include "adapter/filesystem/folder.hpp"
#include "base/fd.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/quote.hpp"
#include "base/vault_path.hpp"
#include "core/ulid/ulid.hpp"

namespace tarvo::adapter::filesystem {

const base::Error ErrNotAVault = base::Error::New("no vault configuration in this folder");

namespace {

using base::Fail;

constexpr std::string_view kConfigFile = "config.json";
// The largest configuration read: a few patterns fit many times over.
constexpr std::size_t kMaxConfigBytes = 1 << 20;

base::Error Unreadable(std::string_view why) {
  return base::Error::New(fmt::format("vault configuration is unreadable: {}", why));
}

// The configuration in `text`, or why it cannot be one.
base::Result<Config> decodeConfig(const std::string& text) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return Fail(Unreadable(base::JsonComplaint(e.what())));
  }
  Config c;
  // A file holding just null decodes to the defaults; ReadConfig then refuses the empty id, as it
  // does when the key is left out.
  if (doc.is_null()) return c;
  if (!doc.is_object())
    return Fail(Unreadable(fmt::format("expected an object, found {}", base::JsonKind(doc))));
  // A key that is missing or null keeps its default, so a file without v gives V = 0; a value of
  // the wrong type fails the whole file. Other keys are ignored.
  if (auto v = doc.find("v"); v != doc.end() && !v->is_null()) {
    if (!v->is_number_integer())
      return Fail(
          Unreadable(fmt::format("v: expected a whole number, found {}", base::JsonKind(*v))));
    c.V = v->get<int64_t>();
  }
  if (auto id = doc.find("id"); id != doc.end() && !id->is_null()) {
    if (!id->is_string())
      return Fail(Unreadable(fmt::format("id: expected text, found {}", base::JsonKind(*id))));
    c.ID = id->get<std::string>();
  }
  if (auto ig = doc.find("ignore"); ig != doc.end() && !ig->is_null()) {
    if (!ig->is_array())
      return Fail(
          Unreadable(fmt::format("ignore: expected a list, found {}", base::JsonKind(*ig))));
    for (const auto& p : *ig) {
      if (!p.is_string())
        return Fail(Unreadable(fmt::format("ignore: expected text, found {}", base::JsonKind(p))));
      c.Ignore.push_back(p.get<std::string>());
    }
  }
  return c;
}

std::string Encode(const Config& c) {
  // ordered_json writes keys in the order they are set; the plain json type sorts them and would
  // put id before v.
  nlohmann::ordered_json doc;
  doc["v"] = c.V;
  doc["id"] = c.ID;
  if (!c.Ignore.empty()) doc["ignore"] = c.Ignore;
  return doc.dump(2) + "\n";
}

}  // namespace

base::Result<Config> ReadConfig(std::string_view root, std::string_view serviceDir) {
  auto app = detail::AppFolder::Of(root, serviceDir);
  if (!app) return Fail(app.error());
  const std::string shown = base::JoinPath(app->Name(), kConfigFile);
  const std::string what = "read " + shown;
  auto f = app->OpenFile(kConfigFile, what, shown);
  if (!f) {
    int code = base::SystemCode(f.error());
    // ENOENT means the folder or file is missing, ENOTDIR that something on the way, such as the
    // root itself, is a file. Other codes, such as EACCES, must stay errors, or Initialize would
    // take an unreadable vault for a new one.
    if (code == ENOENT || code == ENOTDIR) return Fail(ErrNotAVault);
    return Fail(f.error());
  }
  auto text = base::ReadAll(f->Get(), what, 0, kMaxConfigBytes);
  if (!text) return Fail(text.error());
  auto c = decodeConfig(*text);
  if (!c) return c;
  if (!core::ulid::Valid(c->ID))
    return Fail(base::Wrap(core::ulid::ErrNotULID,
                           fmt::format("vault configuration holds {}", base::Quote(c->ID))));
  return c;
}

base::Result<Config> Initialize(std::string_view root, std::string_view serviceDir,
                                std::chrono::system_clock::time_point now) {
  auto have = ReadConfig(root, serviceDir);
  if (have || !base::Is(have.error(), ErrNotAVault)) return have;
  auto id = core::ulid::New(now);
  if (!id) return Fail(id.error());
  Config c{1, std::move(*id), {}};
  auto app = detail::AppFolder::Of(root, serviceDir);
  if (!app) return Fail(app.error());
  const std::string file = base::JoinPath(app->Name(), kConfigFile);
  auto folder = app->OpenFolder("", true, "make " + app->Name());
  if (!folder) return Fail(folder.error());
  // Two callers may both have found no configuration above, so the creation itself must decide: it
  // fails with EEXIST for the one that comes second.
  auto put = base::CreateFileAt(folder->Get(), std::string(kConfigFile), Encode(c), 0644, file);
  if (!put) {
    // Someone else made the folder a vault in the meantime: theirs is the identity.
    if (base::SystemCode(put.error()) == EEXIST) return ReadConfig(root, serviceDir);
    return Fail(put.error());
  }
  return c;
}

base::Status Readable(std::string_view root) {
  auto abs = detail::Absolute(root);
  if (!abs) return Fail(abs.error());
  struct stat st {};
  // stat follows symbolic links, so a root that links to a folder passes.
  if (::stat(abs->c_str(), &st) != 0) return Fail(base::SystemError("stat " + *abs, errno));
  if (!S_ISDIR(st.st_mode)) return base::Failf("{} is not a directory", *abs);
  return base::Ok();
}

base::Result<std::optional<std::string>> Identity::Of(std::string_view root) const {
  auto c = ReadConfig(root, opts_.ServiceDir);
  if (!c) {
    // A folder that is no vault is an answer, not a failure; a broken configuration is still
    // reported.
    if (base::Is(c.error(), ErrNotAVault)) return std::optional<std::string>{};
    return Fail(c.error());
  }
  return std::optional<std::string>(std::move(c->ID));
}

// The time counts only when a new identity is made; an existing one comes back unchanged.
base::Result<std::string> Identity::Ensure(std::string_view root,
                                           std::chrono::system_clock::time_point at) const {
  auto c = Initialize(root, opts_.ServiceDir, at);
  if (!c) return Fail(c.error());
  return std::move(c->ID);
}

base::Status Identity::Readable(std::string_view root) const {
  // Without the qualifier the name would find this member and recurse without end.
  return filesystem::Readable(root);
}

}  // namespace tarvo::adapter::filesystem
