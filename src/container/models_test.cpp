/*
 * Checks when a local model is opened, using a loopback hub that answers every request with 404
 * and counts it. The count shows whether an opening was attempted, and the holder's settled state
 * shows whether it has ended. One test fires the begin event and expects a request and a failure;
 * the other closes first and expects neither a request nor a hang.
 */
#include "container/models.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/context.hpp"
#include "base/http/server.hpp"
#include "base/sync.hpp"

namespace tarvo::container {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A model hub on loopback that has no model and counts who asked.
struct EmptyHub {
  // Raised in the server's handler and read by the test, which may be on different threads.
  std::atomic<int> asked{0};
  std::unique_ptr<base::http::Server> server;
  EmptyHub() {
    auto s = base::http::Server::Listen(
        "127.0.0.1:0", [this](const base::http::Request&, base::http::ResponseWriter& w) {
          ++asked;
          w.Start(404, {});
          w.Write("no such model");
        });
    EXPECT_TRUE(s);
    server = std::move(*s);
  }
};

TEST(Models, ALocalModelIsNotOpenedBeforeTheProgramSaysBegin) {
  EmptyHub hub;
  const fs::path cache = fs::path(::testing::TempDir()) / "models-begin-cache";
  // An earlier run's cache could satisfy the model without asking the hub, so it is removed.
  fs::remove_all(cache);
  ASSERT_EQ(setenv("XDG_CACHE_HOME", cache.c_str(), 1), 0);
  ASSERT_EQ(setenv("TARVO_MODEL_HUB", ("http://" + hub.server->Address()).c_str(), 1), 0);

  Config cfg;
  cfg.Embedding.Indexing.Use = "local";
  // Declared before the Models that point to it, so it is destroyed after them.
  base::Event begin;
  auto made = Models::Make(base::Context::Background(), cfg, nullptr, &begin);
  ASSERT_TRUE(made) << made.error().Message();
  Models& models = **made;
  ASSERT_NE(models.Indexing(), nullptr);

  // Nothing can show that nothing happens but a while of it.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(hub.asked.load(), 0);
  EXPECT_FALSE(models.Indexing()->Settled());

  begin.Fire();
  // The holder settles once the model was asked for; the hub had none.
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 10s);
  auto landed = models.Indexing()->Wait(ctx);
  cancel();
  ASSERT_FALSE(landed);
  // Wait also fails when its own ten seconds run out. Ruling that out shows that the failure came
  // from the opening itself.
  EXPECT_FALSE(base::Is(landed.error(), base::ErrDeadlineExceeded)) << landed.error().Message();
  EXPECT_TRUE(models.Indexing()->Settled());
  EXPECT_GT(hub.asked.load(), 0);
  EXPECT_TRUE(models.Close());
}

// begin is never fired here. Close can return only because cancelling the context ends the
// background thread's wait for it.
TEST(Models, ClosingBeforeBeginOpensNothing) {
  EmptyHub hub;
  ASSERT_EQ(setenv("TARVO_MODEL_HUB", ("http://" + hub.server->Address()).c_str(), 1), 0);
  Config cfg;
  cfg.Embedding.Indexing.Use = "local";
  base::Event begin;
  auto made = Models::Make(base::Context::Background(), cfg, nullptr, &begin);
  ASSERT_TRUE(made);
  EXPECT_TRUE((*made)->Close());
  // The thread lands the holder with the context's error even though nothing was opened, so it
  // counts as settled.
  EXPECT_TRUE((*made)->Indexing()->Settled());
  EXPECT_EQ(hub.asked.load(), 0);
}

}  // namespace
}  // namespace tarvo::container
