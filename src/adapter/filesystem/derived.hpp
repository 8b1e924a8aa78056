// The derived store of a vault folder: files below one area folder inside the vault's
// application folder (<vault>/.tarvo/ocr/...), written atomically or appended with a flush, and
// exclusive claims on names that hold between processes (advisory locks on "<name>.claim").
//
// A name must be relative, stay inside after cleaning, and lie in the area ("ocr/x.txt"); its
// real form (symbolic links resolved) must stay inside the vault, which is decided at the moment
// of use: every name is reached by descriptors from the vault's root, so a folder swapped for a
// link meanwhile cannot lead out, and an application folder that is a link leading out is
// refused (ErrAppFolderOutside). A name that breaks the
// naming rules is refused with ErrOutside before the disk is touched.
//
// Derived and DerivedStores are immutable once made and every operation is safe from several
// threads. The store holds nothing open; a claim holds one descriptor until it is released.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "adapter/filesystem/beneath.hpp"
#include "adapter/filesystem/options.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "core/port/derived_store.hpp"

namespace tarvo::adapter::filesystem {

// The area used when none is given: recognised readings of scanned documents.
inline constexpr std::string_view kDerivedArea = "ocr";

class Derived : public core::port::DerivedStore {
 public:
  const std::string& Area() const override { return area_; }
  // The absolute path of the application folder the store lies in.
  const std::string& Root() const { return root_; }

  base::Result<std::string> Read(const base::Context& ctx, std::string_view name) const override;
  base::Status Write(const base::Context& ctx, std::string_view name,
                     std::string_view content) const override;
  base::Status Append(const base::Context& ctx, std::string_view name,
                      std::string_view content) const override;
  // Locks "<name>.claim" (made 0644 beside the name, and left on disk) with an exclusive
  // advisory lock, without waiting: "<claim file's full path>: the name is claimed by another
  // caller" (ErrClaimed) when another holder, in this or another process, has it. Each claim
  // opens its own descriptor (not inherited by programs this process starts), so claims also
  // exclude each other within the process.
  base::Result<core::port::Release> Claim(const base::Context& ctx,
                                          std::string_view name) const override;
  base::Status Remove(const base::Context& ctx, std::string_view name) const override;

  Derived(std::string root, std::string area, std::string vault, std::string service_dir)
      : root_(std::move(root)),
        area_(std::move(area)),
        vault_(std::move(vault)),
        service_dir_(std::move(service_dir)) {}

 private:
  // A name cleaned, after the naming rules.
  base::Result<std::string> Named(std::string_view name) const;
  base::Error Refused(std::string_view name) const;
  // The folder and name of a cleaned name, reached below the application folder by descriptors
  // (which is made first when `how.make`).
  base::Result<detail::Place> Reached(std::string_view cleaned, detail::Reach how,
                                      std::string_view what, std::string_view name) const;

  std::string root_;  // <vault>/<ServiceDir>, absolute
  std::string area_;
  std::string vault_;  // the vault's folder, absolute
  std::string service_dir_;
};

// Opens the store of the vault folder `vault_root` (made absolute; it must exist and be a
// folder). `area` must be one folder name ("%q is not one folder" otherwise); empty means "ocr".
base::Result<Derived> OpenDerived(std::string_view vault_root, const Options& options,
                                  std::string_view area);

// The store port: opens the derived store of the vaults it is given, all in one area.
class DerivedStores : public core::port::DerivedStores {
 public:
  DerivedStores(Options options, std::string area)
      : opts_(std::move(options)), area_(std::move(area)) {}
  base::Result<std::unique_ptr<core::port::DerivedStore>> Open(
      const domain::Vault& vault) const override;

 private:
  Options opts_;
  std::string area_;
};

}  // namespace tarvo::adapter::filesystem
