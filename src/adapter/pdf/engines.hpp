// The engines that open PDF documents, shared by the whole process. At most `most` engines
// exist at once (max(2, processors) for the shared pool); each opening takes a fresh one and
// gives it back when its document closes, so nothing from one document lingers into the next.
// Asking for an engine waits for one to come free, for at most the given time.
//
// Engines is safe from any thread; an Engine belongs to one thread at a time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "adapter/pdf/engine.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace tarvo::adapter::pdf {

class Engines;

// One engine, held until it is destroyed.
class Engine {
 public:
  Engine() = default;
  Engine(Engine&& other) noexcept;
  Engine& operator=(Engine&& other) noexcept;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  fz_context* get() const { return ctx_; }

 private:
  friend class Engines;
  Engine(Engines* owner, fz_context* ctx) : owner_(owner), ctx_(ctx) {}
  void GiveBack();
  Engines* owner_ = nullptr;
  fz_context* ctx_ = nullptr;
};

class Engines {
 public:
  // `memoryLimit` bounds what one engine may allocate, whatever the file asks for.
  Engines(int most, size_t memoryLimit) : free_(most), memoryLimit_(memoryLimit) {}

  // A fresh engine once one of the `most` is free; fails when `wait` passes first ("no PDF
  // engine came free within %d seconds") or with the context's error when it ends first.
  base::Result<Engine> Take(const base::Context& ctx, base::Clock::duration wait);

 private:
  friend class Engine;
  void Return();

  std::mutex mu_;
  std::condition_variable_any freed_;
  int free_;
  size_t memoryLimit_;
};

// The process's pool: max(2, processors at first use) engines, each within 768 MiB.
base::Result<Engines*> Shared();

}  // namespace tarvo::adapter::pdf
