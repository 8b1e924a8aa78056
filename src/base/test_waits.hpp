// Waits the tests share: a context that ends by itself after a while, and a wait for what
// another thread brings about.
#pragma once

#include <chrono>
#include <thread>

#include "base/context.hpp"

namespace tarvo::base::testing {

// A context that ends `d` from now.
inline Context Within(std::chrono::milliseconds d) {
  return WithTimeout(Context::Background(), d).first;  // ends by its deadline
}

// Waits up to `within` for `pred`, looking every 2 ms; whether it came true.
template <typename Pred>
bool Eventually(Pred pred, std::chrono::milliseconds within = std::chrono::seconds(30)) {
  for (auto until = Clock::now() + within; Clock::now() < until;) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pred();
}

}  // namespace tarvo::base::testing
