/*
 * Rations engines by counting free places rather than keeping idle engines. Take claims a place
 * under the lock and builds the engine after releasing it; the Engine handle later destroys that
 * engine and hands the place back through Return. Handles point at their pool, so the pool must
 * outlive them.
 */
#include "adapter/pdf/engines.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace tarvo::adapter::pdf {

Engine::Engine(Engine&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), ctx_(std::exchange(other.ctx_, nullptr)) {}

Engine& Engine::operator=(Engine&& other) noexcept {
  if (this != &other) {
    GiveBack();
    owner_ = std::exchange(other.owner_, nullptr);
    ctx_ = std::exchange(other.ctx_, nullptr);
  }
  return *this;
}

Engine::~Engine() { GiveBack(); }

void Engine::GiveBack() {
  // The engine goes before its place does: the other way round, a woken waiter could build one
  // while this still held its memory. Emptying both fields makes a second call harmless.
  if (ctx_) engine::DropEngine(std::exchange(ctx_, nullptr));
  if (auto* owner = std::exchange(owner_, nullptr)) owner->Return();
}

base::Result<Engine> Engines::Take(const base::Context& ctx, base::Clock::duration wait) {
  if (auto err = ctx.Err(); !err) return std::unexpected(err.error());
  {
    std::unique_lock lock(mu_);
    if (!ctx.WaitFor(freed_, lock, wait, [&] { return free_ > 0; })) {
      if (auto err = ctx.Err(); !err) return std::unexpected(err.error());
      // The cast drops fractions, so a wait of 1500 ms is reported as 1.
      return base::Failf("no PDF engine came free within {} seconds",
                         std::chrono::duration_cast<std::chrono::seconds>(wait).count());
    }
    --free_;
  }
  fz_context* made = engine::NewEngine(memoryLimit_);
  if (!made) {
    // No handle exists yet to return the place, so without this each failure would shrink the pool
    // for good.
    Return();
    return base::Fail("a PDF engine could not be made");
  }
  return Engine(this, made);
}

void Engines::Return() {
  {
    std::lock_guard lock(mu_);
    ++free_;
  }
  freed_.notify_one();
}

base::Result<Engines*> Shared() {
  static std::mutex mu;
  static std::unique_ptr<Engines> pool;
  std::lock_guard lock(mu);
  if (!pool) {
    // hardware_concurrency may give 0 when the count is unknown; the pool then gets 2.
    const int most = std::max(2, static_cast<int>(std::thread::hardware_concurrency()));
    pool = std::make_unique<Engines>(most, size_t(768) << 20);
  }
  return pool.get();
}

}  // namespace tarvo::adapter::pdf
