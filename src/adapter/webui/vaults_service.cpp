/*
 * Serves the window's vault calls: each handler passes its request to a use case, the folder
 * picker or the session reached through `API`, and copies the result into a protobuf answer.
 * Rename and Open resolve the request's id with Finding; Forget and Erase do so through
 * offTheList, which also turns away the vault on show. Errors of the handlers that add or act on a
 * vault go through refusedByVaults, which uses vaultRefusedBy to recognise expected refusals. List
 * and Choose have no refusals to give and fail the call with a `CodeError`. RegisterVaultsService
 * binds the handlers to their method names.
 */
#include "adapter/webui/vaults_service.hpp"

#include <optional>

#include "adapter/webui/connect/code.hpp"
#include "adapter/webui/methods.hpp"
#include "core/port/trash.hpp"
#include "core/usecase/vault/errors.hpp"
#include "core/usecase/vault/find.hpp"
#include "tarvo/v1/vaults.pb.h"

namespace tarvo::adapter::webui {

namespace {

namespace v1 = ::tarvo::v1;
namespace vault = core::usecase::vault;
using connect::Call;
using connect::Code;
using connect::CodeError;
using core::domain::Vault;

// Tries the rows from top to bottom and returns the first match, so an error that matches two rows
// gets the refusal of the upper one. `nullopt` means the error is not an expected refusal.
std::optional<v1::VaultsRefusal> vaultRefusedBy(const base::Error& err) {
  struct row {
    const base::Error& is;
    v1::VaultsRefusal refusal;
  };
  // The rows hold references to the error objects, not copies. A new refusal needs a row here, or
  // it is treated like an unexpected error.
  static const row rows[] = {
      {vault::ErrUnreadable, v1::VAULTS_REFUSAL_UNREADABLE},
      {vault::ErrCopy, v1::VAULTS_REFUSAL_COPY},
      {vault::ErrOverlaps, v1::VAULTS_REFUSAL_OVERLAPS},
      {vault::ErrNameTaken, v1::VAULTS_REFUSAL_NAME_TAKEN},
      {vault::ErrLastVault, v1::VAULTS_REFUSAL_LAST_VAULT},
      {vault::ErrShowing, v1::VAULTS_REFUSAL_SHOWING},
      {vault::ErrUnknown, v1::VAULTS_REFUSAL_UNKNOWN},
      {core::port::ErrNoTrash, v1::VAULTS_REFUSAL_NO_TRASH},
      {vault::ErrAsking, v1::VAULTS_REFUSAL_ASKING},
  };
  for (const auto& r : rows)
    if (base::Is(err, r.is)) return r.refusal;
  return std::nullopt;
}

// A template because every method has its own answer type. The answer is moved in, so a handler
// must return this result and not touch `r` afterwards.
template <typename Resp>
base::Result<Resp> refusedByVaults(Resp r, const base::Error& err) {
  return RefusedOr(std::move(r), err, vaultRefusedBy);
}

// `missing` comes from the caller, which gets it from the Listing use case.
v1::Known knownOf(const Vault& v, bool missing) {
  v1::Known k;
  k.set_id(v.ID);
  k.set_name(v.Name);
  k.set_path(v.Path);
  k.set_missing(missing);
  return k;
}

// The listed vault `id` names, unless it is the one shown.
base::Result<Vault> offTheList(API& api, std::string_view id) {
  auto found = api.Cases.Finding.Execute(id);
  if (!found) return base::Fail(found.error());
  // The order matters: an id that cannot be found fails with Finding's own error before the
  // comparison with the shown vault is made.
  if (auto shown = vault::NotShown(*found, api.Session.Showing().ID); !shown)
    return base::Fail(shown.error());
  return found;
}

base::Result<v1::VaultsServiceListResponse> onList(API& api, const Call&,
                                                   const v1::VaultsServiceListRequest&) {
  // Read once and copied, so the listing and the `showing` field agree even if another thread
  // opens a different vault meanwhile.
  const std::string shown = api.Session.Showing().ID;
  auto all = api.Cases.Listing.Execute(shown);
  if (!all) return base::Fail(CodeError(Code::kInternal, all.error()));
  v1::VaultsServiceListResponse r;
  for (const auto& l : *all) *r.add_vaults() = knownOf(l.Vault, l.Missing);
  r.set_showing(shown);
  return r;
}

base::Result<v1::VaultsServiceChooseResponse> onChoose(API& api, const Call& call,
                                                       const v1::VaultsServiceChooseRequest& req) {
  auto chosen = api.Choosing.Choose(call.ctx, req.title(), req.starting_at());
  // ErrNoFolderPicker becomes unimplemented, while ErrChoosing and ErrNoPicker become unavailable,
  // the code that tells a client a later try may succeed. Anything else is internal.
  if (!chosen) {
    const auto& err = chosen.error();
    if (base::Is(err, core::port::ErrNoFolderPicker))
      return base::Fail(CodeError(Code::kUnimplemented, err));
    if (base::Is(err, core::port::ErrChoosing) || base::Is(err, core::port::ErrNoPicker))
      return base::Fail(CodeError(Code::kUnavailable, err));
    return base::Fail(CodeError(Code::kInternal, err));
  }
  v1::VaultsServiceChooseResponse r;
  r.set_path(chosen->path);
  // Passed on beside the path, so the client need not guess from the path whether a folder was
  // chosen.
  r.set_chose(chosen->chose);
  return r;
}

base::Result<v1::VaultsServiceAddResponse> onAdd(API& api, const Call&,
                                                 const v1::VaultsServiceAddRequest& req) {
  v1::VaultsServiceAddResponse r;
  auto added = api.Cases.Adding.Execute(req.path(), req.name());
  if (!added) return refusedByVaults(std::move(r), added.error());
  *r.mutable_vault() = knownOf(*added, api.Cases.Listing.Missing(*added));
  return r;
}

// Looks the vault up with Finding and not offTheList, so being on show does not by itself stop a
// rename. The answer is built from the vault Renaming returns, not from the one found before.
base::Result<v1::VaultsServiceRenameResponse> onRenameVault(API& api, const Call& call,
                                                       const v1::VaultsServiceRenameRequest& req) {
  v1::VaultsServiceRenameResponse r;
  auto found = api.Cases.Finding.Execute(req.id());
  if (!found) return refusedByVaults(std::move(r), found.error());
  auto renamed = api.Cases.Renaming.Execute(call.ctx, *found, req.name());
  if (!renamed) return refusedByVaults(std::move(r), renamed.error());
  *r.mutable_vault() = knownOf(*renamed, api.Cases.Listing.Missing(*renamed));
  return r;
}

base::Result<v1::VaultsServiceForgetResponse> onForget(API& api, const Call& call,
                                                       const v1::VaultsServiceForgetRequest& req) {
  v1::VaultsServiceForgetResponse r;
  auto found = offTheList(api, req.id());
  if (!found) return refusedByVaults(std::move(r), found.error());
  // The answer has nothing to fill in on success; reaching the plain return is what reports it.
  if (auto forgot = api.Cases.Forgetting.Execute(call.ctx, *found); !forgot)
    return refusedByVaults(std::move(r), forgot.error());
  return r;
}

// Takes the same steps as onForget, including the check against the shown vault, and differs in
// the use case it runs.
base::Result<v1::VaultsServiceEraseResponse> onErase(API& api, const Call& call,
                                                     const v1::VaultsServiceEraseRequest& req) {
  v1::VaultsServiceEraseResponse r;
  auto found = offTheList(api, req.id());
  if (!found) return refusedByVaults(std::move(r), found.error());
  if (auto erased = api.Cases.Erasing.Execute(call.ctx, *found); !erased)
    return refusedByVaults(std::move(r), erased.error());
  return r;
}

base::Result<v1::VaultsServiceOpenResponse> onOpen(API& api, const Call& call,
                                                   const v1::VaultsServiceOpenRequest& req) {
  v1::VaultsServiceOpenResponse r;
  auto found = api.Cases.Finding.Execute(req.id());
  if (!found) return refusedByVaults(std::move(r), found.error());
  auto shown = api.Session.Show(call.ctx, *found);
  if (shown) return r;
  // ErrGoing and ErrSettling have no row in vaultRefusedBy. They are picked out before the refusal
  // mapping so that the call itself fails as unavailable.
  if (base::Is(shown.error(), vault::ErrGoing) || base::Is(shown.error(), vault::ErrSettling))
    return base::Fail(CodeError(Code::kUnavailable, shown.error()));
  return refusedByVaults(std::move(r), shown.error());
}

}  // namespace

base::Status RegisterVaultsService(connect::Service& service, API& api) {
  // The names are what callers address, so renaming a handler function is free but changing a
  // string breaks clients.
  static const Method rows[] = {
      Unary("List", &onList),     Unary("Choose", &onChoose), Unary("Add", &onAdd),
      Unary("Rename", &onRenameVault), Unary("Forget", &onForget), Unary("Erase", &onErase),
      Unary("Open", &onOpen),
  };
  return Register(service, api, rows);
}

}  // namespace tarvo::adapter::webui
