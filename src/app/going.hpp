// going decides whether the interface has written what it owes, so that closing the window and
// quitting can wait on one answer. It runs a settle operation at most once at a time: callers
// that wait while an attempt runs share it. Once an attempt succeeds the answer stays yes; a
// failed attempt leaves it no, and the next wait starts a fresh one.
//
// Every operation is safe from any thread. The destructor waits for the attempt in flight and
// for the work given to `later`; whoever destroys it must first make sure that work can end
// (cancel the contexts it waits on).
#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "base/context.hpp"
#include "base/sync.hpp"

namespace tarvo::app {

class going {
 public:
  // `settle` is called with a context that expires after `patience` and answers whether the
  // interface is settled.
  using Settle = std::function<bool(const base::Context&)>;
  explicit going(Settle settle, std::chrono::milliseconds patience = std::chrono::seconds(3));
  ~going();
  going(const going&) = delete;
  going& operator=(const going&) = delete;

  // Whether some attempt succeeded. Never waits.
  bool settled();
  // True at once when settled; else joins the attempt running, or starts one, and answers its
  // outcome.
  bool wait();
  // Runs `fn` on a thread of its own, owned (and joined) by this guard: the closing hook and
  // the quit question do their waiting there, off the shell's thread.
  void later(std::function<void()> fn);

 private:
  struct turn {
    base::Event over;
    bool settled = false;
  };
  void begin(std::shared_ptr<turn> t);
  void reap();  // joins the helper threads that have ended; mu_ held

  const Settle settle_;
  const std::chrono::milliseconds patience_;
  std::mutex mu_;
  std::shared_ptr<turn> turn_;  // the attempt running, if any
  bool done_ = false;
  struct helper {
    std::jthread thread;
    bool ended = false;
  };
  std::list<helper> helpers_;  // the threads of attempts and of `later`
};

// The quit question of the shell: yes once settled; otherwise no, and in the background a settle
// attempt whose success calls `quit` (which ends the application on the shell's thread).
std::function<bool()> asked(going& g, std::function<void()> quit);

// The window-closing hook: lets the window close once settled. Otherwise it keeps the window
// open and, in the background, waits for a settle attempt; when that fails it waits for
// `answered` (the pages wrote what they owed in the current flush round, given `root`) and then
// asks the window to close again through `close`, which runs this hook (and a fresh attempt)
// once more. The hook itself never waits, so the page keeps being served while it settles.
std::function<bool()> closing(going& g, std::function<bool(const base::Context&)> answered,
                              base::Context root, std::function<void()> close);

}  // namespace tarvo::app
