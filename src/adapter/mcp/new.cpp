// The MCP server over a Core: its identity, the text that tells a client what the vault is and
// how to work it, and every tool, registered in order.
#include <fmt/format.h>

#include "adapter/mcp/core.hpp"
#include "adapter/mcp/tools.hpp"
#include "base/quote.hpp"

namespace tarvo::adapter::mcp {

// Takes no core and returns constants, so the server introduces itself the same way whichever
// vault it serves. Designated initializers must follow the order in which Identity declares its
// members.
Identity Who() {
  return {.Name = "tarvo",
          .Title = "tarvo",
          .Description = "Notes with typed links and spaced repetition.",
          .Version = "0.1.0"};
}

// Composes the guide as one string. The core is asked once, at the top, so the vault's name and
// folder are a snapshot: a string already returned does not follow a later change.
std::string instructions(const Core& core) {
  const Shown shown = core.Showing();
  std::string s;
  s += "These tools work on one tarvo vault: markdown notes in an ordinary folder, "
       "joined by typed links into a graph.\n\n";
  // The one line that varies with the core; the rest of the guide is fixed text. The name goes
  // through Quote, while the root is written bare.
  s += fmt::format("The vault {} is at {} on this machine.\n", base::Quote(shown.Vault.Name),
                   shown.Root);
  s += "Every note is addressed by its path relative to that folder, with forward "
       "slashes — `notes/entropy.md`. That path is what every tool takes and returns. "
       "To open a note as a file, join it to the folder above; if you cannot read "
       "files, `note_read` gives you the same text.\n\n";
  s += "What is worth knowing before changing anything:\n";
  // Adjacent literals join with nothing between them, so each piece carries its own trailing
  // space. One newline ends a list item and two end a paragraph.
  s += "- A note is shown by its title, else by its first heading, else by its filename. "
       "`note_rename` brings whichever of the three names it into line and files the note "
       "under the new name.\n";
  s += "- A link written as a name finds its note wherever it moves to, so moving "
       "notes between folders is safe and does not need links rewritten.\n";
  s += "- Two notes filed under one name make every link written by that name "
       "ambiguous. `vault_problems` lists them.\n";
  s += "- Folders are for the person's convenience. The hierarchy the product "
       "draws is the parent and child links, not the folder tree.\n";
  s += "- Prose is yours to write; the frontmatter is the person's. Change it with "
       "the link and rename tools rather than by writing the file yourself.\n";
  s += "- A removed note goes to the vault's trash rather than being destroyed.\n\n";
  s += "A vault holds books and papers beside its notes, and asking them is not "
       "like asking a note:\n";
  s += "- Search with the person's own words before searching with your own. A "
       "book's sections are searched by name, and a section named what was asked "
       "for is what the search answers with.\n";
  s += "- A search answers with several places of one book. Show every place you "
       "speak about: `source_show` takes the rest under `also`, and the person is "
       "taken to the first.\n";
  s += "- A passage is a window cut to a size and it ends where it was cut, which "
       "is mid-sentence as often as not. Read on with `source_read` before saying "
       "a book does not say something.\n";
  s += "- Name a passage in what you write as a link, so the person can go to it:\n";
  // A worked example in the form the client should copy. Here %2F is a slash and %20 a space, so
  // the path reads library/A Book.pdf, and the passage covers bytes 62690 up to, but not
  // including, 63936.
  s += "  `[the Remuna episode](tarvo:library%2FA%20Book.pdf?start=62690&length=1246)`\n";
  s += "  The path is percent-encoded, and the start and length are the ones the "
       "search gave you. Write the link where you speak about the passage, not in "
       "a list at the end.\n\n";
  s += "Changes appear immediately in the window the person has open, so work in "
       "small steps they can follow.\n";
  return s;
}

// The list fixes the order of registration: note tools go in first and source tools last. Being
// one braced list, it needs every function in it to return the same type.
std::shared_ptr<const Server> New(const Core& core) {
  Toolbox box;
  for (auto rows :
       {NoteTools(), LinkTools(), VaultTools(), VaultsTools(), ViewTools(), SourceTools()})
    Register(box, core, rows);
  // The box is moved, so it must be full by now; anything registered in it later would not reach
  // the server. The result is shared and const, so holders may call only const members.
  return std::make_shared<const Server>(Who(), instructions(core), std::move(box));
}

}  // namespace tarvo::adapter::mcp
