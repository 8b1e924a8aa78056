// The vault's own configuration file, <vault>/<ServiceDir>/config.json: its format version, its
// identity (a ULID that stays with the folder when it moves) and its ignore patterns. The file
// is made once, when a folder first becomes a vault, and only read afterwards.
//
// Every function here is safe from several threads; Initialize is also safe against another
// process initialising the same folder at the same moment (one identity wins, and both callers
// get it).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/filesystem/options.hpp"
#include "base/error.hpp"
#include "core/port/vault_folder.hpp"

namespace tarvo::adapter::filesystem {

// "no vault configuration in this folder"
extern const base::Error ErrNotAVault;

struct Config {
  int64_t V = 0;                    // format version; 1 for files this program makes
  std::string ID;                   // the vault's ULID
  std::vector<std::string> Ignore;  // gitignore patterns of files the vault leaves alone
  bool operator==(const Config&) const = default;
};

// Reads <root>/<serviceDir, ".tarvo" when empty>/config.json. A missing file (or folder) gives
// ErrNotAVault; a file that is not a JSON object of the expected shape gives "vault
// configuration is unreadable: ..."; an identity that is not a ULID gives "vault configuration
// holds "...": not a valid ULID".
base::Result<Config> ReadConfig(std::string_view root, std::string_view serviceDir);

// The folder's configuration, made with a new identity for `now` when the folder has none. A
// configuration that exists but cannot be read is returned as an error and never overwritten.
base::Result<Config> Initialize(std::string_view root, std::string_view serviceDir,
                                std::chrono::system_clock::time_point now);

// Fails unless `root` can be opened as a vault: made absolute, it must exist and be a folder.
base::Status Readable(std::string_view root);

// The identity port over the configuration file.
class Identity : public core::port::VaultIdentity {
 public:
  explicit Identity(Options options) : opts_(options.WithDefaults()) {}
  base::Result<std::optional<std::string>> Of(std::string_view root) const override;
  base::Result<std::string> Ensure(std::string_view root,
                                   std::chrono::system_clock::time_point at) const override;
  base::Status Readable(std::string_view root) const override;

 private:
  Options opts_;
};

}  // namespace tarvo::adapter::filesystem
