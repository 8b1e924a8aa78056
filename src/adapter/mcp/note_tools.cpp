// The tools on notes: search, look up, read, the neighbourhood, create, write, edit, rename,
// move and remove. Each checks the size of what it is asked before anything is read or
// written, calls one use case on the vault the endpoint serves, and turns the result into its
// answer. Batch tools report a failure per item and go on; a context that ends between two
// items ends the call with the context's error, and what was done stays done.
#include <fmt/format.h>

#include <map>
#include <string>
#include <vector>

#include "adapter/mcp/core.hpp"
#include "adapter/mcp/records.hpp"
#include "base/quote.hpp"
#include "core/usecase/note/errors.hpp"

namespace tarvo::adapter::mcp {

namespace domain = core::domain;
namespace note = core::usecase::note;
using base::Context;
using base::Result;

constexpr int kMostPassages = 100;
constexpr std::size_t kMostLookedUp = 50;
constexpr std::size_t kMostRead = 10;
constexpr std::size_t kMostMoved = 50;
constexpr std::size_t kMostRemoved = 50;

namespace {

// --- records --------------------------------------------------------------------------------

struct PassageOut {
  std::string source;
  std::string location;
  std::string text;
  int64_t start = 0;
  int64_t length = 0;
};

struct SearchIn {
  std::string query;
  std::vector<std::string> kinds;
  int64_t limit = 0;
};
struct SearchOut {
  std::vector<PassageOut> matches;
};

struct PathsIn {
  std::vector<std::string> paths;
};
struct GetOut {
  std::vector<NoteOut> notes;
  std::vector<std::string> missing;
};

struct ContentsOut {
  std::string path, body, fingerprint;
};
struct RefusalOut {
  std::string path, why;
};
struct ReadOut {
  std::vector<ContentsOut> notes;
  std::vector<std::string> missing;
  std::vector<RefusalOut> refused;
};

struct PathIn {
  std::string path;
};
struct SeatedOut {
  NoteOut note;
  std::string seat, label, through;
};
struct NeighbourhoodOut {
  NoteOut focus;
  std::vector<SeatedOut> related;
};

struct CreateIn {
  std::string title, body, folder;
  std::vector<NewLinkIn> links;
};
struct CreateOut {
  std::string Path, Identifier, Title;
  std::vector<std::string> Shares;
  std::string refused;
};

struct WriteIn {
  std::string path, body, fingerprint;
};
struct WrittenOut {
  std::string path, fingerprint;
};

struct EditIn {
  std::string path, stood, becomes;
};
struct EditOut {
  std::string path, fingerprint, stood;
  bool plainly = false;
};

struct TargetOut {
  std::string Scheme, Value;
};
struct RetargetedOut {
  std::string In;
  TargetOut Target;
  std::string Now;
};
struct MovedOut {
  std::string From, To;
  bool Landed = false;
  std::vector<std::string> Repaired;
  std::vector<RetargetedOut> Retargeted;
};
struct MoveOutcome {
  std::string From, To;
  bool Landed = false;
  std::vector<std::string> Repaired;
  std::vector<RetargetedOut> Retargeted;
  std::string refused;
};

struct RenameIn {
  std::string path, title;
};
struct RenamedOut {
  std::string Path, Title, By;
  std::optional<MovedOut> Moved;
};

struct MoveIn {
  std::vector<std::string> paths;
  std::string folder;
};
struct MoveOut {
  std::vector<MoveOutcome> moved;
};

struct RemoveIn {
  std::vector<std::string> paths;
  bool destroy = false;
};
struct RemoveOutcome {
  std::string Path, Trashed;
  std::vector<std::string> Dangling;
  std::string refused;
};
struct RemoveOut {
  std::vector<RemoveOutcome> removed;
};

}  // namespace

template <>
struct Shape<PassageOut> {
  static auto Fields() {
    return std::tuple(
        Required("source", &PassageOut::source,
                 "the file the text is read from, relative to the vault folder"),
        Optional("location", &PassageOut::location,
                 "where this sits in the source's own numbering — a chapter, a printed page — "
                 "absent when the format offered none"),
        Required("text", &PassageOut::text, "the passage itself"),
        Required("start", &PassageOut::start,
                 "where the passage begins in the source's text, in bytes; hand it to "
                 "source_show to put this place in front of the person"),
        Required("length", &PassageOut::length, "how long the passage is, in bytes"));
  }
};
template <>
struct Shape<SearchIn> {
  static auto Fields() {
    return std::tuple(
        Required("query", &SearchIn::query, "words to look for"),
        Optional("kinds", &SearchIn::kinds,
                 "which sorts of file to look in: note, book. All of them when "
                 "left out"),
        Optional("limit", &SearchIn::limit, "how many passages to return, 20 by default"));
  }
};
template <>
struct Shape<SearchOut> {
  static auto Fields() { return std::tuple(Required("matches", &SearchOut::matches)); }
};
template <>
struct Shape<PathsIn> {
  static auto Fields() { return std::tuple(Required("paths", &PathsIn::paths)); }
};
template <>
struct Shape<GetOut> {
  static auto Fields() {
    return std::tuple(Required("notes", &GetOut::notes), Optional("missing", &GetOut::missing));
  }
};
template <>
struct Shape<ContentsOut> {
  static auto Fields() {
    return std::tuple(
        Required("path", &ContentsOut::path),
        Required("body", &ContentsOut::body,
                 "the prose below the frontmatter, which is what note_write takes"),
        Required("fingerprint", &ContentsOut::fingerprint,
                 "hand this to note_write to refuse a write over an edit you did not see"));
  }
};
template <>
struct Shape<RefusalOut> {
  static auto Fields() {
    return std::tuple(Required("path", &RefusalOut::path),
                      Required("why", &RefusalOut::why, "why this one was not read"));
  }
};
template <>
struct Shape<ReadOut> {
  static auto Fields() {
    return std::tuple(Required("notes", &ReadOut::notes), Optional("missing", &ReadOut::missing),
                      Optional("refused", &ReadOut::refused));
  }
};
template <>
struct Shape<PathIn> {
  static auto Fields() { return std::tuple(Required("path", &PathIn::path)); }
};
template <>
struct Shape<SeatedOut> {
  static auto Fields() {
    return std::tuple(
        Required("note", &SeatedOut::note),
        Required("seat", &SeatedOut::seat, "parent, child, sibling or jump"),
        Optional("label", &SeatedOut::label, "what the person calls this relationship"),
        Optional("through", &SeatedOut::through, "the note they share, when they are siblings"));
  }
};
template <>
struct Shape<NeighbourhoodOut> {
  static auto Fields() {
    return std::tuple(Required("focus", &NeighbourhoodOut::focus),
                      Required("related", &NeighbourhoodOut::related));
  }
};
template <>
struct Shape<CreateIn> {
  static auto Fields() {
    return std::tuple(
        Required("title", &CreateIn::title, "what the note is called"),
        Optional("body", &CreateIn::body, "the markdown to start it with"),
        Optional("folder", &CreateIn::folder,
                 "where to file it, relative to the vault folder; the root by default"),
        Optional("links", &CreateIn::links,
                 "the relationships to write into it, so it arrives already joined"));
  }
};
template <>
struct Shape<CreateOut> {
  static auto Fields() {
    return std::tuple(
        Required("Path", &CreateOut::Path), Required("Identifier", &CreateOut::Identifier),
        Required("Title", &CreateOut::Title), Required("Shares", &CreateOut::Shares),
        Optional("refused", &CreateOut::refused, "why this one was not made, empty when it was"));
  }
};
template <>
struct Shape<WriteIn> {
  static auto Fields() {
    return std::tuple(Required("path", &WriteIn::path, "the note to write"),
                      Required("body", &WriteIn::body, "the markdown to put in it"),
                      Optional("fingerprint", &WriteIn::fingerprint,
                               "what note_read said the note was, to refuse a write over "
                               "somebody else's edit"));
  }
};
template <>
struct Shape<WrittenOut> {
  static auto Fields() {
    return std::tuple(Required("path", &WrittenOut::path),
                      Required("fingerprint", &WrittenOut::fingerprint));
  }
};
template <>
struct Shape<EditIn> {
  static auto Fields() {
    return std::tuple(Required("path", &EditIn::path, "the note to edit"),
                      Required("stood", &EditIn::stood, "the text to replace, as the note has it"),
                      Required("becomes", &EditIn::becomes,
                               "what to put in its place; empty takes the text out"));
  }
};
template <>
struct Shape<EditOut> {
  static auto Fields() {
    return std::tuple(Required("path", &EditOut::path),
                      Required("fingerprint", &EditOut::fingerprint),
                      Required("stood", &EditOut::stood), Optional("plainly", &EditOut::plainly));
  }
};
template <>
struct Shape<TargetOut> {
  static auto Fields() {
    return std::tuple(Required("Scheme", &TargetOut::Scheme), Required("Value", &TargetOut::Value));
  }
};
template <>
struct Shape<RetargetedOut> {
  static auto Fields() {
    return std::tuple(Required("In", &RetargetedOut::In),
                      Required("Target", &RetargetedOut::Target),
                      Required("Now", &RetargetedOut::Now));
  }
};
template <>
struct Shape<MovedOut> {
  static auto Fields() {
    return std::tuple(Required("From", &MovedOut::From), Required("To", &MovedOut::To),
                      Required("Landed", &MovedOut::Landed),
                      Required("Repaired", &MovedOut::Repaired),
                      Required("Retargeted", &MovedOut::Retargeted));
  }
};
template <>
struct Shape<MoveOutcome> {
  static auto Fields() {
    return std::tuple(
        Required("From", &MoveOutcome::From), Required("To", &MoveOutcome::To),
        Required("Landed", &MoveOutcome::Landed), Required("Repaired", &MoveOutcome::Repaired),
        Required("Retargeted", &MoveOutcome::Retargeted),
        Optional("refused", &MoveOutcome::refused, "why this one did not move, empty when it did"));
  }
};
template <>
struct Shape<RenameIn> {
  static auto Fields() {
    return std::tuple(Required("path", &RenameIn::path, "the note to rename"),
                      Required("title", &RenameIn::title, "what it is called from now on"));
  }
};
template <>
struct Shape<RenamedOut> {
  static auto Fields() {
    return std::tuple(Required("Path", &RenamedOut::Path), Required("Title", &RenamedOut::Title),
                      Required("By", &RenamedOut::By), Required("Moved", &RenamedOut::Moved));
  }
};
template <>
struct Shape<MoveIn> {
  static auto Fields() {
    return std::tuple(Required("paths", &MoveIn::paths, "the notes to move"),
                      Required("folder", &MoveIn::folder,
                               "where they go, relative to the vault folder; empty is the root"));
  }
};
template <>
struct Shape<MoveOut> {
  static auto Fields() { return std::tuple(Required("moved", &MoveOut::moved)); }
};
template <>
struct Shape<RemoveIn> {
  static auto Fields() {
    return std::tuple(Required("paths", &RemoveIn::paths, "the notes to remove"),
                      Optional("destroy", &RemoveIn::destroy,
                               "delete outright instead of moving to the trash; nothing brings "
                               "these back"));
  }
};
template <>
struct Shape<RemoveOutcome> {
  static auto Fields() {
    return std::tuple(Required("Path", &RemoveOutcome::Path),
                      Required("Trashed", &RemoveOutcome::Trashed),
                      Required("Dangling", &RemoveOutcome::Dangling),
                      Optional("refused", &RemoveOutcome::refused,
                               "why this one was not removed, empty when it was"));
  }
};
template <>
struct Shape<RemoveOut> {
  static auto Fields() { return std::tuple(Required("removed", &RemoveOut::removed)); }
};

namespace {

// The descriptions the client shows the model.
constexpr std::string_view kSearchAbout =
    "Search everything the vault holds — the notes, and the books and papers filed beside them "
    "— for the words typed and for what they mean. Returns passages, best first: the text "
    "around each hit and the file it was read from. A file answers with at most a few of its "
    "passages, so a long book does not take the answer. A passage is a window cut to a size, "
    "and it ends where it was cut, which is mid-sentence as often as not: read on with "
    "source_read before concluding that a book says nothing about something. Use this before "
    "assuming something is or is not written down. When the person asks about a book — find it "
    "in the book, what does the book say — pass kinds: [\"book\"]. A vault holds far more notes "
    "than books, and a search told to look everywhere answers with notes.";
constexpr std::string_view kGetAbout =
    "Look up notes by path, without their contents. Paths that name nothing come back under "
    "`missing` rather than as an error: a note may have been removed since you last saw it.";
constexpr std::string_view kReadAbout =
    "Read the prose of notes — the text below the frontmatter, which is exactly what "
    "`note_write` takes back. What a note is joined to is not in here; `link_list` answers "
    "that. The fingerprint that comes back is what `note_write` wants: hand it back and the "
    "write is refused if the person changed the note in the meantime. A path that could not be "
    "read comes back under `refused` saying why, and the rest of the batch still comes back.";
constexpr std::string_view kNeighbourhoodAbout =
    "One note and everything joined to it — its parents, children, siblings and jumps. This is "
    "the picture the person is looking at.";
constexpr std::string_view kCreateAbout =
    "Make one note. It is named after its title, so choose a title that reads as a name. For "
    "several notes call this once for each, in the order they should appear: every note is "
    "filed as it is finished, and the person watching sees each one arrive. Give the note its "
    "`links` here rather than adding them afterwards: it is one write, and the person sees it "
    "arrive already joined instead of appearing loose and then jumping into place. If other "
    "notes already answer to a name they come back under `shares`, and links written by that "
    "name will be ambiguous.";
constexpr std::string_view kWriteAbout =
    "Replace the prose of a note. The frontmatter is left alone — use the link tools to change "
    "what a note is joined to. Pass the fingerprint from `note_read` so a write cannot land on "
    "top of an edit you did not see. This answers with the fingerprint it produced: pass that "
    "one to write the same note again without reading it back. To change part of a note, "
    "`note_edit` replaces one stretch and leaves the rest untouched; this is for a note being "
    "rewritten, or one short enough that rewriting it is the plainer thing — under about 800 "
    "characters it usually is.";
constexpr std::string_view kEditAbout =
    "Replace one stretch of a note's prose with another and leave the rest of it the bytes it "
    "was. `stood` is that stretch as `note_read` gave it to you, and it must stand in exactly "
    "one place: where it stands twice, take in enough of what surrounds one of them to tell it "
    "from the others. Quotes, dashes and spacing may differ from what the note has and the "
    "stretch is still found; the answer says so, and says what the note held. Reach for this "
    "before `note_write` for anything short of rewriting a note — it costs you the stretch "
    "instead of the whole note, and it cannot change a word you did not name. It answers with "
    "the fingerprint it produced.";
constexpr std::string_view kRenameAbout =
    "Give a note a different name. A note is shown by its title, else by its first heading, "
    "else by its filename. Whichever of the three names it is brought into line, and the file "
    "is renamed with it. A note its filename names is moved and not written. The answer says "
    "which of them named it, and what the file did. Links written by the old name are repaired "
    "only where they stopped resolving; anything that now means a different note comes back "
    "under the move's `retargeted`.";
constexpr std::string_view kMoveAbout =
    "File notes under a different folder, keeping their names. Folders are for how the files "
    "are arranged on disk and change nothing about the graph. Links written by name follow the "
    "note.";
constexpr std::string_view kRemoveAbout =
    "Take notes out of the vault. They go to the vault's trash folder and can be put back. "
    "Links that pointed at them are left as they are and come back under `dangling`: a link is "
    "not wrong because its note is gone.";

// Every entry must be a sort of file the vault holds.
Result<std::vector<domain::SourceKind>> sorts(const std::vector<std::string>& kinds) {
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
    default:
      return std::string(note::Word(c.Outcome));
  }
}

MovedOut MovedOf(const note::Moved& m) {
  MovedOut out{.From = m.From, .To = m.To, .Landed = m.Landed, .Repaired = m.Repaired};
  for (const auto& r : m.Retargeted)
    out.Retargeted.push_back({r.In, {r.Target.Scheme, r.Target.Value}, r.Now});
  return out;
}

}  // namespace

void addNoteTools(Toolbox& box, const Core& core) {
  const core::usecase::UseCases* cases = core.Cases;
  auto vault = [core] { return core.Showing().Vault; };

  box.Add<SearchIn, SearchOut>(
      "note_search", "Search the vault", std::string(kSearchAbout),
      [core, vault](const Context& ctx, const SearchIn& in) -> Result<SearchOut> {
        if (in.limit > kMostPassages)
          return base::Failf("ask for at most {} passages at a time", kMostPassages);
        if (in.limit < 0) return base::Fail("ask for a number of passages that is not negative");
        auto of = sorts(in.kinds);
        if (!of) return base::Fail(of.error());
        core::usecase::search::Search search = core.Cases->Find;
        if (core.WordsAlone) search.Trouble = core.WordsAlone;
        auto found = search.Execute(ctx, vault(), in.query,
                                    {.Limit = static_cast<int>(in.limit), .Each = 3, .Of = *of});
        if (!found) return base::Fail(found.error());
        SearchOut out;
        for (const auto& p : *found)
          out.matches.push_back({p.Source, p.Location, p.Text, p.Start, p.Length});
        return out;
      });

  box.Add<PathsIn, GetOut>("note_get", "Look up notes", std::string(kGetAbout),
                           [cases, vault](const Context& ctx, const PathsIn& in) -> Result<GetOut> {
                             if (in.paths.size() > kMostLookedUp)
                               return base::Failf("ask about at most {} notes at a time",
                                                  kMostLookedUp);
                             auto found = cases->Notes.Notes(ctx, vault().ID, in.paths);
                             if (!found) return base::Fail(found.error());
                             GetOut out;
                             for (const auto& p : in.paths) {
                               auto it = found->find(p);
                               if (it == found->end())
                                 out.missing.push_back(p);
                               else
                                 out.notes.push_back(NoteOf(it->second));
                             }
                             return out;
                           });

  box.Add<PathsIn, ReadOut>(
      "note_read", "Read notes", std::string(kReadAbout),
      [cases, vault](const Context& ctx, const PathsIn& in) -> Result<ReadOut> {
        if (in.paths.size() > kMostRead)
          return base::Failf("read at most {} notes at a time", kMostRead);
        ReadOut out;
        const domain::Vault v = vault();
        for (const auto& p : in.paths) {
          if (auto err = ctx.Err(); !err) return base::Fail(err.error());
          auto c = cases->Read.Execute(ctx, v, p);
          if (!c) return base::Fail(c.error());
          if (c->Outcome == note::Found::Ok)
            out.notes.push_back({p, c->Body, fingerprintOf(c->Ref)});
          else if (c->Outcome == note::Found::Missing)
            out.missing.push_back(p);
          else {
            // A note too large to read is not stated by the reading either: state it here.
            if (c->Outcome == note::Found::TooLarge && c->Ref.Size == 0)
              if (auto reader = cases->Readers.Open(v))
                if (auto ref = (*reader)->Stat(ctx, p)) c->Ref.Size = ref->Size;
            out.refused.push_back({p, why(*c)});
          }
        }
        return out;
      });

  box.Add<PathIn, NeighbourhoodOut>(
      "note_neighbourhood", "Show what a note is joined to", std::string(kNeighbourhoodAbout),
      [cases, vault](const Context& ctx, const PathIn& in) -> Result<NeighbourhoodOut> {
        auto n = cases->Neighbourhood.Execute(ctx, vault(), in.path);
        if (!n) return base::Fail(n.error());
        NeighbourhoodOut out{.focus = NoteOf(n->Focus), .related = {}};
        for (const auto& s : n->Related)
          out.related.push_back({NoteOf(s.Ref), s.Seat.value, s.Label, s.Through});
        return out;
      });

  box.Add<CreateIn, CreateOut>(
      "note_create", "Create a note", std::string(kCreateAbout),
      [cases, vault](const Context& ctx, const CreateIn& in) -> Result<CreateOut> {
        std::size_t weight = in.body.size();
        for (const auto& l : in.links) weight += Weight(l);
        if (weight > kMostBytes)
          return base::Failf(
              "a call writing {} bytes is more than this carries at once, which is {}", weight,
              kMostBytes);
        note::NewNote n{.Title = in.title, .Body = in.body, .Folder = in.folder, .Links = {}};
        for (const auto& l : in.links) n.Links.push_back(written(l));
        auto made = cases->Create.Execute(ctx, vault(), n);
        // A note whose file was made stays named, also when a later step failed: creating it
        // again would make a second one.
        CreateOut out{.Path = made.Result.Path,
                      .Identifier = made.Result.Identifier,
                      .Title = made.Result.Title.empty() ? in.title : made.Result.Title,
                      .Shares = made.Result.Shares,
                      .refused = {}};
        if (!made.Status) out.refused = made.Status.error().Message();
        return out;
      });

  box.Add<WriteIn, WrittenOut>(
      "note_write", "Write a note", std::string(kWriteAbout),
      [cases, vault](const Context& ctx, const WriteIn& in) -> Result<WrittenOut> {
        if (in.body.size() > kMostBytes)
          return base::Failf("a body of {} bytes is larger than the {} this writes", in.body.size(),
                             kMostBytes);
        auto at = parseFingerprint(in.fingerprint);
        if (!at) return base::Fail(at.error());
        auto w = cases->Write.Execute(ctx, vault(), in.path, in.body, *at);
        if (!w.Status) return base::Fail(w.Status.error());
        return WrittenOut{in.path, fingerprintOf(w.Result)};
      });

  box.Add<EditIn, EditOut>(
      "note_edit", "Edit a note", std::string(kEditAbout),
      [cases, vault](const Context& ctx, const EditIn& in) -> Result<EditOut> {
        auto r = cases->Replace.Execute(ctx, vault(), in.path, in.stood, in.becomes);
        if (!r.Status) return base::Fail(r.Status.error());
        return EditOut{in.path, fingerprintOf(r.Result.At), r.Result.Stood, r.Result.Plainly};
      });

  box.Add<RenameIn, RenamedOut>(
      "note_rename", "Rename a note", std::string(kRenameAbout),
      [cases, vault](const Context& ctx, const RenameIn& in) -> Result<RenamedOut> {
        auto r = cases->Rename.Execute(ctx, vault(), in.path, in.title);
        if (!r.Status) return base::Fail(r.Status.error());
        RenamedOut out{.Path = r.Result.Path,
                       .Title = r.Result.Title,
                       .By = r.Result.By.value,
                       .Moved = std::nullopt};
        if (r.Result.Moved) out.Moved = MovedOf(*r.Result.Moved);
        return out;
      });

  box.Add<MoveIn, MoveOut>("note_move", "Move a note", std::string(kMoveAbout),
                           [cases, vault](const Context& ctx, const MoveIn& in) -> Result<MoveOut> {
                             if (in.paths.size() > kMostMoved)
                               return base::Failf("move at most {} notes at a time", kMostMoved);
                             MoveOut out;
                             const domain::Vault v = vault();
                             for (const auto& p : in.paths) {
                               if (auto err = ctx.Err(); !err) return base::Fail(err.error());
                               auto m = cases->Move.Execute(ctx, v, p, note::Into(in.folder, p));
                               MovedOut done = MovedOf(m.Result);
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
                           });

  box.Add<RemoveIn, RemoveOut>(
      "note_remove", "Remove a note", std::string(kRemoveAbout),
      [cases, vault](const Context& ctx, const RemoveIn& in) -> Result<RemoveOut> {
        if (in.paths.size() > kMostRemoved)
          return base::Failf("remove at most {} notes at a time", kMostRemoved);
        RemoveOut out;
        const domain::Vault v = vault();
        for (const auto& p : in.paths) {
          if (auto err = ctx.Err(); !err) return base::Fail(err.error());
          auto r = in.destroy ? cases->Remove.Destroy(ctx, v, p) : cases->Remove.Execute(ctx, v, p);
          RemoveOutcome o{.Path = r.Result.Path.empty() ? p : r.Result.Path,
                          .Trashed = r.Result.Trashed,
                          .Dangling = r.Result.Dangling,
                          .refused = {}};
          if (!r.Status) o.refused = r.Status.error().Message();
          out.removed.push_back(std::move(o));
        }
        return out;
      });
}

}  // namespace tarvo::adapter::mcp
