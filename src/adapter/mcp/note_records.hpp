// The records of the tools on notes: what each takes and answers with, each described once
// for its schema, its decoding and its encoding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "adapter/mcp/record.hpp"
#include "adapter/mcp/records.hpp"

namespace tarvo::adapter::mcp {

// Declared above the records that hold it, because a specialization of Shape must be seen before
// the first use that would instantiate it. The same order holds for the other nested records
// below.
struct PassageOut {
  std::string source;
  std::string location;
  std::string text;
  // Both numbers count bytes, not characters, so text beyond ASCII is longer here than it looks.
  // With start 100 and length 40, the passage ends just before byte 140.
  int64_t start = 0;
  int64_t length = 0;
};
template <>
struct Shape<PassageOut> {
  // Each entry ties a key to a member pointer and, where given, the description a client reads.
  // The key is its own string: renaming the member leaves the key alone, while editing the string
  // changes what clients must send or expect.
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

struct NoteSearchIn {
  std::string query;
  std::vector<std::string> kinds;
  // Starts at 0, so a call without a limit is not left with an indeterminate number. The 20 in the
  // description is not set by this initializer, so code reading the record has to treat 0 as the
  // default.
  int64_t limit = 0;
};
template <>
struct Shape<NoteSearchIn> {
  static auto Fields() {
    return std::tuple(
        Required("query", &NoteSearchIn::query, "words to look for"),
        Optional("kinds", &NoteSearchIn::kinds,
                 "which sorts of file to look in: note, book. All of them when "
                 "left out"),
        Optional("limit", &NoteSearchIn::limit, "how many passages to return, 20 by default"));
  }
};

struct NoteSearchOut {
  std::vector<PassageOut> matches;
};
template <>
struct Shape<NoteSearchOut> {
  // A single entry still makes a tuple, here of one element, so code that walks the fields treats
  // this record like the larger ones.
  static auto Fields() { return std::tuple(Required("matches", &NoteSearchOut::matches)); }
};

// Has the same member as PathsIn but is a type of its own, because Shape is chosen by type and the
// two describe their paths differently.
struct LookUpIn {
  std::vector<std::string> paths;
};
template <>
struct Shape<LookUpIn> {
  static auto Fields() {
    return std::tuple(Required("paths", &LookUpIn::paths, "the paths to look up"));
  }
};

struct PathsIn {
  std::vector<std::string> paths;
};
template <>
struct Shape<PathsIn> {
  static auto Fields() { return std::tuple(Required("paths", &PathsIn::paths, "the paths to read")); }
};

// A path that names nothing lands in missing and does not fail the call, so a caller should
// compare both lists with what it asked for.
struct NoteGetOut {
  std::vector<NoteOut> notes;
  std::vector<std::string> missing;
};
template <>
struct Shape<NoteGetOut> {
  static auto Fields() {
    return std::tuple(Required("notes", &NoteGetOut::notes),
                      Optional("missing", &NoteGetOut::missing));
  }
};

// The body and fingerprint go back to note_write under the same keys in NoteWriteIn. The body
// leaves out the frontmatter, so it is not the whole file.
struct ContentsOut {
  std::string path, body, fingerprint;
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

// Pairs a path with its own reason, so one unreadable note does not cost the caller the rest of
// the batch.
struct RefusalOut {
  std::string path, why;
};
template <>
struct Shape<RefusalOut> {
  static auto Fields() {
    return std::tuple(Required("path", &RefusalOut::path),
                      Required("why", &RefusalOut::why, "why this one was not read"));
  }
};

// A path asked for has three ways to come back: read, under notes; naming nothing, under missing;
// or there but not readable, under refused with the reason.
struct NoteReadOut {
  std::vector<ContentsOut> notes;
  std::vector<std::string> missing;
  std::vector<RefusalOut> refused;
};
template <>
struct Shape<NoteReadOut> {
  static auto Fields() {
    return std::tuple(Required("notes", &NoteReadOut::notes),
                      Optional("missing", &NoteReadOut::missing),
                      Optional("refused", &NoteReadOut::refused));
  }
};

struct PathIn {
  std::string path;
};
template <>
struct Shape<PathIn> {
  static auto Fields() {
    // This description speaks of looking out from a note, so another tool reusing the record would
    // show its client the same words.
    return std::tuple(Required("path", &PathIn::path, "the note to look out from"));
  }
};

// The seat is a plain string, and its four words are listed only in the description, so the
// compiler will not catch a misspelt one. For siblings, through gives the shared note: if B and C
// share A, looking out from B gives C with seat sibling and A under through.
struct SeatedOut {
  NoteOut note;
  std::string seat, label, through;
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

// The focus is kept apart from related and has no seat, since a seat is a place relative to it.
struct NoteNeighbourhoodOut {
  NoteOut focus;
  std::vector<SeatedOut> related;
};
template <>
struct Shape<NoteNeighbourhoodOut> {
  static auto Fields() {
    return std::tuple(Required("focus", &NoteNeighbourhoodOut::focus),
                      Required("related", &NoteNeighbourhoodOut::related));
  }
};

// Only the title is required. An empty folder means the root of the vault, so leaving the folder
// out and sending it empty come to the same thing. The links travel with the note so that one
// write is enough.
struct NoteCreateIn {
  std::string title, body, folder;
  std::vector<NewLinkIn> links;
};
template <>
struct Shape<NoteCreateIn> {
  static auto Fields() {
    return std::tuple(
        Required("title", &NoteCreateIn::title, "what the note is called"),
        Optional("body", &NoteCreateIn::body, "the markdown to start it with"),
        Optional("folder", &NoteCreateIn::folder,
                 "where to file it, relative to the vault folder; the root by default"),
        Optional("links", &NoteCreateIn::links,
                 "the relationships to write into it, so it arrives already joined"));
  }
};

struct NoteCreateOut {
  std::string Path, Identifier, Title;
  std::vector<std::string> Shares;
  // Tells success from failure: empty means the note was made. The other fields are required
  // either way, so a caller should look here before relying on the path or identifier.
  std::string refused;
};
template <>
struct Shape<NoteCreateOut> {
  static auto Fields() {
    return std::tuple(
        Required("Path", &NoteCreateOut::Path), Required("Identifier", &NoteCreateOut::Identifier),
        Required("Title", &NoteCreateOut::Title), Required("Shares", &NoteCreateOut::Shares),
        Optional("refused", &NoteCreateOut::refused,
                 "why this one was not made, empty when it was"));
  }
};

// The fingerprint is optional, and a call without it leaves the string empty, with nothing to hold
// against the note's present state. Only the body is replaced, so the record has no place for
// frontmatter.
struct NoteWriteIn {
  std::string path, body, fingerprint;
};
template <>
struct Shape<NoteWriteIn> {
  static auto Fields() {
    return std::tuple(Required("path", &NoteWriteIn::path, "the note to write"),
                      Required("body", &NoteWriteIn::body, "the markdown to put in it"),
                      Optional("fingerprint", &NoteWriteIn::fingerprint,
                               "what note_read said the note was, to refuse a write over "
                               "somebody else's edit"));
  }
};

// The fingerprint is that of the note as just written, so it replaces the one sent in and can be
// passed to the next write.
struct NoteWriteOut {
  std::string path, fingerprint;
};
template <>
struct Shape<NoteWriteOut> {
  static auto Fields() {
    return std::tuple(Required("path", &NoteWriteOut::path),
                      Required("fingerprint", &NoteWriteOut::fingerprint));
  }
};

// An empty becomes is a real request to take the text out, which is why the field is required: a
// forgotten field should not turn into a deletion. With stood "very " and becomes empty, "a very
// long note" becomes "a long note".
struct NoteEditIn {
  std::string path, stood, becomes;
};
template <>
struct Shape<NoteEditIn> {
  static auto Fields() {
    return std::tuple(
        Required("path", &NoteEditIn::path, "the note to edit"),
        Required("stood", &NoteEditIn::stood, "the text to replace, as the note has it"),
        Required("becomes", &NoteEditIn::becomes,
                 "what to put in its place; empty takes the text out"));
  }
};

struct NoteEditOut {
  // Here stood is the text the note held, which may differ from the one in NoteEditIn where
  // quotes, dashes or spacing did not match exactly.
  std::string path, fingerprint, stood;
  bool plainly = false;
};
template <>
struct Shape<NoteEditOut> {
  static auto Fields() {
    return std::tuple(
        Required("path", &NoteEditOut::path), Required("fingerprint", &NoteEditOut::fingerprint),
        Required("stood", &NoteEditOut::stood), Optional("plainly", &NoteEditOut::plainly));
  }
};

// RetargetedOut holds this by value, so it has to be a complete type before that one is declared.
struct TargetOut {
  std::string Scheme, Value;
};
template <>
struct Shape<TargetOut> {
  static auto Fields() {
    return std::tuple(Required("Scheme", &TargetOut::Scheme), Required("Value", &TargetOut::Value));
  }
};

// Reports a link that resolves to a different note after a move. Such links are listed apart from
// the repaired ones because they still resolve, only elsewhere.
struct RetargetedOut {
  std::string In;
  TargetOut Target;
  std::string Now;
};
template <>
struct Shape<RetargetedOut> {
  static auto Fields() {
    return std::tuple(Required("In", &RetargetedOut::In),
                      Required("Target", &RetargetedOut::Target),
                      Required("Now", &RetargetedOut::Now));
  }
};

// The account of one file's move as a rename reports it. It has no refused field, unlike
// MoveOutcome, which carries the same five fields for the moves of a batch.
struct MovedOut {
  std::string From, To;
  // Starts false, so a record nobody has filled in does not claim a move that did not happen.
  bool Landed = false;
  std::vector<std::string> Repaired;
  std::vector<RetargetedOut> Retargeted;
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

// One note's result within a batch. The reason for a refusal sits beside the move it concerns, so
// some notes can move while others do not. The first five fields repeat MovedOut and have to be
// kept in step with it by hand.
struct MoveOutcome {
  std::string From, To;
  bool Landed = false;
  std::vector<std::string> Repaired;
  std::vector<RetargetedOut> Retargeted;
  std::string refused;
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

struct NoteRenameIn {
  std::string path, title;
};
template <>
struct Shape<NoteRenameIn> {
  static auto Fields() {
    return std::tuple(Required("path", &NoteRenameIn::path, "the note to rename"),
                      Required("title", &NoteRenameIn::title, "what it is called from now on"));
  }
};

struct NoteRenameOut {
  std::string Path, Title, By;
  // Holds no value when there is no move to report, which differs from a MovedOut whose Landed is
  // false. The key is still marked required, so the absence is carried by the value.
  std::optional<MovedOut> Moved;
};
template <>
struct Shape<NoteRenameOut> {
  static auto Fields() {
    return std::tuple(Required("Path", &NoteRenameOut::Path),
                      Required("Title", &NoteRenameOut::Title), Required("By", &NoteRenameOut::By),
                      Required("Moved", &NoteRenameOut::Moved));
  }
};

// The folder is required although empty is allowed, unlike in NoteCreateIn, so sending notes to
// the root has to be said outright. One folder serves all the paths in the call.
struct NoteMoveIn {
  std::vector<std::string> paths;
  std::string folder;
};
template <>
struct Shape<NoteMoveIn> {
  static auto Fields() {
    return std::tuple(Required("paths", &NoteMoveIn::paths, "the notes to move"),
                      Required("folder", &NoteMoveIn::folder,
                               "where they go, relative to the vault folder; empty is the root"));
  }
};

// Despite the key, the list can hold notes that did not move; each entry's refused field tells
// which.
struct NoteMoveOut {
  std::vector<MoveOutcome> moved;
};
template <>
struct Shape<NoteMoveOut> {
  static auto Fields() { return std::tuple(Required("moved", &NoteMoveOut::moved)); }
};

struct NoteRemoveIn {
  std::vector<std::string> paths;
  // False unless the caller asks, so leaving the field out takes the course that can be undone.
  bool destroy = false;
};
template <>
struct Shape<NoteRemoveIn> {
  static auto Fields() {
    return std::tuple(Required("paths", &NoteRemoveIn::paths, "the notes to remove"),
                      Optional("destroy", &NoteRemoveIn::destroy,
                               "delete outright instead of moving to the trash; nothing brings "
                               "these back"));
  }
};

// The outcome for one note. Dangling is there to inform: links to a removed note are reported, not
// rewritten. An empty refused means the removal went through.
struct RemoveOutcome {
  std::string Path, Trashed;
  std::vector<std::string> Dangling;
  std::string refused;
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

// As with moves, refused removals share the list with completed ones, so its length is not the
// number of notes removed.
struct NoteRemoveOut {
  std::vector<RemoveOutcome> removed;
};
template <>
struct Shape<NoteRemoveOut> {
  static auto Fields() { return std::tuple(Required("removed", &NoteRemoveOut::removed)); }
};

}  // namespace tarvo::adapter::mcp
