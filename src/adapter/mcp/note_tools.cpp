// The tools on notes: search, look up, read, the neighbourhood, create, write, edit, rename,
// move and remove. Each checks the size of what it is asked before anything is read or
// written, calls one use case on the vault the endpoint serves, and turns the result into its
// answer. Batch tools report a failure per item and go on; a context that ends between two
// items ends the call with the context's error, and what was done stays done.
#include <fmt/format.h>

#include <string>
#include <vector>

#include "adapter/mcp/note_records.hpp"
#include "adapter/mcp/note_texts.hpp"
#include "adapter/mcp/records.hpp"
#include "adapter/mcp/tools.hpp"
#include "base/quote.hpp"
#include "core/usecase/note/errors.hpp"

namespace tarvo::adapter::mcp {

namespace {

namespace domain = core::domain;
namespace note = core::usecase::note;
using base::Context;
using base::Result;

// These limits are inclusive, since each check refuses only what is greater: 100 passages pass and
// 101 are refused. This one is a signed int so that a negative limit compares as negative; against
// a std::size_t it would turn into a huge number and be refused with the wrong message.
constexpr int kMostPassages = 100;
constexpr std::size_t kMostLookedUp = 50;
constexpr std::size_t kMostRead = 10;
constexpr std::size_t kMostMoved = 50;
constexpr std::size_t kMostRemoved = 50;

// Every entry must be a sort of file the vault holds.
Result<std::vector<domain::SourceKind>> sorts(const std::vector<std::string>& kinds) {
  // The first unknown entry fails the whole list, so a search does not run with part of its kinds
  // silently dropped. An empty list gives an empty list, and repeats are kept in the order given.
  std::vector<domain::SourceKind> out;
  for (const auto& k : kinds) {
    if (k != domain::KindNote.value && k != domain::KindBook.value)
      return base::Fail(fmt::format("{} is not a sort of file this vault holds: try {} or {}",
                                    base::Quote(k), base::Quote("note"), base::Quote("book")));
    out.emplace_back(k);
  }
  return out;
}

// Why a note could not be read, in words.
std::string why(const note::Contents& c) {
  // noteRead asks this only for outcomes other than Ok and Missing, which it files in lists of
  // their own.
  switch (c.Outcome) {
    case note::Found::TooLarge:
      return fmt::format("it is {} bytes, larger than the {} this reads; open the file instead",
                         c.Ref.Size, note::kMaxNoteBytes);
    case note::Found::NotANote:
      return "this is not a note the vault holds";
    case note::Found::Unreadable:
      return "the frontmatter of this note cannot be read, so it can be neither read nor written "
             "from here";
    case note::Found::NotText:
      return "this file is not text: some of it is not valid UTF-8, so open it as a file";
    // A value added to Found compiles without a case here and is answered with the bare word from
    // note::Word, so it needs a case above if the client should be told what to do next.
    default:
      return std::string(note::Word(c.Outcome));
  }
}

// noteRename and noteMove both convert through here, so the two tools describe a move in the same
// terms. Each link's target is split into its scheme and its value.
MovedOut MovedOf(const note::Moved& m) {
  MovedOut out{.From = m.From, .To = m.To, .Landed = m.Landed, .Repaired = m.Repaired};
  for (const auto& r : m.Retargeted)
    out.Retargeted.push_back({r.In, {r.Target.Scheme, r.Target.Value}, r.Now});
  return out;
}

Result<NoteSearchOut> noteSearch(const Core& core, const Context& ctx, const NoteSearchIn& in) {
  // Both ends of the range are checked before the cast to int below, so the value cast lies
  // between 0 and 100 and cannot overflow. A limit of 0 is passed on as it stands.
  if (in.limit > kMostPassages)
    return base::Failf("ask for at most {} passages at a time", kMostPassages);
  if (in.limit < 0) return base::Fail("ask for a number of passages that is not negative");
  auto of = sorts(in.kinds);
  if (!of) return base::Fail(of.error());
  // The use case is copied so that setting Trouble affects this call alone; setting it on
  // core.Cases->Find would carry it into other searches.
  core::usecase::search::Search search = core.Cases->Find;
  if (core.WordsAlone) search.Trouble = core.WordsAlone;
  auto found = search.Execute(ctx, core.Showing().Vault, in.query,
                              {.Limit = static_cast<int>(in.limit), .Each = 3, .Of = *of});
  if (!found) return base::Fail(found.error());
  NoteSearchOut out;
  for (const auto& p : *found)
    out.matches.push_back({p.Source, p.Location, p.Text, p.Start, p.Length});
  return out;
}

Result<NoteGetOut> noteGet(const Core& core, const Context& ctx, const LookUpIn& in) {
  if (in.paths.size() > kMostLookedUp)
    return base::Failf("ask about at most {} notes at a time", kMostLookedUp);
  auto found = core.Cases->Questions.Notes(ctx, core.Showing().Vault, in.paths);
  if (!found) return base::Fail(found.error());
  NoteGetOut out;
  // The loop follows the request rather than the map, so the answer keeps the order asked and
  // repeats a path asked twice: for a, b, a with b unknown, notes holds a twice and missing holds
  // b.
  for (const auto& p : in.paths) {
    auto it = found->find(p);
    if (it == found->end())
      out.missing.push_back(p);
    else
      out.notes.push_back(NoteOf(it->second));
  }
  return out;
}

Result<NoteReadOut> noteRead(const Core& core, const Context& ctx, const PathsIn& in) {
  if (in.paths.size() > kMostRead) return base::Failf("read at most {} notes at a time", kMostRead);
  NoteReadOut out;
  // The vault is taken once, before the loop, so every path of one call is read from the same
  // vault.
  const domain::Vault v = core.Showing().Vault;
  for (const auto& p : in.paths) {
    if (auto err = ctx.Err(); !err) return base::Fail(err.error());
    auto c = core.Cases->Read.Execute(ctx, v, p);
    // A failed Execute ends the whole call and drops the notes collected so far. Only what comes
    // back as an Outcome is sorted per item into notes, missing or refused.
    if (!c) return base::Fail(c.error());
    // Body and fingerprint come from the same Contents, so the fingerprint belongs to the text
    // handed out. The client gives it back to noteWrite.
    if (c->Outcome == note::Found::Ok)
      out.notes.push_back({p, c->Body, fingerprintOf(c->Ref)});
    else if (c->Outcome == note::Found::Missing)
      out.missing.push_back(p);
    else
      out.refused.push_back({p, why(*c)});
  }
  return out;
}

Result<NoteNeighbourhoodOut> noteNeighbourhood(const Core& core, const Context& ctx,
                                               const PathIn& in) {
  auto n = core.Cases->Neighbourhood.Execute(ctx, core.Showing().Vault, in.path);
  if (!n) return base::Fail(n.error());
  NoteNeighbourhoodOut out{.focus = NoteOf(n->Focus), .related = {}};
  for (const auto& s : n->Related)
    out.related.push_back({NoteOf(s.Ref), s.Seat.value, s.Label, s.Through});
  return out;
}

Result<NoteCreateOut> noteCreate(const Core& core, const Context& ctx, const NoteCreateIn& in) {
  // The body and all the text of the links share one limit. A body of 1048570 bytes with a link
  // whose target takes 4 bytes and whose role takes 3 weighs 1048577, one more than kMostBytes,
  // and is refused before anything is created.
  std::size_t weight = in.body.size();
  for (const auto& l : in.links) weight += Weight(l);
  if (weight > kMostBytes)
    return base::Failf("a call writing {} bytes is more than this carries at once, which is {}",
                       weight, kMostBytes);
  note::NewNote n{.Title = in.title, .Body = in.body, .Folder = in.folder, .Links = {}};
  for (const auto& l : in.links) n.Links.push_back(written(l));
  auto made = core.Cases->Create.Execute(ctx, core.Showing().Vault, n);
  // A note whose file was made stays named, also when a later step failed: creating it again
  // would make a second one.
  NoteCreateOut out{.Path = made.Result.Path,
                    .Identifier = made.Result.Identifier,
                    .Title = made.Result.Title.empty() ? in.title : made.Result.Title,
                    .Shares = made.Result.Shares,
                    .refused = {}};
  // Past the size check this tool always answers with a record, so a failure shows only in refused
  // and not as an error of the call.
  if (!made.Status) out.refused = made.Status.error().Message();
  return out;
}

Result<NoteWriteOut> noteWrite(const Core& core, const Context& ctx, const NoteWriteIn& in) {
  if (in.body.size() > kMostBytes)
    return base::Failf("a body of {} bytes is larger than the {} this writes", in.body.size(),
                       kMostBytes);
  // The fingerprint is parsed before Write is called, so a malformed one changes nothing. The
  // answer carries the fingerprint of the file as written, which lets the client write again
  // without reading first.
  auto at = parseFingerprint(in.fingerprint);
  if (!at) return base::Fail(at.error());
  auto w = core.Cases->Write.Execute(ctx, core.Showing().Vault, in.path, in.body, *at);
  if (!w.Status) return base::Fail(w.Status.error());
  return NoteWriteOut{in.path, fingerprintOf(w.Result)};
}

Result<NoteEditOut> noteEdit(const Core& core, const Context& ctx, const NoteEditIn& in) {
  // No fingerprint is asked for here: the caller names the text that stood and what it becomes.
  // The answer still gives a fingerprint, which a later noteWrite can take.
  auto r = core.Cases->Replace.Execute(ctx, core.Showing().Vault, in.path, in.stood, in.becomes);
  if (!r.Status) return base::Fail(r.Status.error());
  return NoteEditOut{in.path, fingerprintOf(r.Result.At), r.Result.Stood, r.Result.Plainly};
}

Result<NoteRenameOut> noteRename(const Core& core, const Context& ctx, const NoteRenameIn& in) {
  auto r = core.Cases->Rename.Execute(ctx, core.Showing().Vault, in.path, in.title);
  if (!r.Status) return base::Fail(r.Status.error());
  NoteRenameOut out{.Path = r.Result.Path,
                    .Title = r.Result.Title,
                    .By = r.Result.By.value,
                    .Moved = std::nullopt};
  // Moved stays null when the use case reports no move, so a client can tell a rename that left
  // the file in place from one that moved it.
  if (r.Result.Moved) out.Moved = MovedOf(*r.Result.Moved);
  return out;
}

Result<NoteMoveOut> noteMove(const Core& core, const Context& ctx, const NoteMoveIn& in) {
  if (in.paths.size() > kMostMoved)
    return base::Failf("move at most {} notes at a time", kMostMoved);
  NoteMoveOut out;
  const domain::Vault v = core.Showing().Vault;
  for (const auto& p : in.paths) {
    if (auto err = ctx.Err(); !err) return base::Fail(err.error());
    // The destination is worked out for each path from the one folder given, so a batch can gather
    // notes from several places.
    auto m = core.Cases->Move.Execute(ctx, v, p, note::Into(in.folder, p));
    // The result is read before the status is looked at, so an item that failed part way still
    // reports what Landed, Repaired and Retargeted hold.
    MovedOut done = MovedOf(m.Result);
    // When the result names no source, the path as asked stands in, so each outcome can be matched
    // to its request.
    MoveOutcome o{.From = done.From.empty() ? p : done.From,
                  .To = done.To,
                  .Landed = done.Landed,
                  .Repaired = done.Repaired,
                  .Retargeted = done.Retargeted,
                  .refused = {}};
    if (!m.Status) o.refused = m.Status.error().Message();
    out.moved.push_back(std::move(o));
  }
  return out;
}

Result<NoteRemoveOut> noteRemove(const Core& core, const Context& ctx, const NoteRemoveIn& in) {
  if (in.paths.size() > kMostRemoved)
    return base::Failf("remove at most {} notes at a time", kMostRemoved);
  NoteRemoveOut out;
  const domain::Vault v = core.Showing().Vault;
  for (const auto& p : in.paths) {
    if (auto err = ctx.Err(); !err) return base::Fail(err.error());
    // The choice between Destroy and Execute holds for the whole batch, as destroy is one flag of
    // the call. Both give the same kind of result, so what follows need not know which ran.
    auto r =
        in.destroy ? core.Cases->Remove.Destroy(ctx, v, p) : core.Cases->Remove.Execute(ctx, v, p);
    RemoveOutcome o{.Path = r.Result.Path.empty() ? p : r.Result.Path,
                    .Trashed = r.Result.Trashed,
                    .Dangling = r.Result.Dangling,
                    .refused = {}};
    if (!r.Status) o.refused = r.Status.error().Message();
    out.removed.push_back(std::move(o));
  }
  return out;
}

}  // namespace

// The table is built on the first call and lives as long as the program, so the span returned
// stays valid. The handlers above are local to this file: a new one reaches clients only through a
// row here.
std::span<const ToolRow> NoteTools() {
  static const ToolRow rows[] = {
      Offer("note_search", "Search the vault", kNoteSearchAbout, &noteSearch),
      Offer("note_get", "Look up notes", kNoteGetAbout, &noteGet),
      Offer("note_read", "Read notes", kNoteReadAbout, &noteRead),
      Offer("note_neighbourhood", "Show what a note is joined to", kNoteNeighbourhoodAbout,
            &noteNeighbourhood),
      Offer("note_create", "Create a note", kNoteCreateAbout, &noteCreate),
      Offer("note_write", "Write a note", kNoteWriteAbout, &noteWrite),
      Offer("note_edit", "Edit a note", kNoteEditAbout, &noteEdit),
      Offer("note_rename", "Rename a note", kNoteRenameAbout, &noteRename),
      Offer("note_move", "Move a note", kNoteMoveAbout, &noteMove),
      Offer("note_remove", "Remove a note", kNoteRemoveAbout, &noteRemove),
  };
  return rows;
}

}  // namespace tarvo::adapter::mcp
