/*
 * Jobs pass through one queue guarded by mu_: Run appends and either wakes a worker or starts one,
 * and Loop takes from the front and runs the job with the lock released. A worker leaving its loop
 * only marks its list entry; a later Run or Close joins it.
 */
#include "base/http/worker_pool.hpp"

namespace tarvo::base::http {

WorkerPool::WorkerPool(Options options) : options_(options) {}

WorkerPool::~WorkerPool() {
  Close();
}

bool WorkerPool::Run(std::function<void()> job) {
  std::unique_lock lock(mu_);
  if (closed_) return false;
  ReapLocked(lock);
  jobs_.push_back(std::move(job));
  // Threads notified but not yet awake still count as idle, so idle_ is compared with the whole
  // queue: 1 idle and 2 queued starts another thread.
  if (idle_ >= jobs_.size() || alive_ >= options_.max_threads) {
    lock.unlock();
    cv_.notify_one();
    return true;
  }
  ++alive_;
  workers_.emplace_back();
  auto it = std::prev(workers_.end());
  it->thread = std::jthread([this, it] { Loop(it); });
  return true;
}

void WorkerPool::Loop(std::list<Worker>::iterator self) {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    bool got = cv_.wait_for(lock, options_.linger, [&] { return closed_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty() && (closed_ || !got)) break;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // whatever the job held goes before the thread waits again
    lock.lock();
  }
  --alive_;
  self->ended = true;
}

void WorkerPool::ReapLocked(std::unique_lock<std::mutex>& lock) {
  std::list<Worker> ended;
  for (auto it = workers_.begin(); it != workers_.end();) {
    auto next = std::next(it);
    if (it->ended) ended.splice(ended.end(), workers_, it);
    it = next;
  }
  if (ended.empty()) return;
  lock.unlock();
  ended.clear();  // joins: each has left its loop and only returns
  lock.lock();
}

void WorkerPool::Close() {
  std::list<Worker> all;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    // Splicing moves the list nodes themselves, so the iterator each worker holds stays valid.
    all.splice(all.end(), workers_);
  }
  cv_.notify_all();
  all.clear();  // every thread drains the jobs left, then ends; joined here
}

std::size_t WorkerPool::Threads() {
  std::lock_guard lock(mu_);
  return alive_;
}

std::size_t WorkerPool::Idle() {
  std::lock_guard lock(mu_);
  return idle_;
}

}  // namespace tarvo::base::http
