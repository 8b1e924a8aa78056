// The shelf: page pictures kept on disk across runs, one JPEG file per shot in one folder, named
// by the SHA-256 of the shot. The folder is swept back to at most `most` bytes (least recently
// used first) after every 64 MiB written. A file is read and written only by its exact name in
// that folder; writes go to a temporary name first, so a reader never sees half a picture.
//
// Safe from any number of threads; the sweep runs on a thread of its own, joined by the
// destructor.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "adapter/webui/assets/shot.hpp"
#include "base/error.hpp"

namespace tarvo::adapter::webui::assets {

class Shelf {
 public:
  static constexpr int64_t kMost = 512LL << 20;
  static constexpr int64_t kSweepEvery = 64LL << 20;

  // A shelf in `dir`, made (mode 0755) when missing; fails when it cannot be.
  static base::Result<std::unique_ptr<Shelf>> At(const std::string& dir, int64_t most = kMost);
  ~Shelf();

  // The picture of `shot`, when the shelf has it (it then counts as just used).
  std::optional<std::string> Get(const Shot& shot);
  // Keeps the picture; failures are ignored (the shelf is only a cache).
  void Put(const Shot& shot, const std::string& jpeg);
  // The file name a shot is kept under.
  static std::string Named(const Shot& shot);
  // Removes the least recently used files until at most `most` bytes remain.
  void Sweep();
  const std::string& Dir() const { return dir_; }

 private:
  Shelf(std::string dir, int fd, int64_t most) : dir_(std::move(dir)), fd_(fd), most_(most) {}
  std::string dir_;
  int fd_;  // the folder, opened once
  int64_t most_;
  std::mutex mu_;
  int64_t since_ = 0;  // bytes written since the last sweep
  std::jthread sweeping_;
  std::atomic<bool> swept_{true};
};

}  // namespace tarvo::adapter::webui::assets
