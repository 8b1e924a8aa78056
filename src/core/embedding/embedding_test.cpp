/*
 * Drives the holder through its landing, refusal, disowning and closing with a fake embedder that
 * counts its runs and closes. The tests ask through the two views and compare the errors and the
 * counts. Threads with short sleeps stand in for a model that is slow to arrive.
 */
#include "core/embedding/embedding.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tarvo::core::embedding {
namespace {

using base::Context;

// An embedder that answers one zero vector per text and counts what is done to it.
class Counting : public port::Embedder {
 public:
  base::Result<std::vector<std::vector<float>>> Embed(const Context&,
                                                      const std::vector<std::string>& t) override {
    ++runs;
    // Every component carries tag, so the first number of an answer tells which of two embedders
    // gave it.
    return std::vector<std::vector<float>>(t.size(), std::vector<float>(4, tag));
  }
  port::EmbeddingModel Model() const override { return {"m", 4, 16, "mean"}; }
  base::Status Close() override {
    ++closes;
    return base::Ok();
  }
  float tag = 0;
  // Atomic because the fake may be called from a thread other than the one that reads the counts.
  std::atomic<int> runs = 0, closes = 0;
};

const port::EmbeddingModel kModel{"m", 4, 16, "mean"};

TEST(Embedding, AskingNeverWaitsAndFillingWaitsForTheLanding) {
  Embedding e(kModel);
  EXPECT_EQ(e.Asking().Model(), kModel);
  auto asked = e.Asking().Embed(Context::Background(), {"a"});
  ASSERT_FALSE(asked);
  EXPECT_TRUE(base::Is(asked.error(), ErrArriving));
  EXPECT_EQ(asked.error().Message(), "the model is still arriving");

  auto model = std::make_shared<Counting>();
  // Declared after the holder and the model, so it is destroyed, and thereby joined, before either
  // of them goes away.
  std::jthread later([&] {
    // The pause lets the filling call below start waiting first; should the landing win the race,
    // the expectations still hold.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    e.Landed(model, std::nullopt);
  });
  auto filled = e.Filling().Embed(Context::Background(), {"a", "b"});
  ASSERT_TRUE(filled) << filled.error().Message();
  EXPECT_EQ(filled->size(), 2u);
  EXPECT_TRUE(e.Asking().Embed(Context::Background(), {"a"}));
  // One filling call and one question after the landing make two; the question refused earlier
  // never reached the model.
  EXPECT_EQ(model->runs, 2);
}

TEST(Embedding, AFailedLandingIsTheAnswerOfBothViews) {
  Embedding e(kModel);
  const auto why = base::Error::New("no model to run: name a repository or a directory");
  // A null embedder with a reason settles the holder too, so even the filling view answers at
  // once.
  e.Landed(nullptr, why);
  for (port::Embedder* view : {&e.Asking(), &e.Filling()}) {
    auto got = view->Embed(Context::Background(), {"a"});
    ASSERT_FALSE(got);
    EXPECT_TRUE(base::Is(got.error(), why));
  }
  EXPECT_TRUE(base::Is(e.Wait(Context::Background()).error(), why));
}

TEST(Embedding, ALateLandingIsClosedAndTheFirstStays) {
  Embedding e(kModel);
  auto first = std::make_shared<Counting>(), second = std::make_shared<Counting>();
  first->tag = 1;
  second->tag = 2;
  e.Landed(first, std::nullopt);
  e.Landed(second, std::nullopt);
  // The late embedder is closed before Landed returns, so its count can be read without waiting.
  EXPECT_EQ(second->closes, 1);
  EXPECT_EQ(first->closes, 0);
  auto got = e.Asking().Embed(Context::Background(), {"a"});
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)[0][0], 1);
}

TEST(Embedding, DisowningClosesTheModelAndAnswersWithTheReason) {
  Embedding e(kModel);
  auto model = std::make_shared<Counting>();
  e.Landed(model, std::nullopt);
  const auto why = base::Error::New("the two placements disagree");
  // Disown passes on the close status of the model it held, which is success here.
  EXPECT_TRUE(e.Disown(why));
  EXPECT_EQ(model->closes, 1);
  auto got = e.Filling().Embed(Context::Background(), {"a"});
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), why));
  // Disowning before a landing settles too: the landing that follows is refused and closed.
  Embedding early(kModel);
  // Nothing is held yet, so there is nothing to close and the status is success.
  EXPECT_TRUE(early.Disown(why));
  auto late = std::make_shared<Counting>();
  early.Landed(late, std::nullopt);
  EXPECT_EQ(late->closes, 1);
  EXPECT_TRUE(base::Is(early.Asking().Embed(Context::Background(), {"a"}).error(), why));
}

TEST(Embedding, ClosingReleasesTheModelAndWakesAWaitingFill) {
  Embedding e(kModel);
  std::atomic<bool> woke = false;
  base::Status waited;
  std::jthread filler([&] {
    waited = e.Wait(Context::Background());
    woke = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(woke);
  EXPECT_TRUE(e.Close());
  // waited is a plain variable: joining first makes the thread's write visible and rules out a
  // race on it.
  filler.join();
  ASSERT_FALSE(waited);
  EXPECT_TRUE(base::Is(waited.error(), ErrArriving));

  Embedding held(kModel);
  auto model = std::make_shared<Counting>();
  held.Landed(model, std::nullopt);
  EXPECT_TRUE(held.Filling().Close());  // a view's Close is the holder's
  EXPECT_EQ(model->closes, 1);
  // Close records no reason, so a closed holder answers as if the model were still on its way.
  EXPECT_TRUE(base::Is(held.Filling().Embed(Context::Background(), {"a"}).error(), ErrArriving));
}

TEST(Embedding, AWaitEndsWithItsContext) {
  Embedding e(kModel);
  // No landing ever comes here, so only the 20 ms deadline can end the wait.
  auto [ctx, cancel] = base::WithTimeout(Context::Background(), std::chrono::milliseconds(20));
  auto got = e.Filling().Embed(ctx, {"a"});
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), base::ErrDeadlineExceeded));
}

}  // namespace
}  // namespace tarvo::core::embedding
