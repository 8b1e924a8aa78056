// Leaving is the record of the interface's open pages and of the flush rounds in which they are
// asked to write what they owe before the window closes or switches vaults.
//
// Each page registers with listen() when it opens its Quitting stream and gets a token; ask()
// starts a round, putting the page's token into its one-place queue (the stream turns it into a
// flush request); the page answers through flushed() that it has written everything or that it
// holds work a person has to answer for ("asking"). A round fires `written` once every page has
// written, and `questions` as soon as one asks; it fires `over` when a newer round supersedes it
// or over() ends it. A page that leaves while asking stays counted, as not written, until the next
// page registers.
//
// settling() and answering() are the two decisions built on it: may the window go on, and has the
// person now answered.
//
// Every operation runs under one mutex and is safe from any thread; signals are fired under it,
// each at most once per round. Waiting happens only outside it, on a Round.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "adapter/webui/live/writing.hpp"
#include "base/context.hpp"
#include "base/sync.hpp"

namespace tarvo::adapter::webui::live {

// What a page said in the current round.
enum class Owed {
  kNothing = 0,  // nothing yet
  kWritten = 1,  // everything is written; the page owes nothing
  kAsking = 2,   // the page holds work a person has to answer for
};

// One flush request to all pages, and what has come of it. Safe from any thread.
class Round {
 public:
  // Which of the round's signals have fired.
  struct Fired {
    bool written = false;    // every page said written
    bool questions = false;  // some page said asking
    bool over = false;       // the round was superseded or ended: it is no longer current
  };

  Fired fired() const;
  // Waits until one of the signals set in `which` has fired, or `ctx` ends; then tells which
  // signals have fired (any of the three).
  Fired Wait(const base::Context& ctx, Fired which) const;

 private:
  friend class Leaving;
  void fire(bool Fired::*signal);

  mutable std::mutex mu_;
  mutable std::condition_variable_any cv_;
  Fired fired_;
};

class Leaving {
 private:
  struct Page {
    std::shared_ptr<base::Queue<std::string>> tell;  // at most one token: a flush request
    Owed said = Owed::kNothing;
    bool gone = false;  // the page left while asking
  };
  struct State;

 public:
  // One registered page: its token, its queue of flush requests, and leave(), which also runs on
  // destruction. A Listener belongs to the thread that serves the page's stream.
  class Listener {
   public:
    Listener(Listener&& other) noexcept;
    Listener& operator=(Listener&& other) noexcept;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener() { leave(); }

    const std::string& token() const { return token_; }
    base::Queue<std::string>& queue() const { return *page_->tell; }
    // The page has left (its stream ended). Leaving twice does nothing.
    void leave();

   private:
    friend class Leaving;
    Listener(std::shared_ptr<State> state, std::string token, std::shared_ptr<Page> page)
        : state_(std::move(state)), token_(std::move(token)), page_(std::move(page)) {}
    std::shared_ptr<State> state_;  // null once left
    std::string token_;
    std::shared_ptr<Page> page_;
  };

  Leaving();
  Leaving(const Leaving&) = delete;
  Leaving& operator=(const Leaving&) = delete;

  // Registers a page. When a round is current the page is asked to flush at once.
  Listener listen();
  // Starts a new round (superseding the current one) and asks every page to flush.
  std::shared_ptr<Round> ask();
  // Ends the current round, when there is one.
  void over();
  // The current round, or null.
  std::shared_ptr<Round> current() const;
  // Records what the page of `token` said in this round. Unknown tokens and pages that left are
  // ignored.
  void flushed(std::string_view token, Owed said);
  // How many pages are counted (including pages that left while asking).
  std::size_t pages() const;

 private:
  std::shared_ptr<State> state_;
};

// Asks every page to flush and decides whether the window may go on: false when a page holds
// work a person has to answer for, or when a newer round superseded this one; otherwise (every
// page wrote, or `ctx` ended before they all answered) the write gate is sealed, the writes still
// running are waited for, and the answer is true. `ctx` bounds only the wait for the pages: the
// running writes are always waited for, since what follows tears down what they write to.
bool settling(const base::Context& ctx, Leaving& leaving, Writing& writing);

// After a refused settle: true once every page of the current round has written; false when
// there is no current round, when it is superseded or ended, or when `ctx` ends first.
bool answering(const base::Context& ctx, const Leaving& leaving);

}  // namespace tarvo::adapter::webui::live
