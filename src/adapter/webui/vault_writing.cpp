// The writing methods of the vault service: saving the body being edited, creating a note with
// links, adding one link, renaming and removing. Every write passes the write gate, so that
// none begins once the window is closing or switching vaults; expected refusals of the note use
// cases become `refusal`, a note changed on disk since it was read becomes `changed`.
#include <fmt/format.h>

#include <optional>

#include "adapter/webui/vault_messages.hpp"
#include "core/domain/names.hpp"
#include "core/port/vault_folder.hpp"
#include "core/usecase/note/errors.hpp"
#include "core/usecase/note/links.hpp"
#include "core/usecase/note/moving.hpp"

namespace tarvo::adapter::webui {

namespace v1 = ::tarvo::v1;
namespace note = core::usecase::note;
namespace domain = core::domain;
using connect::Call;
using connect::Code;
using connect::CodeError;

namespace {

// The refusal a failure of a note use case amounts to, if any.
std::optional<v1::Refusal> refusedBy(const base::Error& err) {
  struct row {
    const base::Error& is;
    v1::Refusal refusal;
  };
  static const row rows[] = {
      {note::ErrNoNote, v1::REFUSAL_MISSING},
      {note::ErrTooLarge, v1::REFUSAL_TOO_LARGE},
      {note::ErrUnnameable, v1::REFUSAL_UNNAMEABLE},
      {note::ErrNotAHeading, v1::REFUSAL_UNNAMEABLE},
      {note::ErrUnreadable, v1::REFUSAL_UNREADABLE},
      {note::ErrInline, v1::REFUSAL_UNREADABLE},
      {note::ErrUnterminated, v1::REFUSAL_UNREADABLE},
      {note::ErrBodyRefused, v1::REFUSAL_BODY_REFUSED},
      {core::port::ErrNotANote, v1::REFUSAL_NOT_A_NOTE},
      // A path outside the vault, or inside the application's own folder, names no note the
      // vault holds.
      {core::port::ErrOutside, v1::REFUSAL_NOT_A_NOTE},
      {core::port::ErrOccupied, v1::REFUSAL_OCCUPIED},
      {core::port::ErrNameTooLong, v1::REFUSAL_UNNAMEABLE},
  };
  for (const auto& r : rows)
    if (base::Is(err, r.is)) return r.refusal;
  return std::nullopt;
}

// A link the person asked for that cannot be written as asked: an answer of its own.
bool misdirected(const base::Error& err) {
  return base::Is(err, note::ErrSelfLink) || base::Is(err, note::ErrParentCycle);
}

// Holds the write gate for one call.
class gated {
 public:
  explicit gated(API& api) : in_(api.Live.Writing) {}
  // The gate's refusal when it is sealed.
  base::Status open() const {
    if (in_) return base::Ok();
    return base::Fail(CodeError(Code::kUnavailable, live::errClosing));
  }

 private:
  live::InFlight in_;
};

// The domain link a new link of the interface asks for.
base::Result<domain::Link> writes(const base::Context& ctx, API& api, const domain::Vault& vault,
                                  const v1::NewLink& link) {
  domain::LinkRole role;
  switch (link.seat()) {
    case v1::SEAT_PARENT:
      role = domain::RoleParent;
      break;
    case v1::SEAT_CHILD:
      role = domain::RoleChild;
      break;
    case v1::SEAT_JUMP:
      role = domain::RoleJump;
      break;
    default:
      return base::Failf("no link seats a note as {}", v1::Seat_Name(link.seat()));
  }
  if (link.to().empty()) return base::Failf("a link needs a note to go to");
  auto addressed = api.Cases.Questions.Addressed(ctx, vault, link.to());
  if (!addressed) return base::Fail(addressed.error());
  return domain::Link{.Target = *addressed, .Role = role, .Label = link.label()};
}

// Fails with the answer for a failure that is neither a refusal nor a change on disk.
template <typename Resp>
base::Result<Resp> refusedOr(Resp r, const base::Error& err) {
  return RefusedOr(std::move(r), err, refusedBy);
}

base::Result<v1::WriteResponse> onWrite(API& api, const Call& call, const v1::WriteRequest& req) {
  gated gate(api);
  if (auto open = gate.open(); !open) return base::Fail(open.error());
  std::optional<note::Seen> seen;
  if (req.has_seen()) {
    const auto& at = req.seen().at();
    seen = note::Seen{req.seen().prose(),
                      domain::FileRef{.Path = at.path(), .Size = at.size(), .MTime = at.mtime()}};
  }
  auto saved = api.Cases.Write.Save(call.ctx, api.Session.Showing(), req.path(), req.body(), seen);
  v1::WriteResponse r;
  if (!saved.Status && !saved.Landed()) {
    if (base::Is(saved.Status.error(), core::port::ErrChanged)) {
      r.set_changed(true);
      return r;
    }
    return refusedOr(std::move(r), saved.Status.error());
  }
  // Written: a failure to refresh the index afterwards is caught up by the follower.
  api.Session.Wrote();
  v1::Fingerprint at;
  if (Fill(at, saved.Result)) *r.mutable_at() = at;
  return r;
}

base::Result<v1::CreateResponse> onCreate(API& api, const Call& call,
                                          const v1::CreateRequest& req) {
  const auto vault = api.Session.Showing();
  note::NewNote made{.Title = req.title(), .Folder = req.folder()};
  for (const auto& l : req.links()) {
    auto link = writes(call.ctx, api, vault, l);
    if (!link) return base::Fail(CodeError(Code::kInvalidArgument, link.error()));
    made.Links.push_back(std::move(*link));
  }
  gated gate(api);
  if (auto open = gate.open(); !open) return base::Fail(open.error());
  auto created = api.Cases.Create.Execute(call.ctx, vault, made);
  v1::CreateResponse r;
  if (created.Landed()) {
    r.set_path(created.Result.Path);
    return r;
  }
  if (created.Status) return r;
  if (misdirected(created.Status.error()))
    return base::Fail(CodeError(Code::kInvalidArgument, created.Status.error()));
  return refusedOr(std::move(r), created.Status.error());
}

base::Result<v1::JoinResponse> onJoin(API& api, const Call& call, const v1::JoinRequest& req) {
  const auto vault = api.Session.Showing();
  auto link = writes(call.ctx, api, vault, req.link());
  if (!link) return base::Fail(CodeError(Code::kInvalidArgument, link.error()));
  gated gate(api);
  if (auto open = gate.open(); !open) return base::Fail(open.error());
  auto added = api.Cases.Linking.Add(call.ctx, vault, req.path(), {*link});
  v1::JoinResponse r;
  if (added) return r;
  if (base::Is(added.error(), core::port::ErrChanged)) {
    r.set_changed(true);
    return r;
  }
  if (misdirected(added.error()))
    return base::Fail(CodeError(Code::kInvalidArgument, added.error()));
  return refusedOr(std::move(r), added.error());
}

base::Result<v1::RenameResponse> onRename(API& api, const Call& call,
                                          const v1::RenameRequest& req) {
  gated gate(api);
  if (auto open = gate.open(); !open) return base::Fail(open.error());
  auto renamed = api.Cases.Rename.Execute(call.ctx, api.Session.Showing(), req.path(), req.title());
  v1::RenameResponse r;
  const auto& got = renamed.Result;
  r.set_path(got.Path);
  r.set_title(got.Title);
  if (got.By == note::ByFrontmatter)
    r.set_by(v1::NAMING_FRONTMATTER);
  else if (got.By == note::ByHeading)
    r.set_by(v1::NAMING_HEADING);
  else if (got.By == note::ByFilename)
    r.set_by(v1::NAMING_FILENAME);
  if (got.Moved) {
    auto* m = r.mutable_moved();
    m->set_from(got.Moved->From);
    m->set_to(got.Moved->To);
    for (const auto& p : got.Moved->Repaired) m->add_repaired(p);
    for (const auto& t : got.Moved->Retargeted) {
      auto* rt = m->add_retargeted();
      rt->set_in(t.In);
      rt->set_target(t.Target.Written());
      rt->set_now(t.Now);
    }
  }
  if (renamed.Status) return r;
  if (base::Is(renamed.Status.error(), core::port::ErrChanged)) {
    r.set_changed(true);
    return r;
  }
  return refusedOr(std::move(r), renamed.Status.error());
}

base::Result<v1::RemoveResponse> onRemove(API& api, const Call& call,
                                          const v1::RemoveRequest& req) {
  gated gate(api);
  if (auto open = gate.open(); !open) return base::Fail(open.error());
  const auto vault = api.Session.Showing();
  auto removed = req.destroy() ? api.Cases.Remove.Destroy(call.ctx, vault, req.path())
                               : api.Cases.Remove.Execute(call.ctx, vault, req.path());
  v1::RemoveResponse r;
  // Gone from the vault: a failure to refresh the index afterwards is caught up by the
  // follower, and the page must learn where the note went.
  if (!removed.Landed()) return refusedOr(std::move(r), removed.Status.error());
  r.set_trashed(removed.Result.Trashed);
  for (const auto& d : removed.Result.Dangling) r.add_dangling(d);
  return r;
}

}  // namespace

std::span<const Method> WritingMethods() {
  static const Method rows[] = {
      Unary("Write", &onWrite),   Unary("Create", &onCreate), Unary("Join", &onJoin),
      Unary("Rename", &onRename), Unary("Remove", &onRemove),
  };
  return rows;
}

}  // namespace tarvo::adapter::webui
