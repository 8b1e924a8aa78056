// A use case's result together with how the work ended: what was reached so far stands even when
// the work failed part-way (a file written before its index refresh failed, counts of a scan
// that was cancelled), and for a use case that writes, the stage it reached.
#pragma once

#include "base/error.hpp"

namespace tarvo::core::usecase {

// How far a use case that writes got: nothing was changed, the vault's file was changed, or the
// index was refreshed for it too. Set by the use case as it goes; a caller never guesses it from
// which fields of the result are filled.
enum class Stage { Nothing, Written, Indexed };

template <typename T>
struct Outcome {
  T Result;
  base::Status Status;
  usecase::Stage Stage = usecase::Stage::Nothing;
  // Whether the vault changed, whatever failed after.
  bool Landed() const { return Stage != usecase::Stage::Nothing; }
};

}  // namespace tarvo::core::usecase
