// Where a live edit an agent is still writing goes: the old text it quoted, looked for in the
// note's body as the note-edit tool itself looks for it, so that the window draws the new text
// over exactly the stretch the tool will replace.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/context.hpp"
#include "core/port/vault_folder.hpp"

namespace tarvo::core::usecase::agent {

struct Placed {
  int64_t From = 0, To = 0;  // in UTF-16 units of the body, as the window counts them
  bool Ok = false;           // the text stands in the note exactly once
};

// Where `stood` stands in the body of the note at `path` (vault-relative) of `reader`'s vault;
// not Ok when the note cannot be read, or the text stands there not once.
Placed Place(const base::Context& ctx, const port::VaultReader& reader, std::string_view path,
             std::string_view stood);

}  // namespace tarvo::core::usecase::agent
