// Links carry roles, so a note has a shape around it: parents, children, the notes it jumps to
// and, through its parents, its siblings. Linking changes the links a note declares in its
// frontmatter (through the guarded change of notes.hpp); ShowLinks lists a note's links and
// backlinks as the index resolves them; ShowNeighbourhood seats every related note once, the
// strongest seat winning (parent, child, jump, sibling).
//
// No state; safe from any thread.
#pragma once

#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "core/domain/types.hpp"
#include "core/port/index.hpp"
#include "core/port/vault_folder.hpp"
#include "core/usecase/note/notes.hpp"

namespace tarvo::core::usecase::note {

// "a note cannot link to itself"
inline const base::Error ErrSelfLink = base::Error::New("a note cannot link to itself");
// "this link would make a note its own ancestor"
inline const base::Error ErrParentCycle =
    base::Error::New("this link would make a note its own ancestor");

struct Linking {
  const port::VaultReaders& Readers;
  const port::VaultWriters& Writers;
  port::LinkQueries* Links = nullptr;  // for the ancestry check; none: no check
  port::NoteQueries* Notes = nullptr;  // to resolve a target by name; none: no self check by name
  Indexing Index;
  Clock Now;

  // Adds the links in order; nothing is written when any of them is not writable, reaches the
  // note itself (ErrSelfLink), or would close a circle of parents (ErrParentCycle). A link
  // already there with the same role stays as it is.
  base::Status Add(const base::Context& ctx, const domain::Vault& vault, std::string_view from,
                   const std::vector<domain::Link>& links) const;
  // Replaces role, type, note and label (the non-empty fields of `change`) of every frontmatter
  // entry reaching `target`.
  base::Status Update(const base::Context& ctx, const domain::Vault& vault, std::string_view from,
                      const domain::Address& target, const domain::Link& change) const;
  // Removes the frontmatter entries reaching `target` with `role` (any role when empty).
  base::Status Remove(const base::Context& ctx, const domain::Vault& vault, std::string_view from,
                      const domain::Address& target, const domain::LinkRole& role) const;
};

struct NoteLinks {
  std::vector<domain::ResolvedLink> Links;
  std::vector<domain::ResolvedLink> Backlinks;
};

struct ShowLinks {
  port::LinkQueries& Links;
  base::Result<NoteLinks> Execute(const base::Context& ctx, const domain::Vault& vault,
                                  std::string_view path) const;
};

struct ShowNeighbourhood {
  port::LinkQueries& Links;
  port::NoteQueries& Notes;
  // Empty (no error) when the index does not know the note.
  base::Result<domain::Neighbourhood> Execute(const base::Context& ctx, const domain::Vault& vault,
                                              std::string_view path) const;
};

}  // namespace tarvo::core::usecase::note
