/*
 * Keeps one entry with a use count per fingerprint key and opens each document on a thread of its
 * own, while takers wait on the document's event. A Taken holds one use and returns it through
 * giveBack, which starts the idle time. The timer thread, evict and Close remove entries without
 * uses; they move the documents out under the mutex and let them go after it is released, since a
 * document's destructor closes its scan.
 */
#include "adapter/webui/assets/pool.hpp"

#include <algorithm>

#include "adapter/webui/assets/pictures.hpp"

namespace tarvo::adapter::webui::assets {

std::shared_ptr<Pool> Pool::Make(Options options) {
  std::shared_ptr<Pool> pool(new Pool(options));
  // The timer gets a raw pointer because a shared one would keep the pool alive for good. The
  // destructor joins the thread before the members go.
  pool->timer_ = std::jthread([raw = pool.get()] { raw->retire(); });
  return pool;
}

Pool::Pool(Options options) : options_(options), ctx_(base::Context::Background()) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  ctx_ = std::move(ctx);
  cancel_ = std::move(cancel);
}

Pool::~Pool() {
  // The context is cancelled before the joins, so an opener that heeds it ends early instead of
  // holding up the destructor.
  cancel_();
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    cv_.notify_all();
  }
  if (timer_.joinable()) timer_.join();
  for (auto& o : openings_)
    if (o.thread.joinable()) o.thread.join();
}

base::Result<Pool::Taken> Pool::Take(const base::Context& ctx, const Fingerprint& fp,
                                     Opener open) {
  const std::string key = fp.Key();
  std::shared_ptr<Document> doc;
  std::vector<std::shared_ptr<Document>> shut;
  {
    std::lock_guard lock(mu_);
    if (closing_) return base::Fail(errBusy);
    // Openings that are over are joined here, so their threads do not pile up.
    std::erase_if(openings_, [](opening& o) {
      // The flag is stored after failed() has taken and released mu_, so joining such a thread
      // while holding mu_ cannot deadlock.
      if (!o.over->load()) return false;
      o.thread.join();
      return true;
    });
    auto found = open_.find(key);
    if (found == open_.end()) {
      doc = std::make_shared<Document>();
      // The entry goes in before the document is open, so a second taker finds it and waits
      // instead of opening the file again.
      found = open_.emplace(key, entry{doc}).first;
      auto over = std::make_shared<std::atomic<bool>>(false);
      openings_.push_back(
          {std::jthread([this, key, doc, over, open = std::move(open), ctx = ctx_] {
             auto scan = open(ctx);
             if (scan)
               doc->scan = std::move(*scan);
             else
               doc->why = scan.error();
             doc->ready.Fire();
             if (!scan) failed(key, doc);
             over->store(true);
           }),
           over});
    }
    doc = found->second.doc;
    // The use is counted before evict runs, so the document being taken cannot be chosen for
    // closing. Clearing the idle time keeps the timer off it too.
    ++found->second.uses;
    found->second.idleUntil.reset();
    order_.remove(key);
    order_.push_back(key);
    evict(shut);
  }
  shut.clear();  // closed outside the lock
  // Made before the wait, so that a timeout or a failed opening also gives the use back when
  // `taken` goes.
  Taken taken(shared_from_this(), key, doc);
  if (!doc->ready.Wait(ctx)) return base::Fail(errBusy);
  if (doc->why) return base::Fail(*doc->why);
  return taken;
}

void Pool::failed(const std::string& key, const std::shared_ptr<Document>& doc) {
  std::lock_guard lock(mu_);
  auto found = open_.find(key);
  // The key may meanwhile belong to a newer document, so the pointers are compared before anything
  // is removed.
  if (found == open_.end() || found->second.doc != doc) return;
  open_.erase(found);
  order_.remove(key);
}

void Pool::evict(std::vector<std::shared_ptr<Document>>& shut) {
  while (open_.size() > options_.Most) {
    auto unused = std::find_if(order_.begin(), order_.end(), [this](const std::string& k) {
      auto e = open_.find(k);
      return e != open_.end() && e->second.uses == 0;
    });
    // Documents in use may exceed the limit. With Most at 2 and three entries, one unused is
    // closed; if all three are in use, all three stay.
    if (unused == order_.end()) return;
    auto e = open_.find(*unused);
    shut.push_back(std::move(e->second.doc));
    open_.erase(e);
    order_.erase(unused);
  }
}

void Pool::giveBack(const std::string& key, const std::shared_ptr<Document>& doc) {
  std::shared_ptr<Document> shut;
  {
    std::lock_guard lock(mu_);
    auto found = open_.find(key);
    if (found == open_.end() || found->second.doc != doc) return;  // evicted or replaced
    if (--found->second.uses > 0) return;
    if (closing_) {
      shut = std::move(found->second.doc);
      open_.erase(found);
      order_.remove(key);
      // Close has already removed the entries without uses, so only the return of the last
      // document in use wakes it.
      if (std::none_of(open_.begin(), open_.end(), [](const auto& e) { return e.second.uses > 0; }))
        empty_.Fire();
    } else {
      found->second.idleUntil = base::Clock::now() + options_.IdleFor;
      cv_.notify_all();
    }
  }
}

void Pool::retire() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    std::optional<base::Clock::time_point> next;
    // The earliest idle time sets how long to sleep; with none, the thread sleeps until notified.
    // Entries are checked against the clock after each wake, so an early wake closes nothing too
    // soon.
    for (const auto& [k, e] : open_)
      if (e.idleUntil && (!next || *e.idleUntil < *next)) next = e.idleUntil;
    if (next)
      cv_.wait_until(lock, *next);
    else
      cv_.wait(lock);
    std::vector<std::shared_ptr<Document>> shut;
    const auto now = base::Clock::now();
    for (auto it = open_.begin(); it != open_.end();) {
      if (it->second.uses == 0 && it->second.idleUntil && *it->second.idleUntil <= now) {
        shut.push_back(std::move(it->second.doc));
        // The key is a reference into the map's node, so it is removed from the order before the
        // node is erased.
        order_.remove(it->first);
        it = open_.erase(it);
      } else {
        ++it;
      }
    }
    lock.unlock();
    shut.clear();
    lock.lock();
  }
}

void Pool::Close() {
  std::vector<std::shared_ptr<Document>> shut;
  bool inUse = false;
  {
    std::lock_guard lock(mu_);
    // Set under the same lock as the walk below, so no Take can add an entry once the walk has
    // begun.
    closing_ = true;
    for (auto it = open_.begin(); it != open_.end();) {
      if (it->second.uses == 0) {
        shut.push_back(std::move(it->second.doc));
        it = open_.erase(it);
      } else {
        inUse = true;
        ++it;
      }
    }
    order_.clear();
    cv_.notify_all();
  }
  shut.clear();
  if (inUse) empty_.Wait();
}

std::size_t Pool::Open() const {
  std::lock_guard lock(mu_);
  return open_.size();
}

}  // namespace tarvo::adapter::webui::assets
