// The reading methods of the vault service: a note's neighbourhood, the palette's names, and a
// note read for editing. Each works on the vault shown when the call began.
#include <algorithm>
#include <set>

#include "adapter/webui/excerpt.hpp"
#include "adapter/webui/vault_messages.hpp"
#include "base/utf.hpp"
#include "core/usecase/note/notes.hpp"
#include "core/usecase/search/search.hpp"

namespace tarvo::adapter::webui {

namespace v1 = ::tarvo::v1;
using connect::Call;
using connect::Code;
using connect::CodeError;
namespace note = core::usecase::note;
namespace search = core::usecase::search;

namespace {

// The limits of a names question: 0 or less asks for 20, more than 200 for 200.
int Clamped(int limit) {
  // Search uses the same bounds, so -1 gives 20, 50 stays 50 and 1000 becomes 200.
  if (limit <= 0) return 20;
  return std::min(limit, 200);
}

// Only `Ok` and values outside the enum reach the unspecified refusal, so a new outcome needs a
// case of its own here or the page is told of no particular reason.
v1::Refusal RefusalOf(note::Found found) {
  switch (found) {
    case note::Found::Missing:
      return v1::REFUSAL_MISSING;
    case note::Found::NotANote:
      return v1::REFUSAL_NOT_A_NOTE;
    case note::Found::NotText:
      return v1::REFUSAL_NOT_TEXT;
    case note::Found::TooLarge:
      return v1::REFUSAL_TOO_LARGE;
    case note::Found::Unreadable:
      return v1::REFUSAL_UNREADABLE;
    case note::Found::Ok:
      break;
  }
  return v1::REFUSAL_UNSPECIFIED;
}

}  // namespace

void Fill(v1::Note& into, const core::domain::NoteRef& ref) {
  into.set_path(ref.Path);
  into.set_title(ref.Title);
  into.set_identifier(ref.ID);
}

bool Fill(v1::Fingerprint& into, const core::domain::FileRef& ref) {
  // All three fields must be blank to count as none: an empty file with a path still has a
  // fingerprint.
  if (ref.Path.empty() && ref.Size == 0 && ref.MTime == 0) return false;
  into.set_path(ref.Path);
  into.set_size(ref.Size);
  into.set_mtime(ref.MTime);
  return true;
}

v1::Seat SeatOf(const core::domain::Seat& seat) {
  if (seat == core::domain::SeatParent) return v1::SEAT_PARENT;
  if (seat == core::domain::SeatChild) return v1::SEAT_CHILD;
  if (seat == core::domain::SeatJump) return v1::SEAT_JUMP;
  if (seat == core::domain::SeatSibling) return v1::SEAT_SIBLING;
  // A seat the message has no value for goes out as unspecified.
  return v1::SEAT_UNSPECIFIED;
}

base::Error Internal(const base::Error& err) {
  return CodeError(Code::kInternal, err);
}

namespace {

base::Result<v1::NeighbourhoodResponse> onNeighbourhood(API& api, const Call& call,
                                                        const v1::NeighbourhoodRequest& req) {
  auto found = api.Cases.Neighbourhood.Execute(call.ctx, api.Session.Showing(), req.path());
  if (!found) return base::Fail(Internal(found.error()));
  v1::NeighbourhoodResponse r;
  // The note asked about goes in `focus`; its neighbours follow in the order the use case gave
  // them.
  Fill(*r.mutable_focus(), found->Focus);
  for (const auto& s : found->Related) {
    auto* m = r.add_related();
    Fill(*m->mutable_note(), s.Ref);
    m->set_seat(SeatOf(s.Seat));
    m->set_label(s.Label);
    m->set_through(s.Through);
  }
  return r;
}

base::Result<v1::NamesResponse> onNames(API& api, const Call& call, const v1::NamesRequest& req) {
  auto found =
      api.Cases.Questions.Names(call.ctx, api.Session.Showing(), req.query(), Clamped(req.limit()));
  if (!found) return base::Fail(Internal(found.error()));
  v1::NamesResponse r;
  for (const auto& n : *found) {
    auto* m = r.add_found();
    m->mutable_note()->set_path(n.Path);
    m->mutable_note()->set_title(n.Title);
    // The heading is left unset for a match without one, so the page can tell the two apart by the
    // field's presence; the line means something only together with a heading.
    if (!n.Heading.empty()) {
      m->mutable_heading()->set_text(n.Heading);
      m->mutable_heading()->set_line(static_cast<int32_t>(n.Line));
    }
    for (const auto& s : n.At) {
      auto* span = m->add_at();
      span->set_from(static_cast<int32_t>(s.From));
      span->set_to(static_cast<int32_t>(s.To));
    }
  }
  return r;
}

// A note that cannot be edited is still a successful call: the reason travels in `refusal`, and
// only a failure of the use case itself becomes an "internal" error.
base::Result<v1::ReadResponse> onRead(API& api, const Call& call, const v1::ReadRequest& req) {
  auto contents = api.Cases.Read.Execute(call.ctx, api.Session.Showing(), req.path());
  if (!contents) return base::Fail(Internal(contents.error()));
  v1::ReadResponse r;
  r.set_body(contents->Body);
  if (contents->Outcome != note::Found::Ok) {
    r.set_refusal(RefusalOf(contents->Outcome));
  } else {
    // The fingerprint goes out only with a note that was read, and only if it has content, so an
    // absent `at` means there is none to compare with later.
    v1::Fingerprint at;
    if (Fill(at, contents->Ref)) *r.mutable_at() = at;
  }
  return r;
}

search::Way WayOf(v1::Way way) {
  switch (way) {
    case v1::WAY_WORDS:
      return search::Way::Words;
    case v1::WAY_MEANING:
      return search::Way::Meaning;
    case v1::WAY_NAMES:
      return search::Way::Names;
    // Ways without a counterpart, including none given, are left to the search use case as
    // unspecified.
    default:
      return search::Way::Unspecified;
  }
}

// Runs in two steps: find the passages, then look up the notes they come from with one question,
// so that each result can carry its note. The results keep the order of the search.
base::Result<v1::SearchResponse> onSearch(API& api, const Call& call,
                                          const v1::SearchRequest& req) {
  v1::SearchResponse r;
  // A query of nothing but white space answers an empty list without running a search.
  if (base::TrimSpace(req.query()).empty()) return r;
  // Kept in a local so that the search and the note lookup ask the same vault, even if another one
  // is shown in between.
  const core::domain::Vault vault = api.Session.Showing();
  auto found = api.Cases.Find.Execute(call.ctx, vault, req.query(),
                                      search::Typing(WayOf(req.way()), Clamped(req.limit())));
  if (!found) return base::Fail(Internal(found.error()));

  std::vector<std::string> paths;
  std::set<std::string> seen;
  // Several passages may share a source, and each path is asked for once, in order of first
  // appearance: sources a, b, a give the paths a, b.
  for (const auto& p : *found)
    if (seen.insert(p.Source).second) paths.push_back(p.Source);
  auto notes = api.Cases.Questions.Notes(call.ctx, vault, paths);
  if (!notes) return base::Fail(Internal(notes.error()));

  for (const auto& p : *found) {
    auto* m = r.add_found();
    m->set_path(p.Source);
    // A source without a note in the lookup still gives a result; its `path` is set and its `note`
    // stays unset.
    if (auto it = notes->find(p.Source); it != notes->end()) Fill(*m->mutable_note(), it->second);
    // The spans in `excerpt.At` go with the excerpt's text sent beside them, whereas `start` and
    // `length` below are taken from the passage itself.
    const Excerpt excerpt = ExcerptOf(p.Text, p.HitAt, req.query());
    m->set_text(excerpt.Text);
    for (const auto& s : excerpt.At) {
      auto* span = m->add_at();
      span->set_from(static_cast<int32_t>(s.From));
      span->set_to(static_cast<int32_t>(s.To));
    }
    m->set_location(p.Location);
    m->set_start(static_cast<int32_t>(p.Start));
    m->set_length(static_cast<int32_t>(p.Length));
  }
  return r;
}

}  // namespace

std::span<const Method> ReadingMethods() {
  // The rows must be static because the returned span only points at them.
  static const Method rows[] = {
      Unary("Neighbourhood", &onNeighbourhood),
      Unary("Names", &onNames),
      Unary("Read", &onRead),
      Unary("Search", &onSearch),
  };
  return rows;
}

}  // namespace tarvo::adapter::webui
