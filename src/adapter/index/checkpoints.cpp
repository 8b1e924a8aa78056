#include "adapter/index/checkpoints.hpp"

#include <utility>

namespace tarvo::adapter::index {

Checkpoints::Checkpoints(Opener open, std::pair<base::Context, base::CancelFunc> life)
    : open_(std::move(open)),
      ctx_(std::move(life.first)),
      stop_(std::move(life.second)),
      thread_([this] { Run(); }) {}

Checkpoints::~Checkpoints() {
  stop_();
  if (thread_.joinable()) thread_.join();
  if (conn_) (void)conn_->Close();
}

void Checkpoints::Watch(Conn& writer) {
  sqlite3_wal_hook(writer.Handle(), &Checkpoints::Committed, this);
}

int Checkpoints::Committed(void* self, sqlite3*, const char*, int pages) {
  auto* c = static_cast<Checkpoints*>(self);
  if (pages >= c->pages_.load()) c->due_.Notify();
  return SQLITE_OK;
}

void Checkpoints::Run() {
  while (due_.Wait(ctx_)) {
    if (!conn_) {
      auto opened = open_();
      if (!opened) continue;  // tried again at the next commit past the mark
      conn_ = std::move(*opened);
    }
    // A passive checkpoint copies what it can and never fails the writer; a busy or locked file
    // is tried again at the next commit past the mark.
    (void)sqlite3_wal_checkpoint_v2(conn_->Handle(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                    nullptr);
  }
}

}  // namespace tarvo::adapter::index
