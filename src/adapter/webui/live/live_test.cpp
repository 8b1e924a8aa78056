/*
 * Checks what waits for a listener that does not read, once for each way the three audiences of
 * Live are set up. A test makes a fresh Live, listens before it tells anything, tells through the
 * audience or the View methods, and then empties the queue to compare. Everything runs on one
 * thread, so the order and the losses are exact.
 */
#include "adapter/webui/live/live.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo::adapter::webui::live {
namespace {

using core::domain::Editing;
using core::domain::Place;
using core::domain::Went;

// Takes what waits now and stops at the first empty TryPop, so it never blocks for a later notice.
template <typename L>
auto Drain(L& l) {
  // The TryPop inside decltype is not evaluated, so this line names the element type and takes
  // nothing from the queue.
  std::vector<std::remove_cvref_t<decltype(*l.queue().TryPop())>> out;
  while (auto m = l.queue().TryPop()) out.push_back(*m);
  return out;
}

Changed Paths(std::string p) {
  return Changed{.Paths = {std::move(p)}};
}

TEST(LiveTest, TenNoticesUnreadThenAReloadThenNormal) {
  Live live;
  auto l = live.Listeners.listen();
  // With room for 8, notices 0 to 7 wait and 8 and 9 are lost.
  for (int i = 0; i < 10; ++i) live.Listeners.tell(Paths(std::to_string(i)));
  auto got = Drain(l);
  ASSERT_EQ(got.size(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], Paths(std::to_string(i)));

  live.Listeners.tell(Paths("10"));  // the first notice after the loss becomes a reload
  live.Listeners.tell(Paths("11"));
  EXPECT_EQ(Drain(l), (std::vector<Changed>{Changed{.Reload = true}, Paths("11")}));
}

TEST(LiveTest, OnlyTheNewestFocusWaits) {
  Live live;
  auto l = live.Watching.listen();
  live.Focus(base::Context::Background(), Place{.Path = "a.md", .Start = 1, .Length = 2});
  live.Focus(base::Context::Background(),
             Place{.Path = "b.md", .Start = 3, .Length = 4, .Also = {{.Start = 9, .Length = 1}}});
  EXPECT_EQ(Drain(l),
            (std::vector<Place>{Place{.Path = "b.md", .Start = 3, .Length = 4, .Also = {{9, 1}}}}));
}

TEST(LiveTest, AnEditsDoneStateIsNeverReplaced) {
  Live live;
  auto l = live.Drawing.listen();
  auto ctx = base::Context::Background();
  auto edit = [](std::string change, std::string text, bool done) {
    return Editing{
        .Change = std::move(change), .Path = "n.md", .Text = std::move(text), .Done = done};
  };
  // a2 takes the place of a1, and a3 takes that same place ahead of b1. Since a3 is done, a4
  // cannot replace it and waits as a new entry behind b1.
  live.Editing(ctx, edit("A", "a1", false));
  live.Editing(ctx, edit("A", "a2", false));
  live.Editing(ctx, edit("B", "b1", false));
  live.Editing(ctx, edit("A", "a3", true));
  live.Editing(ctx, edit("A", "a4", false));
  EXPECT_EQ(Drain(l), (std::vector<Editing>{edit("A", "a3", true), edit("B", "b1", false),
                                            edit("A", "a4", false)}));
}

TEST(LiveTest, EightDistinctEditsFillTheRoom) {
  Live live;
  auto l = live.Drawing.listen();
  auto ctx = base::Context::Background();
  for (int i = 0; i < 9; ++i) live.Editing(ctx, Editing{.Change = std::to_string(i)});
  live.Editing(ctx, Editing{.Change = "3", .Text = "newer"});  // still replaces its own state
  auto got = Drain(l);
  ASSERT_EQ(got.size(), 8u);
  EXPECT_EQ(got[7].Change, "7");  // the ninth was dropped
  EXPECT_EQ(got[3].Text, "newer");
  live.Editing(ctx, Editing{.Change = "9"});  // no reload rule: the next simply passes
  EXPECT_EQ(Drain(l), std::vector<Editing>{Editing{.Change = "9"}});
}

TEST(LiveTest, MovedTellsOneRenamedNotice) {
  Live live;
  auto l = live.Listeners.listen();
  live.Moved(base::Context::Background(), Went{.From = "a.md", .To = "b/a.md"});
  std::vector<Changed> want{Changed{.Renamed = {Went{.From = "a.md", .To = "b/a.md"}}}};
  EXPECT_EQ(Drain(l), want);
}

}  // namespace
}  // namespace tarvo::adapter::webui::live
