// Where links lead, for the checks made before a link is written: which note a name reaches
// from a given note, which note carries an identity, and whether one note lies above another
// through parent links. The answers come from the index, so they are as fresh as its last
// refresh. Used by Create and Linking; not part of the package's interface.
//
// Pure functions over the ports they are given; safe from any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "core/domain/types.hpp"
#include "core/port/index.hpp"

namespace tarvo::core::usecase::note::reach {

// The note that a link to `name`, written in the note at `from`, reaches, by the rules the index
// resolves names with: the path the name spells (with ".md" added when it has no extension),
// then that path beside `from`, then the only note of that name, else the one sharing the most
// folders with `from`. `also` counts as a note of the vault even when the index does not know
// it yet (empty: none). Empty when the name reaches no note.
base::Result<std::string> Resolve(const base::Context& ctx, port::NoteQueries& notes,
                                  std::string_view vaultID, std::string_view from,
                                  std::string_view name, std::string_view also);

// The path of the note of this vault whose identity is `id`; empty when none.
base::Result<std::string> Identified(const base::Context& ctx, port::NoteQueries& notes,
                                     std::string_view vaultID, std::string_view id);

// A parent link not yet in the index.
struct Edge {
  std::string Child;
  std::string Parent;
};

// Whether `goal` is `start` or lies above it: walks breadth-first from `start` to its parents
// (the notes its links name with the role "parent", and the notes whose links name it with the
// role "child"), visiting each note once. `extra` adds parent links; links for which `skip` is
// true do not count.
base::Result<bool> Above(const base::Context& ctx, port::LinkQueries& links,
                         std::string_view vaultID, std::string_view start, std::string_view goal,
                         const std::vector<Edge>& extra,
                         const std::function<bool(const domain::ResolvedLink&)>& skip);

}  // namespace tarvo::core::usecase::note::reach
