/*
 * Checks the task registry from both sides: what Current lists, and what a watcher hands out
 * through Next. Set and Done change the registry; a watcher first yields the list as it stands,
 * later the newest list, and nullopt once its context ends or the wait runs out. Each test builds
 * its own registry, so the tests share no state.
 */
#include "core/task/tasks.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace tarvo::core::task {
namespace {

using base::Context;

std::vector<std::string> Ids(const List& l) {
  std::vector<std::string> out;
  for (const auto& t : l) out.push_back(t.ID);
  return out;
}

TEST(Tasks, OrderIsFirstSetSinceLastDone) {
  Tasks tasks;
  tasks.Set({.ID = "a", .Doing = "one"});
  tasks.Set({.ID = "b"});
  tasks.Set({.ID = "a", .Doing = "two", .Done = 3});
  ASSERT_EQ(Ids(tasks.Current()), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(tasks.Current()[0].Doing, "two");
  EXPECT_EQ(tasks.Current()[0].Done, 3);

  // Done drops the entry together with its place, so the same ID set again joins at the end,
  // behind "b".
  tasks.Done("a");
  tasks.Set({.ID = "a"});
  EXPECT_EQ(Ids(tasks.Current()), (std::vector<std::string>{"b", "a"}));
}

TEST(Tasks, NoChangeTellsNobody) {
  Tasks tasks;
  auto [ctx, cancel] = base::WithCancel(Context::Background());
  auto w = tasks.Watch(ctx);
  EXPECT_EQ(w->Next(ctx), List{});  // the current, empty list comes first
  tasks.Done("unknown");
  tasks.Set({.ID = ""});
  // No list is expected here, so the wait needs a deadline of its own: ctx is still live and would
  // not end it.
  auto [quick, stop] = base::WithTimeout(ctx, std::chrono::milliseconds(20));
  EXPECT_EQ(w->Next(quick), std::nullopt);
}

TEST(Tasks, SlowWatcherSeesOnlyTheNewestList) {
  Tasks tasks;
  auto w = tasks.Watch(Context::Background());
  for (int i = 1; i <= 10; ++i) tasks.Set({.ID = "walking the notes", .Done = i});
  // Nothing was read during the ten Sets, so neither the initial empty list nor the counts 1 to 9
  // may turn up here.
  auto got = w->Next(Context::Background());
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].Done, 10);
}

TEST(Tasks, WatcherClosesWithItsContext) {
  Tasks tasks;
  auto [ctx, cancel] = base::WithCancel(Context::Background());
  auto w = tasks.Watch(ctx);
  // Takes the initial list first, so that the Next below has nothing to hand out and has to wait
  // for the cancel.
  ASSERT_TRUE(w->Next(Context::Background()));
  std::jthread t([c = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    c();
  });
  EXPECT_EQ(w->Next(Context::Background()), std::nullopt);  // closed, not stuck
  tasks.Set({.ID = "after"});                              // no longer told
  EXPECT_EQ(w->Next(Context::Background()), std::nullopt);
}

TEST(Tasks, ProducersNeverBlockOnWatchers) {
  Tasks tasks;
  auto [ctx, cancel] = base::WithCancel(Context::Background());
  std::vector<std::shared_ptr<Watcher>> idle;
  for (int i = 0; i < 5; ++i) idle.push_back(tasks.Watch(ctx));  // never read
  {
    // Leaving this block joins the producers, so each Done has run before Current is checked.
    std::vector<std::jthread> producers;
    for (int p = 0; p < 4; ++p)
      producers.emplace_back([&, p] {
        for (int i = 0; i < 2000; ++i) tasks.Set({.ID = "p" + std::to_string(p), .Done = i});
        tasks.Done("p" + std::to_string(p));
      });
  }
  EXPECT_TRUE(tasks.Current().empty());
  cancel();
}

TEST(Tasks, RegistryMayGoBeforeItsWatchers) {
  auto [ctx, cancel] = base::WithCancel(Context::Background());
  std::shared_ptr<Watcher> w;
  {
    Tasks tasks;
    w = tasks.Watch(ctx);
  }
  cancel();  // must not reach the registry that is gone
  EXPECT_TRUE(w->Next(Context::Background()));  // the first list is still there
  EXPECT_EQ(w->Next(Context::Background()), std::nullopt);
}

}  // namespace
}  // namespace tarvo::core::task
