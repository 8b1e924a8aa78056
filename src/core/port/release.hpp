// Release is the function a port hands back for something it holds on the caller's behalf (a
// lock, a claim). Calling it gives the thing back; so does dropping it uncalled, so a holder
// that returns early through an error path cannot leak the lock. Calling it more than once does
// nothing after the first time.
//
// A Release belongs to one owner: it is moved, never copied, and is not safe to call from
// several threads at once.
#pragma once

#include <functional>
#include <utility>

namespace tarvo::core::port {

class Release {
 public:
  Release() = default;
  explicit Release(std::function<void()> give_back) : give_back_(std::move(give_back)) {}
  Release(Release&& other) noexcept : give_back_(std::exchange(other.give_back_, nullptr)) {}
  Release& operator=(Release&& other) noexcept {
    if (this != &other) {
      (*this)();
      give_back_ = std::exchange(other.give_back_, nullptr);
    }
    return *this;
  }
  Release(const Release&) = delete;
  Release& operator=(const Release&) = delete;
  ~Release() { (*this)(); }

  // Gives the thing back (once).
  void operator()() {
    if (auto f = std::exchange(give_back_, nullptr)) f();
  }
  // True while there is still something to give back.
  explicit operator bool() const { return static_cast<bool>(give_back_); }

 private:
  std::function<void()> give_back_;
};

}  // namespace tarvo::core::port
