// Small helpers shared by the note use cases' sources; not part of the package's interface.
// Pure functions; safe from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "core/domain/types.hpp"
#include "core/usecase/note/notes.hpp"

namespace tarvo::core::usecase::note::detail {

// "<cause's message>: <more>", testing as `cause`: the named error first, then what it is about.
base::Error Saying(const base::Error& cause, std::string_view more);

// ErrTooLarge for a text of `size` bytes over the limit; success otherwise.
base::Status Sized(std::size_t size);

// ErrBodyRefused for a body whose first line, after a byte-order mark, is "---": written below
// no frontmatter it would open one.
base::Status Prose(std::string_view body);

// The vault path cleaned ("a/../b.md" is "b.md"); an empty path stays empty so that the folder
// ports can say it is empty.
std::string Cleaned(std::string_view path);

// A path a caller names inside the vault, cleaned; ErrOutside when it leaves the vault.
base::Result<std::string> Inside(std::string_view path);

// No fingerprint given: neither size nor time set.
bool Unset(const domain::FileRef& ref);

// The clock's time, or the system clock's when none is given.
std::chrono::system_clock::time_point Time(const Clock& now);

}  // namespace tarvo::core::usecase::note::detail
