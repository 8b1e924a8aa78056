// Reading a vault folder: which files are its notes and books (the walk), the bytes of a file,
// and a file's fingerprint. Every path given or returned is relative to the vault folder.
//
// A VaultReader is immutable once opened and every operation is safe from several threads. It
// holds no open files, so it is cheap to open one per use.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "adapter/filesystem/options.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "core/port/vault_folder.hpp"

namespace tarvo::adapter::filesystem {

namespace detail {
class Folder;
}

class VaultReader : public core::port::VaultReader {
 public:
  const std::string& Root() const override;

  // Every note and book below the root, folder by folder with the entries of each folder in
  // byte order. Folders named like the application's folder and folders the patterns leave
  // alone are skipped whole; links to folders are not followed; a link to a file inside the
  // vault is reported with the linked file's fingerprint, other links are skipped. Files and
  // folders that vanish during the walk are skipped; any other error, cancellation or an
  // error of `fn` ends the walk and is returned.
  base::Status Walk(const base::Context& ctx, const core::port::WalkFunc& fn) const override;

  // The whole file. The vault need not hold it (documents of any ending are read this way),
  // but it must lie inside the vault, outside the application's folder, and be a regular file.
  // One larger than `most` is refused (base::ErrTooLarge) before it is read.
  base::Result<std::string> Read(const base::Context& ctx, std::string_view path,
                                 std::size_t most = core::port::kMaxReadBytes) const override;

  // The fingerprint of a note or book the vault holds (links followed), with the path as given.
  // A path outside the vault, or where nothing is, gives the platform's not-found error;
  // anything else the vault does not hold gives ErrNotANote.
  base::Result<domain::FileRef> Stat(const base::Context& ctx,
                                     std::string_view path) const override;

  explicit VaultReader(std::shared_ptr<const detail::Folder> folder);

 private:
  std::shared_ptr<const detail::Folder> folder_;
};

// Opens a reader on the folder `root` (made absolute; it must exist and be a folder, else the
// system's error or "<root> is not a directory").
base::Result<VaultReader> Open(std::string_view root, const Options& options);

// The reader port: opens readers on the vaults it is given.
class Readers : public core::port::VaultReaders {
 public:
  explicit Readers(Options options) : opts_(std::move(options)) {}
  base::Result<std::unique_ptr<core::port::VaultReader>> Open(
      const domain::Vault& vault) const override;

 private:
  Options opts_;
};

}  // namespace tarvo::adapter::filesystem
