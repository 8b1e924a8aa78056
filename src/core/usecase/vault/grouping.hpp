// Parsed notes are saved in groups: a group goes to the index once it holds 500 notes or its
// files add up to 8 MiB, which keeps every index transaction bounded.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/error.hpp"
#include "core/domain/types.hpp"

namespace tarvo::core::usecase::vault {

class Grouping {
 public:
  static constexpr std::size_t kNotes = 500;
  static constexpr int64_t kBytes = 8 * 1024 * 1024;

  using SaveFunc = std::function<base::Status(std::vector<domain::Note>&)>;
  explicit Grouping(SaveFunc save) : save_(std::move(save)) {}

  // Adds a note of `bytes` bytes; saves the group when it is full.
  base::Status Add(domain::Note note, int64_t bytes);
  // Saves whatever is left.
  base::Status Flush();

 private:
  SaveFunc save_;
  std::vector<domain::Note> notes_;
  int64_t bytes_ = 0;
};

}  // namespace tarvo::core::usecase::vault
