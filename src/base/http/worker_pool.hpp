// WorkerPool runs each job on a thread of its own, taken from a pool that grows on demand: a
// job is handed to an idle thread when there is one, else a new thread is started (up to
// `max_threads`; past that, jobs wait for a thread to come free). Threads idle for longer than
// `linger` end and are joined. Long jobs (open streams) therefore never hold up short ones.
//
// Run is safe from any thread. Close (also run by the destructor) refuses new jobs, waits for
// every job already given to finish and joins every thread; nothing is detached.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace tarvo::base::http {

class WorkerPool {
 public:
  struct Options {
    std::size_t max_threads = 1024;
    std::chrono::milliseconds linger{30'000};
  };
  WorkerPool() : WorkerPool(Options{}) {}
  explicit WorkerPool(Options options);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Hands `job` to a thread; false (and the job is dropped) once the pool is closed.
  bool Run(std::function<void()> job);
  void Close();

  // Threads alive now, running or idle; of those, the idle ones.
  std::size_t Threads();
  std::size_t Idle();

 private:
  struct Worker {
    std::jthread thread;
    bool ended = false;  // its loop has returned; join it
  };
  void Loop(std::list<Worker>::iterator self);
  void ReapLocked(std::unique_lock<std::mutex>& lock);

  const Options options_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::list<Worker> workers_;
  std::size_t idle_ = 0;
  std::size_t alive_ = 0;
  bool closed_ = false;
};

}  // namespace tarvo::base::http
