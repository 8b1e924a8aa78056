/*
 * Tracks open pages in a token-keyed map and turns their answers into one-way signals that waiting
 * threads see on a Round. Each change to what pages owe ends in reckon(), which rereads the whole
 * map and fires what now holds. The map's mutex is taken before a round's own and never the other
 * way round; waiters hold only the round's, so they don't hold up answers. Settling asks first and
 * seals the write gate last.
 */
#include "adapter/webui/live/leaving.hpp"

#include <utility>

namespace tarvo::adapter::webui::live {

// Round

Round::Fired Round::fired() const {
  std::lock_guard lock(mu_);
  return fired_;
}

Round::Fired Round::Wait(const base::Context& ctx, Fired which) const {
  std::unique_lock lock(mu_);
  ctx.Wait(cv_, lock, [&] {
    return (which.written && fired_.written) || (which.questions && fired_.questions) ||
           (which.over && fired_.over);
  });
  return fired_;
}

void Round::fire(bool Fired::*signal) {
  std::lock_guard lock(mu_);
  fired_.*signal = true;
  // Waiters may be waiting for different signals, so all are woken to test their own.
  cv_.notify_all();
}

// Leaving

struct Leaving::State {
  mutable std::mutex mu;
  std::uint64_t next = 0;
  std::map<std::string, std::shared_ptr<Page>, std::less<>> pages;
  std::shared_ptr<Round> round;  // the current round; null when there is none

  // The page of `token` left. Under mu.
  void left(const std::string& token, const std::shared_ptr<Page>& page) {
    auto it = pages.find(token);
    if (it != pages.end() && it->second != page) return;
    if (page->gone) return;
    page->tell->Close();
    if (page->said == Owed::kAsking) {
      // The person's question goes unanswered with the page: keep counting it as not written.
      page->said = Owed::kNothing;
      page->gone = true;
    } else if (it != pages.end()) {
      pages.erase(it);
    }
    // A departure can complete the round: if this was the last page still owing, written fires
    // here.
    reckon();
  }

  // Fires what the pages' answers call for in the current round. Under mu.
  void reckon() {
    if (!round) return;
    Round::Fired fired = round->fired();
    bool asking = false;
    // Starts true, so a round without pages counts as written at once. With one page at kWritten
    // and one at kAsking, written ends false and asking true.
    bool written = true;
    for (const auto& [token, page] : pages) {
      asking = asking || page->said == Owed::kAsking;
      written = written && page->said == Owed::kWritten;
    }
    if (asking && !fired.questions) round->fire(&Round::Fired::questions);
    if (written && !fired.written) round->fire(&Round::Fired::written);
  }

  // Marks the current round past and drops it. Under mu.
  void end() {
    if (!round) return;
    // Fired before the pointer is dropped: waiters hold their own reference and would otherwise
    // sleep until their context ends.
    round->fire(&Round::Fired::over);
    round = nullptr;
  }
};

Leaving::Leaving() : state_(std::make_shared<State>()) {}

Leaving::Listener::Listener(Listener&& other) noexcept
    : state_(std::move(other.state_)),
      token_(std::move(other.token_)),
      page_(std::move(other.page_)) {}

Leaving::Listener& Leaving::Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    leave();
    state_ = std::move(other.state_);
    token_ = std::move(other.token_);
    page_ = std::move(other.page_);
  }
  return *this;
}

void Leaving::Listener::leave() {
  auto state = std::exchange(state_, nullptr);
  if (!state) return;
  std::lock_guard lock(state->mu);
  state->left(token_, page_);
}

Leaving::Listener Leaving::listen() {
  auto& s = *state_;
  std::lock_guard lock(s.mu);
  // A gone page can no longer answer, so left in the map it would keep written from ever firing.
  std::erase_if(s.pages, [](const auto& entry) { return entry.second->gone; });
  auto token = std::to_string(s.next++);
  auto page = std::make_shared<Page>();
  page->tell = std::make_shared<base::Queue<std::string>>(1);
  if (s.round) page->tell->TryPush(token);
  s.pages.emplace(token, page);
  s.reckon();
  return Listener(state_, std::move(token), std::move(page));
}

std::shared_ptr<Round> Leaving::ask() {
  auto& s = *state_;
  std::lock_guard lock(s.mu);
  s.end();
  s.round = std::make_shared<Round>();
  for (auto& [token, page] : s.pages) {
    // Answers belong to one round; an old kWritten would let the new one finish before the page
    // flushed again.
    page->said = Owed::kNothing;
    if (!page->gone) page->tell->TryPush(token);  // a request already waiting is enough
  }
  s.reckon();
  return s.round;
}

void Leaving::over() {
  std::lock_guard lock(state_->mu);
  state_->end();
}

std::shared_ptr<Round> Leaving::current() const {
  std::lock_guard lock(state_->mu);
  return state_->round;
}

void Leaving::flushed(std::string_view token, Owed said) {
  auto& s = *state_;
  std::lock_guard lock(s.mu);
  auto it = s.pages.find(token);
  if (it == s.pages.end() || it->second->gone) return;
  // A later answer replaces the earlier one, so kAsking can become kWritten; questions stays
  // fired, and written can still follow.
  it->second->said = said;
  s.reckon();
}

std::size_t Leaving::pages() const {
  std::lock_guard lock(state_->mu);
  return state_->pages.size();
}

bool settling(const base::Context& ctx, Leaving& leaving, Writing& writing) {
  auto round = leaving.ask();
  auto fired = round->Wait(ctx, {.written = true, .questions = true, .over = true});
  // Tested before anything is sealed, so after a refusal pages can still write. If ctx ended
  // first, neither is set and settling goes on.
  if (fired.questions || fired.over) return false;
  writing.Seal()->Wait();
  return true;
}

bool answering(const base::Context& ctx, const Leaving& leaving) {
  auto round = leaving.current();
  if (!round) return false;
  // The wait leaves out questions: after a refusal it has usually fired already and would end the
  // wait immediately.
  return round->Wait(ctx, {.written = true, .over = true}).written;
}

}  // namespace tarvo::adapter::webui::live
