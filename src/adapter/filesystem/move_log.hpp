// The record of moves in progress, kept inside the vault: one JSON file per move in the folder
// "moving" of the vault's application folder (<vault>/.tarvo/moving/<ULID>.json), written
// atomically and flushed to disk before Begin returns, and deleted by End. Records are named by
// identifiers that this log hands out in increasing order, so that name order is the order the
// moves began in.
//
// The folder must lie inside the application folder once symbolic links are resolved (the
// application folder itself may be a link); otherwise nothing is read or written there
// (ErrOutside). A record that does not decode is skipped by Pending and left on disk.
//
// A MoveLog holds nothing open, copies share one sequence of identities, and every operation is
// safe from several threads at once. The operations take a context for symmetry with the other
// ports but do not consult it: each is short, and ending a record must not be stopped by a
// cancelled request.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/filesystem/options.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "base/fd.hpp"
#include "core/port/move_log.hpp"

namespace tarvo::adapter::filesystem {

// The folder of the application folder that holds the records.
inline constexpr std::string_view kMovingFolder = "moving";

class MoveLog : public core::port::MoveLog {
 public:
  explicit MoveLog(Options options)
      : opts_(options.WithDefaults()), ids_(std::make_shared<Sequence>()) {}

  // Makes the folder (0755) when missing; the record file is 0644.
  base::Result<std::string> Begin(const base::Context& ctx, const domain::Vault& vault,
                                  const core::port::PendingMove& move) const override;
  // "end move record <id>: not a valid ULID" for an identity this log cannot have given.
  base::Status End(const base::Context& ctx, const domain::Vault& vault,
                   std::string_view id) const override;
  // No folder yet: no records.
  base::Result<std::vector<core::port::PendingMove>> Pending(
      const base::Context& ctx, const domain::Vault& vault) const override;

 private:
  // The vault's records folder, open, reached below the application folder by descriptors so
  // that a folder swapped for a link meanwhile cannot lead out; made (with the application
  // folder) when `make`.
  base::Result<base::Fd> Folder(const domain::Vault& vault, bool make,
                                std::string_view what) const;
  // A new identity, greater than every one this log gave before.
  base::Result<std::string> NextID() const;

  // The identities given so far; shared by copies of the log.
  struct Sequence {
    std::mutex mu;
    std::string last;  // guarded by mu
  };

  Options opts_;
  std::shared_ptr<Sequence> ids_;
};

}  // namespace tarvo::adapter::filesystem
