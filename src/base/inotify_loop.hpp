// InotifyLoop is the loop every inotify watch of the program runs: one thread waits in poll() on
// an inotify descriptor, on a waker (rung when the watch's context ends or the loop is stopped)
// and on one timer; it reads the events waiting in batches and hands each batch to its Reader,
// and tells the Reader when the timer is due. What the events mean is the Reader's business.
//
// The loop ends when its context ends, when it is stopped, or when the descriptor fails; then it
// closes the inotify descriptor (which drops every watch at once) and tells the Reader.
//
// Threads: Open, Start, Stop and the destructor are for the owner; the Reader is called on the
// loop's thread only, one call at a time, and Arm and Disarm are for that thread (from inside
// the Reader's calls). Fd() may be used to add and remove watches before Start and, after it,
// on the loop's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/fd.hpp"
#include "base/wake_fd.hpp"

namespace tarvo::base {

class InotifyLoop {
 public:
  // One event as read: the watch it came from, what happened, and the name of the entry it
  // concerns (empty for the watched folder itself, or for an overflow).
  struct Event {
    int wd;
    std::uint32_t mask;
    std::string name;
  };

  class Reader {
   public:
    virtual ~Reader() = default;
    // A batch: the events read until none was waiting, or until `room` of them or more were
    // (then `full` is true, and more may be waiting; the batch ends with the whole of the last
    // read).
    virtual void Read(const std::vector<Event>& events, bool full) = 0;
    // The timer armed with Arm came due (it is disarmed by now).
    virtual void Due() = 0;
    // The loop has ended; the inotify descriptor is closed. The last call.
    virtual void Ended() = 0;
  };

  // A loop with its own inotify descriptor and waker, reading batches of at most about `room`
  // events; not started. A failure reads "<what>: <the system's error>".
  static Result<std::unique_ptr<InotifyLoop>> Open(std::string_view what, std::size_t room);

  InotifyLoop(const InotifyLoop&) = delete;
  InotifyLoop& operator=(const InotifyLoop&) = delete;
  // Stops the loop.
  ~InotifyLoop();

  // The inotify descriptor, for adding and removing watches; -1 once the loop has ended.
  int Fd() const { return inotify_.Get(); }

  // Starts the thread, which runs until `ctx` ends or Stop. `reader` must outlive the loop's
  // thread (Stop before the reader goes). Call once.
  void Start(const Context& ctx, Reader& reader);
  // Ends the loop and waits for its thread; the Reader is not called afterwards. Later calls do
  // nothing.
  void Stop();

  // Arms the timer to come due `after` from now, unless it is armed already.
  void Arm(Clock::duration after);
  void Disarm() { due_.reset(); }

 private:
  InotifyLoop(base::Fd inotify, std::size_t room);
  void Run(std::stop_token stop, Reader& reader);
  // Reads the events waiting; false when the descriptor failed.
  bool Drain(Reader& reader);

  base::Fd inotify_;  // closed by the loop's thread when it ends
  WakeFd wake_;
  const std::size_t room_;
  Context ctx_ = Context::Background();
  std::optional<Clock::time_point> due_;  // the loop's thread's alone
  std::vector<Event> batch_;              // the loop's thread's alone
  std::unique_ptr<char[]> buffer_;
  std::jthread thread_;
};

}  // namespace tarvo::base
