// The derived store of a vault: the place inside the vault's application folder where work
// derived from the vault's files is kept (recognised text of scanned documents, proofreading),
// so that no rebuild of the index throws it away. Files are named by paths relative to the
// application folder that lie in the store's one area ("ocr/<hash>.txt"); a name outside the
// area is refused before the disk is touched. A claim on a name is an exclusive lock that also
// holds between processes.
//
// Stores hold nothing open and every operation is safe from several threads at once. The
// operations take a context for symmetry with the other ports but do not consult it: each is
// short, and a half-done store operation would help no one.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "core/domain/types.hpp"
#include "core/port/release.hpp"

namespace tarvo::core::port {

// Claim found the name held by someone else (this process or another).
inline const base::Error ErrClaimed = base::Error::New("the name is claimed by another caller");

class DerivedStore {
 public:
  virtual ~DerivedStore() = default;
  // The name of the store's top folder; every name begins with it and "/".
  virtual const std::string& Area() const = 0;
  // The whole file; the platform's not-found error (base::ErrNotExist) when it is missing.
  virtual base::Result<std::string> Read(const base::Context& ctx, std::string_view name) const = 0;
  // Replaces the file atomically (0644), making the folders above it.
  virtual base::Status Write(const base::Context& ctx, std::string_view name,
                             std::string_view content) const = 0;
  // Adds to the end of the file (made 0644 when missing) and flushes it to disk.
  virtual base::Status Append(const base::Context& ctx, std::string_view name,
                              std::string_view content) const = 0;
  // Takes the exclusive claim on `name` without waiting; ErrClaimed when another caller holds
  // it. The claim lasts until the Release is called or dropped, or the process ends.
  virtual base::Result<Release> Claim(const base::Context& ctx, std::string_view name) const = 0;
  // Deletes the file; a file already gone counts as removed.
  virtual base::Status Remove(const base::Context& ctx, std::string_view name) const = 0;
};

class DerivedStores {
 public:
  virtual ~DerivedStores() = default;
  // The derived store of the vault's folder.
  virtual base::Result<std::unique_ptr<DerivedStore>> Open(const domain::Vault& vault) const = 0;
};

}  // namespace tarvo::core::port
