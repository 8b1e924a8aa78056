// What the client shows the model about each tool on notes: when to reach for it and what it
// does to the vault.
#pragma once

#include <string_view>

namespace tarvo::adapter::mcp {

// The sample argument has to agree with NoteSearchIn, where kinds is a list: ["book"] fits and a
// bare "book" does not. The warning about windows is repeated from the server's instructions, so a
// change to one belongs in the other too.
inline constexpr std::string_view kNoteSearchAbout =
    "Search everything the vault holds — the notes, and the books and papers filed beside them "
    "— for the words typed and for what they mean. Returns passages, best first: the text "
    "around each hit and the file it was read from. A file answers with at most a few of its "
    "passages, so a long book does not take the answer. A passage is a window cut to a size, "
    "and it ends where it was cut, which is mid-sentence as often as not: read on with "
    "source_read before concluding that a book says nothing about something. Use this before "
    "assuming something is or is not written down. When the person asks about a book — find it "
    "in the book, what does the book say — pass kinds: [\"book\"]. A vault holds far more notes "
    "than books, and a search told to look everywhere answers with notes.";

// The word in backticks is the key in NoteGetOut, so the two must change together.
inline constexpr std::string_view kNoteGetAbout =
    "Look up notes by path, without their contents. Paths that name nothing come back under "
    "`missing` rather than as an error: a note may have been removed since you last saw it.";

// Sends the model to link_list for relationships, since the body read here holds no frontmatter.
// It names refused, while paths that name nothing have their own list in NoteReadOut.
inline constexpr std::string_view kNoteReadAbout =
    "Read the prose of notes — the text below the frontmatter, which is exactly what "
    "`note_write` takes back. What a note is joined to is not in here; `link_list` answers "
    "that. The fingerprint that comes back is what `note_write` wants: hand it back and the "
    "write is refused if the person changed the note in the meantime. A path that could not be "
    "read comes back under `refused` saying why, and the rest of the batch still comes back.";

// The four relationships are the same words SeatedOut lists for seat, so a reader can match the
// answer to this text.
inline constexpr std::string_view kNoteNeighbourhoodAbout =
    "One note and everything joined to it — its parents, children, siblings and jumps. This is "
    "the picture the person is looking at.";

// Asks for one call per note because NoteCreateIn describes a single note. The order of calls is
// therefore the order in which notes appear to the person watching.
inline constexpr std::string_view kNoteCreateAbout =
    "Make one note. It is named after its title, so choose a title that reads as a name. For "
    "several notes call this once for each, in the order they should appear: every note is "
    "filed as it is finished, and the person watching sees each one arrive. Give the note its "
    "`links` here rather than adding them afterwards: it is one write, and the person sees it "
    "arrive already joined instead of appearing loose and then jumping into place. If other "
    "notes already answer to a name they come back under `shares`, and links written by that "
    "name will be ambiguous.";

// Fingerprints form a chain. If note_read gives A, a write sent with A answers with B, and the
// next write should carry B, since A describes the note as it stood before. The 800 characters are
// advice to the model on choosing a tool; no constant here enforces them.
inline constexpr std::string_view kNoteWriteAbout =
    "Replace the prose of a note. The frontmatter is left alone — use the link tools to change "
    "what a note is joined to. Pass the fingerprint from `note_read` so a write cannot land on "
    "top of an edit you did not see. This answers with the fingerprint it produced: pass that "
    "one to write the same note again without reading it back. To change part of a note, "
    "`note_edit` replaces one stretch and leaves the rest untouched; this is for a note being "
    "rewritten, or one short enough that rewriting it is the plainer thing — under about 800 "
    "characters it usually is.";

// The single-place rule is what makes an edit unambiguous. In "the cat and the dog", the stretch
// "the" stands twice, while "the dog" stands once and can be replaced. The looser matching of
// quotes and dashes is why the answer returns the text the note held.
inline constexpr std::string_view kNoteEditAbout =
    "Replace one stretch of a note's prose with another and leave the rest of it the bytes it "
    "was. `stood` is that stretch as `note_read` gave it to you, and it must stand in exactly "
    "one place: where it stands twice, take in enough of what surrounds one of them to tell it "
    "from the others. Quotes, dashes and spacing may differ from what the note has and the "
    "stretch is still found; the answer says so, and says what the note held. Reach for this "
    "before `note_write` for anything short of rewriting a note — it costs you the stretch "
    "instead of the whole note, and it cannot change a word you did not name. It answers with "
    "the fingerprint it produced.";

// Which name changes depends on what the note has. With a title, the title changes; with only a
// heading, the heading does; with neither, the text inside is left alone and the file alone is
// renamed. A link that still resolves to the right note is not touched.
inline constexpr std::string_view kNoteRenameAbout =
    "Give a note a different name. A note is shown by its title, else by its first heading, "
    "else by its filename. Whichever of the three names it is brought into line, and the file "
    "is renamed with it. A note its filename names is moved and not written. The answer says "
    "which of them named it, and what the file did. Links written by the old name are repaired "
    "only where they stopped resolving; anything that now means a different note comes back "
    "under the move's `retargeted`.";

// Moving keeps the filename: notes/entropy.md filed under physics becomes physics/entropy.md. A
// link written as entropy still finds it, because the name has not changed.
inline constexpr std::string_view kNoteMoveAbout =
    "File notes under a different folder, keeping their names. Folders are for how the files "
    "are arranged on disk and change nothing about the graph. Links written by name follow the "
    "note.";

// Describes the default course. The destroy flag is explained in the field description in
// NoteRemoveIn, so the promise that notes can be put back holds only while that flag is left
// false.
inline constexpr std::string_view kNoteRemoveAbout =
    "Take notes out of the vault. They go to the vault's trash folder and can be put back. "
    "Links that pointed at them are left as they are and come back under `dangling`: a link is "
    "not wrong because its note is gone.";

}  // namespace tarvo::adapter::mcp
