// Failures of the index that callers outside it act upon.
#pragma once

#include <cstdint>
#include <memory>

#include <fmt/format.h>

#include "base/error.hpp"

namespace tarvo::core::port {

// The index file was written by a later build: it holds schema `Held`, this build knows up to
// `Known`. Found with base::As<Ahead>(err); made with MakeAhead.
struct Ahead : base::ErrorDetail {
  int64_t Held = 0;
  int64_t Known = 0;
};

inline base::Error MakeAhead(int64_t held, int64_t known) {
  auto d = std::make_shared<Ahead>();
  d->Held = held;
  d->Known = known;
  return base::Error::WithDetail(
      fmt::format("this index was written by a later version of tarvo: it is at schema {} and "
                  "this build knows {}",
                  held, known),
      d);
}

}  // namespace tarvo::core::port
