/*
 * Tests the folder chooser against a fake dialog that records what it was asked and ends on
 * command. Choose blocks, so most tests run it on another thread, wait until the fake is up, and
 * then end the dialog or cancel the context. The count of dialogs shown proves which calls were
 * refused before reaching the dialog.
 */
#include "app/picker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace tarvo::app {
namespace {

using namespace std::chrono_literals;
using core::port::ErrChoosing;
using core::port::ErrNoPicker;

// A dialog that stays up until the test ends it, the way a person would.
struct Dialog {
  std::mutex mu;
  int shown = 0;
  int dismissed = 0;
  std::string title, startingAt;
  picker::Ended ended;

  picker::Show Show() {
    return [this](const std::string& t, const std::string& at, picker::Ended e) {
      std::lock_guard lock(mu);
      ++shown;
      title = t;
      startingAt = at;
      ended = std::move(e);
      return std::function<void()>([this] {
        picker::Ended end;
        {
          std::lock_guard lock(mu);
          ++dismissed;
          // Taken under the lock, so that a dismissal and End cannot both report the same ending,
          // and called once the lock is released.
          end = std::move(ended);
        }
        if (end) end(std::string());
      });
    };
  }
  bool Up() {
    std::lock_guard lock(mu);
    return static_cast<bool>(ended);
  }
  void WaitUp() {
    while (!Up()) std::this_thread::sleep_for(1ms);
  }
  // Call it only while the dialog is up, after WaitUp: calling an empty std::function throws.
  void End(base::Result<std::string> r) {
    picker::Ended end;
    {
      std::lock_guard lock(mu);
      end = std::move(ended);
    }
    end(std::move(r));
  }
};

TEST(PickerTest, AnswersWhatTheDialogEndedWith) {
  struct Case {
    const char* name;
    base::Result<std::string> ended;
    std::string path;
    bool chose;
  } cases[] = {
      {"chosen", std::string("/home/ada/notes"), "/home/ada/notes", true},
      {"cancelled", std::string(), "", false},
  };
  for (auto& c : cases) {
    Dialog d;
    picker p(d.Show(), [] { return true; });
    auto got = std::async(std::launch::async, [&] {
      return p.Choose(base::Context::Background(), "Add a vault", "/home/ada");
    });
    // Choose stores the title and path under the lock before the dialog counts as up, so they can
    // be read afterwards.
    d.WaitUp();
    EXPECT_EQ(d.title, "Add a vault");
    EXPECT_EQ(d.startingAt, "/home/ada");
    d.End(c.ended);
    auto r = got.get();
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->path, c.path) << c.name;
    EXPECT_EQ(r->chose, c.chose) << c.name;
  }
}

TEST(PickerTest, DialogErrorIsReturnedAsIs) {
  Dialog d;
  picker p(d.Show(), [] { return true; });
  auto err = base::Error::New("the window is closed");
  auto got =
      std::async(std::launch::async, [&] { return p.Choose(base::Context::Background(), "", ""); });
  d.WaitUp();
  // The empty title passed to Choose is replaced by its default.
  EXPECT_EQ(d.title, "Choose a folder");
  d.End(base::Fail(err));
  auto r = got.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), err));
}

TEST(PickerTest, NoSchemasMeansNoPicker) {
  Dialog d;
  picker p(d.Show(), [] { return false; });
  auto r = p.Choose(base::Context::Background(), "", "");
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), ErrNoPicker));
  EXPECT_EQ(r.error().Message(), "this machine cannot put a folder picker up");
  // The refusal comes before the dialog is asked for.
  EXPECT_EQ(d.shown, 0);
}

TEST(PickerTest, OneDialogAtATime) {
  Dialog d;
  picker p(d.Show(), [] { return true; });
  auto first =
      std::async(std::launch::async, [&] { return p.Choose(base::Context::Background(), "", ""); });
  d.WaitUp();
  // Made on the test's own thread: if it queued behind the first instead of failing at once, the
  // test would hang, since End comes later.
  auto second = p.Choose(base::Context::Background(), "", "");
  ASSERT_FALSE(second);
  EXPECT_TRUE(base::Is(second.error(), ErrChoosing));
  EXPECT_EQ(second.error().Message(), "a folder picker is already open");
  d.End(std::string("/a"));
  ASSERT_TRUE(first.get());
  // Up again once the first ended.
  auto third =
      std::async(std::launch::async, [&] { return p.Choose(base::Context::Background(), "", ""); });
  d.WaitUp();
  d.End(std::string("/b"));
  auto r = third.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, "/b");
  // The refused second call is not among them.
  EXPECT_EQ(d.shown, 2);
}

TEST(PickerTest, EndedContextDismissesTheDialogAndFreesThePicker) {
  Dialog d;
  picker p(d.Show(), [] { return true; });
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto got = std::async(std::launch::async, [&] { return p.Choose(ctx, "", ""); });
  d.WaitUp();
  cancel();
  // Choose dismisses the dialog on its own thread, and this fake reports its end during that call,
  // so the slot is already free when Choose returns.
  auto r = got.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), base::ErrCanceled));
  EXPECT_EQ(d.dismissed, 1);
  // The dismissed dialog ended: another may come up.
  auto next =
      std::async(std::launch::async, [&] { return p.Choose(base::Context::Background(), "", ""); });
  d.WaitUp();
  d.End(std::string());
  // A cancelled dialog is a successful answer with an empty path, not an error.
  EXPECT_TRUE(next.get());
  // An already ended context does not put a dialog up at all.
  auto r2 = p.Choose(ctx, "", "");
  ASSERT_FALSE(r2);
  EXPECT_TRUE(base::Is(r2.error(), base::ErrCanceled));
  // One dialog was dismissed and one was ended by the test; the last call gave its slot back
  // without showing a third.
  EXPECT_EQ(d.shown, 2);
}

}  // namespace
}  // namespace tarvo::app
