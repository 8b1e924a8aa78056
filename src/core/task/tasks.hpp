// Tasks: the registry of background work that is running or has failed, shown by the window.
// Producers Set a task under a stable identity as it progresses and mark it Done when it ends;
// a failed task stays until its identity is set again or marked done. Watchers receive the
// whole current list after every change, through a slot that holds one list: a slow watcher
// skips to the newest list and never blocks a producer.
//
// Every operation is safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/sync.hpp"

namespace tarvo::core::task {

enum class Counting : int { Things = 0, Bytes = 1 };

struct Task {
  std::string ID;      // stable identity chosen by the producer
  std::string Doing;   // what is being done, as shown to the person
  std::string About;   // what it is being done to; may be empty
  int64_t Done = 0;    // units finished so far
  int64_t Total = 0;   // units expected; 0 = unknown
  std::string Failed;  // the failure's message; empty while healthy
  bool Asked = false;  // set by the tasks of reading scanned documents
  task::Counting Counting = Counting::Things;
  bool operator==(const Task&) const = default;
};

using List = std::vector<Task>;

// What a watcher receives lists from; it is closed when the watcher's context ends.
class Watcher {
 public:
  // The newest list not yet taken; nothing once closed and drained or when `ctx` ends.
  std::optional<List> Next(const base::Context& ctx) { return slot_.Take(ctx); }

 private:
  friend class Tasks;
  base::Latest<List> slot_;
  // Forgets this watcher when its context ends; reset by the registry if it goes first.
  std::optional<std::stop_callback<std::function<void()>>> ended_;
};

class Tasks {
 public:
  Tasks() = default;
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;
  ~Tasks();

  // Stores or replaces the task under its identity; nothing happens for an empty identity.
  void Set(const Task& t);
  // Removes the task; nothing happens (and nobody is told) when the identity is unknown.
  void Done(const std::string& id);
  // A copy of the held tasks, in the order each was first set.
  List Current() const;
  // A watcher whose first list (the current one) is already waiting; closed when `ctx` ends.
  std::shared_ptr<Watcher> Watch(const base::Context& ctx);

 private:
  List CurrentLocked() const;
  void TellLocked();
  void Forget(const Watcher* w);

  mutable std::mutex mu_;
  std::map<std::string, Task> held_;
  std::vector<std::string> order_;
  std::list<std::shared_ptr<Watcher>> waiting_;
};

}  // namespace tarvo::core::task
