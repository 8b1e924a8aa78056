/*
 * Batches notes for the save callback by count or bytes; the group is emptied whether or not the
 * save succeeded, so a failed one is not retried.
 */
#include "core/usecase/vault/grouping.hpp"

namespace tarvo::core::usecase::vault {

base::Status Grouping::Add(domain::Note note, int64_t bytes) {
  notes_.push_back(std::move(note));
  bytes_ += bytes;
  if (notes_.size() >= kNotes || bytes_ >= kBytes) return Flush();
  return base::Ok();
}

base::Status Grouping::Flush() {
  if (notes_.empty()) return base::Ok();
  auto st = save_(notes_);
  notes_.clear();
  bytes_ = 0;
  return st;
}

}  // namespace tarvo::core::usecase::vault
