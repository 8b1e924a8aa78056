// Whole-file reading and the one atomic replace every writer of the program uses: the bytes go
// to a temporary dot-file in the target's folder (so no walk or watch sees it), are flushed to
// disk, renamed over the target, and the folder is flushed so the rename itself survives a
// crash. A reader sees the old file or the new one, never a mix. On any failure the target is
// untouched and the temporary file is removed.
//
// The forms ending in "At" take the folder as an open descriptor (O_PATH is enough) and a single
// name in it, so that a caller who reached the folder safely writes exactly there, however the
// tree above it changes meanwhile; `label` is how their messages name the file.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tarvo::base {

Result<std::string> ReadFile(const std::filesystem::path& path);

Status ReplaceFile(const std::filesystem::path& target, std::string_view bytes, mode_t mode = 0644);

// The size and modification time (nanoseconds since the Unix epoch) of a file as written.
struct FileStamp {
  int64_t Size = 0;
  int64_t MTime = 0;
};
// Nanoseconds since the Unix epoch of a file's modification time, as FileStamp holds it.
int64_t MTimeOf(const struct stat& st);

// ReplaceFile that also says how the new file looks, taken from the written file itself before
// the rename: a look at the path afterwards could see another writer's file instead.
// `guard` (may be empty) looks at the old file, named `name` in the folder open as `dir`: once
// the new bytes are durable, right before they take its place; and, where the file system can
// exchange two names at once, again at the file the exchange took out of place. A failure the
// first time leaves the old file in place; a failure the second time puts the file taken out
// back in place, so another writer that slipped in between the look and the exchange keeps its
// file. The failure is returned either way.
using Guard = std::function<Status(int dir, std::string_view name)>;
Result<FileStamp> ReplaceFileStamped(const std::filesystem::path& target, std::string_view bytes,
                                     mode_t mode = 0644, const Guard& guard = {});

// ReplaceFileStamped of the entry `name` of the folder open as `dir`.
Result<FileStamp> ReplaceFileAt(int dir, std::string_view name, std::string_view bytes, mode_t mode,
                                const Guard& guard, std::string_view label);

// Writes a new file `name` in the folder open as `dir` that no one can see half-written: the
// bytes go to a temporary dot-file beside it, are flushed, and the file is linked into place
// only where nothing is yet, even a dangling link (an error with the code EEXIST otherwise;
// SystemCode tells). The folder is flushed afterwards.
Status CreateFileAt(int dir, std::string_view name, std::string_view bytes, mode_t mode,
                    std::string_view label);

// Makes the folder and its missing parents with `mode`; success when it exists already.
Status MakeFolders(const std::filesystem::path& dir, mode_t mode = 0755);

}  // namespace tarvo::base
