// A use case's result together with how the work ended: what was reached so far stands even when
// the work failed part-way (a file written before its index refresh failed, counts of a scan
// that was cancelled).
#pragma once

#include "base/error.hpp"

namespace tarvo::core::usecase {

template <typename T>
struct Outcome {
  T Result;
  base::Status Status;
};

}  // namespace tarvo::core::usecase
