// Readings remembers, for the notes of one vault, which reading of each file the index holds as
// this program last saved it: the file's fingerprint and a digest of its bytes. A refresh that
// reads exactly those bytes again under the same fingerprint, as the folder follower does after
// the program's own write of a note, leaves the index alone instead of saving the note twice.
//
// Every save and removal of the vault's notes must pass through `Save` and `Remove`, which hold
// one lock across the index's transaction and the bookkeeping after it, so that what is
// remembered is always what the last save wrote. Safe from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "core/domain/types.hpp"
#include "core/port/index.hpp"

namespace tarvo::core::usecase::vault {

class Readings {
 public:
  // At most this many readings are remembered; the oldest go first.
  static constexpr std::size_t kKept = 256;

  // The digest of a file's bytes.
  static uint64_t Digest(std::string_view bytes);

  // True when the index holds the reading of `ref` (path, size and time) with this digest.
  bool Holds(const domain::FileRef& ref, uint64_t digest) const;
  // Notes that `ref` is about to be saved from bytes of this digest. Two different readings of
  // one path expected at once are both forgotten.
  void Expect(const domain::FileRef& ref, uint64_t digest);

  // Saves through `inner`. When `expected` and the save succeeds, the readings expected for
  // these notes are remembered; every other reading of their paths is forgotten.
  base::Status Save(port::NoteRepository& inner, const base::Context& ctx, std::string_view vaultID,
                    const std::vector<domain::Note>& notes, bool expected);
  base::Status Remove(port::NoteRepository& inner, const base::Context& ctx,
                      std::string_view vaultID, const std::vector<std::string>& paths);

 private:
  struct Reading {
    int64_t size = 0;
    int64_t mtime = 0;
    uint64_t digest = 0;
    uint64_t order = 0;     // when it was remembered, for forgetting the oldest
    bool doubtful = false;  // expected twice, differently
  };
  static bool Same(const Reading& r, const domain::FileRef& ref, uint64_t digest);
  void Remember(const std::string& path, Reading r);

  std::mutex saving_;      // held across a save and its bookkeeping
  mutable std::mutex mu_;  // guards the maps
  std::unordered_map<std::string, Reading> expected_;
  std::unordered_map<std::string, Reading> held_;
  uint64_t order_ = 0;
};

}  // namespace tarvo::core::usecase::vault
