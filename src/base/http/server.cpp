// The loopback server over Boost.Beast and Asio coroutines. Everything Beast touches stays in this
// file: it is slow to compile.
//
// Each connection is a Session: a coroutine on a strand of its own that reads one request at a
// time, hands it to the worker pool and, while the handler runs, keeps a read open on the socket
// so that a peer that goes away is noticed at once. The handler's ResponseWriter (an Exchange)
// hands every write to the session's strand and waits for it to complete, so a slow peer slows
// the handler instead of piling bytes up in memory.
//
// Every wait on the peer runs under the session's one deadline (`Arm`): when it passes, the
// socket's operations are cancelled and the wait ends with `expired_` set. Only one such wait is
// ever armed at a time: the coroutine's phases (next request, header, body, refusal) and the
// handler's writes never overlap.
#include "base/http/server.hpp"

// clang-format off
#include <utility>  // Boost 1.74's Asio needs it before itself under g++ 12
#include <boost/asio.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
// clang-format on

#include <strings.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <limits>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <map>
#include <set>
#include <thread>

#include <malloc.h>
#include <sys/resource.h>

#include "base/http/worker_pool.hpp"

namespace tarvo::base::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
using error_code = boost::system::error_code;

// Bytes of a next request that may arrive while one is answered (pipelining) and are kept; past
// that the session stops reading until the answer is done.
constexpr std::size_t kPipelineKeep = 64 << 10;
// After refusing a request, what is read and dropped so the peer sees the refusal.
constexpr std::size_t kDrainBytes = 1 << 20;
constexpr auto kDrainTime = std::chrono::milliseconds(500);

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Field names are tokens; values must not carry line breaks or NUL, or they would end the header.
bool ValidName(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c <= 32 || c >= 127 || c == ':' || c == '(' || c == ')' || c == ',' || c == ';' ||
        c == '<' || c == '>' || c == '@' || c == '[' || c == ']' || c == '\\' || c == '"' ||
        c == '/' || c == '?' || c == '=' || c == '{' || c == '}')
      return false;
  return true;
}
bool ValidValue(std::string_view s) {
  for (char c : s)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

std::string_view View(beast::string_view s) {
  return {s.data(), s.size()};
}

std::string EndpointText(const tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6()) return fmt::format("[{}]:{}", addr.to_string(), ep.port());
  return fmt::format("{}:{}", addr.to_string(), ep.port());
}

Error NetError(std::string_view what, const error_code& ec) {
  if (ec.category() == boost::system::system_category()) return SystemError(what, ec.value());
  return Error::New(fmt::format("{}: {}", what, ec.message()));
}

class Session;
class Core;

// One request being answered: the handler's ResponseWriter.
class Exchange final : public ResponseWriter {
 public:
  Exchange(std::shared_ptr<Session> session, Core* core, Request req, CancelFunc cancel, bool head,
           bool http10, bool keep)
      : req(std::move(req)),
        cancel(std::move(cancel)),
        session_(std::move(session)),
        core_(core),
        head_(head),
        http10_(http10),
        keep_(keep) {}

  void Start(int status, Headers headers) override;
  bool Write(std::string_view bytes) override;
  void Finish() override;

  // After the handler returned (or threw): whatever it left unsaid is said or cut.
  void Conclude(bool threw);
  // The peer went away: ends the context; every later write fails.
  void PeerGone() {
    gone.store(true);
    cancel();
  }

  Request req;
  CancelFunc cancel;
  std::atomic<bool> gone{false};
  // Whether the connection can carry another request; read on the strand once the handler ended.
  bool reusable = true;

 private:
  enum class Framing { kNone, kLength, kChunked, kClose };
  // Hands `prefix`, `payload` and `suffix` to the strand and waits until they are written.
  bool Transmit(std::string prefix, std::string_view payload = {}, std::string_view suffix = {});

  std::shared_ptr<Session> session_;
  Core* core_;
  const bool head_, http10_;
  bool keep_;
  bool started_ = false, finished_ = false, header_sent_ = false, bodiless_ = false;
  Framing framing_ = Framing::kNone;
  std::uint64_t declared_ = 0, sent_ = 0;
  std::string header_;

  std::mutex mu_;
  std::condition_variable cv_;
  int result_ = -1;  // -1 while a transmission is on its way, then 0 or 1
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Core* core)
      : socket_(std::move(socket)),
        core_(core),
        wake_(socket_.get_executor()),
        limit_(socket_.get_executor()) {
    error_code ec;
    auto ep = socket_.remote_endpoint(ec);
    if (!ec) remote_ = EndpointText(ep);
    MarkWaiting(true);
  }

  asio::any_io_executor Executor() { return socket_.get_executor(); }
  awaitable<void> Run();

  // On the strand. Stop ends an idle connection now and a busy one after its answer; Close ends
  // it now, failing any write in progress.
  void Stop() {
    stopping_ = true;
    error_code ec;
    if (idle_) socket_.cancel(ec);
  }
  void Close() {
    stopping_ = true;
    error_code ec;
    socket_.close(ec);
  }
  // On the strand: makes room for a newcomer by closing this connection, if it is still only
  // waiting for a request (one that has begun is never cut).
  void Evict() {
    if (waiting_.load()) Close();
  }
  // Whether the connection only waits for a request (idle, or its header still coming), and
  // since when; read by the Core from any thread.
  bool Waiting() const { return waiting_.load(); }
  std::int64_t WaitingSince() const { return since_.load(); }
  bool evicted = false;  // guarded by the Core's mutex
  // On the strand: writes the buffers, then calls done(ok).
  // A peer that does not take the bytes within the write deadline is taken to be gone.
  void Send(std::array<asio::const_buffer, 3> bufs, std::function<void(bool)> done) {
    if (!socket_.is_open()) return done(false);
    Arm(WriteTimeout());
    asio::async_write(
        socket_, bufs,
        [self = shared_from_this(), done = std::move(done)](error_code ec, std::size_t) {
          self->Disarm();
          if (ec && self->exchange_) self->exchange_->PeerGone();
          done(!ec);
        });
  }
  // On the strand: the handler has returned and its last bytes are written.
  void HandlerDone() {
    handler_done_ = true;
    Wake();
  }

 private:
  awaitable<void> Pause() {
    wake_.expires_at(asio::steady_timer::time_point::max());
    error_code ec;
    co_await wake_.async_wait(asio::redirect_error(use_awaitable, ec));
  }
  void Wake() { wake_.cancel(); }
  // Starts the deadline of the one wait on the peer in progress; Disarm ends it unexpired.
  void Arm(std::chrono::milliseconds d) {
    ++generation_;
    expired_ = false;
    limit_.expires_after(d);
    limit_.async_wait([self = shared_from_this(), g = generation_](error_code ec) {
      if (ec || g != self->generation_) return;  // disarmed, or armed again since
      self->expired_ = true;
      error_code ignored;
      self->socket_.cancel(ignored);
    });
  }
  void Disarm() {
    ++generation_;
    limit_.cancel();
  }
  // A connection already waiting keeps the moment its wait began: it has waited since then.
  void MarkWaiting(bool w) {
    if (waiting_.exchange(w) == w) return;
    if (w) since_.store(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  std::chrono::milliseconds WriteTimeout() const;
  void Watch();
  // Sends `reply` as the connection's last answer, then reads and drops what the peer still
  // sends for a little while, so that closing does not reset the connection under the answer.
  awaitable<void> Say(Reply reply);
  awaitable<void> Refuse(int status, std::string_view why, const Request* head);
  awaitable<bool> AnswerOne();

  tcp::socket socket_;
  Core* core_;
  asio::steady_timer wake_;
  asio::steady_timer limit_;
  std::uint64_t generation_ = 0;
  bool expired_ = false;
  std::atomic<bool> waiting_{false};  // the constructor marks it
  std::atomic<std::int64_t> since_{0};
  beast::flat_buffer buffer_;
  std::string remote_;
  std::shared_ptr<Exchange> exchange_;
  bool idle_ = true;
  bool stopping_ = false;
  bool watching_ = false;
  bool handler_done_ = false;
};

class Core {
 public:
  Core(Handler handler, ServerOptions options)
      : handler(std::move(handler)),
        options(std::move(options)),
        acceptor(asio::make_strand(io)),
        pool(WorkerPool::Options{
            .max_threads = this->options.max_handlers ? this->options.max_handlers : 1}),
        max_connections_(ConnectionCap(this->options.max_connections)) {
    auto [ctx, cancel] = WithCancel(Context::Background());
    root = ctx;
    cancel_root = cancel;
  }

  // At most a quarter of the descriptors the process may open go to clients: the rest stay for
  // the files, the index and the watcher.
  static std::size_t ConnectionCap(std::size_t wanted) {
    rlimit rl{};
    std::size_t cap = wanted ? wanted : 1;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
      cap = std::min<std::size_t>(cap, std::max<std::size_t>(rl.rlim_cur / 4, 8));
    return cap;
  }

  // The server's own refusal, worded by the options' hook.
  Reply Refusal(int status, std::string_view why, const Request* head) const {
    if (options.refusal) {
      try {
        return options.refusal(status, why, head);
      } catch (...) {
        // fall back to plain words
      }
    }
    return PlainRefusal(status, why, head);
  }
  Admission Screen(const Request& head) const {
    if (!options.screen) return {};
    try {
      return options.screen(head);
    } catch (...) {
      return {.reply = PlainRefusal(500, "the request could not be looked at", &head)};
    }
  }
  // Takes a place for a lasting answer; false when they are all taken.
  bool TakeLasting() {
    if (lasting_.fetch_add(1) >= options.max_lasting) {
      lasting_.fetch_sub(1);
      return false;
    }
    return true;
  }
  void LeaveLasting() { lasting_.fetch_sub(1); }

  Status Bind(std::string_view address);
  void Begin();
  void Shutdown();

  bool Stopping() const { return stopping_.load(); }
  enum class Added { kYes, kFull, kStopping };
  // Counts a new connection in. At the cap, the connection that has waited longest for a
  // request is closed to make room; when every one is busy with a request, there is none.
  Added Add(const std::shared_ptr<Session>& s) {
    std::shared_ptr<Session> evict;
    {
      std::lock_guard lock(mu_);
      if (stopping_) return Added::kStopping;
      if (sessions_.size() - evicted_ >= max_connections_) {
        for (const auto& other : sessions_) {
          if (other->evicted || !other->Waiting()) continue;
          if (!evict || other->WaitingSince() < evict->WaitingSince()) evict = other;
        }
        if (!evict) return Added::kFull;
        evict->evicted = true;
        ++evicted_;
      }
      sessions_.insert(s);
    }
    if (evict) asio::post(evict->Executor(), [evict] { evict->Evict(); });
    return Added::kYes;
  }
  void Remove(const std::shared_ptr<Session>& s) {
    {
      std::lock_guard lock(mu_);
      if (sessions_.erase(s) && s->evicted) --evicted_;
    }
    cv_.notify_all();
  }

  // Bytes a handler's Write waits to see taken; past `max_unsent` in all, the connection
  // whose bytes have waited longest is closed (never the one asking, whose bytes are newest).
  void Unsent(Exchange* ex, std::shared_ptr<Session> s, std::size_t n) {
    std::shared_ptr<Session> drop;
    {
      std::lock_guard lock(unsent_mu_);
      unsent_[ex] = Waiting{n, unsent_order_++, s};
      unsent_bytes_ += n;
      if (unsent_bytes_ > options.max_unsent) {
        auto oldest = unsent_.end();
        for (auto it = unsent_.begin(); it != unsent_.end(); ++it)
          if (it->first != ex && !it->second.dropped &&
              (oldest == unsent_.end() || it->second.order < oldest->second.order))
            oldest = it;
        if (oldest != unsent_.end()) {
          oldest->second.dropped = true;
          drop = oldest->second.session;
          ++dropped_;
        }
      }
    }
    if (drop) asio::post(drop->Executor(), [drop] { drop->Close(); });
  }
  void Sent(Exchange* ex) {
    std::lock_guard lock(unsent_mu_);
    auto it = unsent_.find(ex);
    if (it == unsent_.end()) return;
    unsent_bytes_ -= it->second.bytes;
    unsent_.erase(it);
  }

  // Around each request's handler, on its worker.
  void Started() {
    const std::size_t now = running_.fetch_add(1) + 1;
    std::size_t most = busiest_.load();
    while (now > most && !busiest_.compare_exchange_weak(most, now)) {
    }
  }
  void Finished() {
    // The last of many requests at once is done: what they took is handed back to the system,
    // which the allocator would otherwise keep for the next rush.
    if (running_.fetch_sub(1) == 1 && busiest_.exchange(0) >= kTrimAfter) malloc_trim(0);
  }

  const Handler handler;
  const ServerOptions options;
  asio::io_context io;
  tcp::acceptor acceptor;
  tcp::endpoint bound;
  Context root = Context::Background();
  CancelFunc cancel_root;
  WorkerPool pool;

 private:
  awaitable<void> Accept();
  template <typename F>
  void EachSession(F f) {
    std::vector<std::shared_ptr<Session>> all;
    {
      std::lock_guard lock(mu_);
      all.assign(sessions_.begin(), sessions_.end());
    }
    for (auto& s : all) asio::post(s->Executor(), [s, f] { f(*s); });
  }

  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  // The writes waiting for their peers: bytes, the order they began in, their connection.
  struct Waiting {
    std::size_t bytes = 0;
    std::uint64_t order = 0;
    std::shared_ptr<Session> session;
    bool dropped = false;
  };
  std::mutex unsent_mu_;
  std::map<Exchange*, Waiting> unsent_;
  std::size_t unsent_bytes_ = 0;
  std::uint64_t unsent_order_ = 0;
  std::size_t dropped_ = 0;
  std::vector<std::jthread> threads_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::shared_ptr<Session>> sessions_;
  std::size_t evicted_ = 0;  // sessions told to close to make room, not yet gone
  std::atomic<std::size_t> running_{0};  // handlers running now
  std::atomic<std::size_t> busiest_{0};  // the most at once since none ran
  static constexpr std::size_t kTrimAfter = 16;
  const std::size_t max_connections_;
  std::atomic<std::size_t> lasting_{0};
  std::atomic<bool> stopping_{false};
  std::once_flag shut_;
};

// --- Exchange ---------------------------------------------------------------------------------

void Exchange::Start(int status, Headers headers) {
  if (started_) return;
  started_ = true;
  if (status < 100 || status > 999) status = 500;
  bodiless_ = head_ || status == 204 || status == 304 || status < 200;
  std::string h = fmt::format("HTTP/1.1 {} {}\r\n", status, StatusText(status));
  std::optional<std::uint64_t> length;
  for (auto& [k, v] : headers) {
    if (!ValidName(k) || !ValidValue(v)) continue;
    if (SameName(k, "Content-Length")) {
      std::uint64_t n = 0;
      auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      if (ec == std::errc() && p == v.data() + v.size() && !v.empty()) length = n;
      continue;
    }
    if (SameName(k, "Transfer-Encoding") || SameName(k, "Connection")) continue;
    h += k;
    h += ": ";
    h += v;
    h += "\r\n";
  }
  if (status < 200 || status == 204 || status == 304) {
    framing_ = Framing::kNone;
  } else if (length) {
    framing_ = Framing::kLength;
    declared_ = *length;
    h += fmt::format("Content-Length: {}\r\n", *length);
  } else if (http10_) {
    framing_ = Framing::kClose;
    keep_ = false;
  } else {
    framing_ = Framing::kChunked;
    h += "Transfer-Encoding: chunked\r\n";
  }
  if (!keep_ || core_->Stopping()) {
    reusable = false;
    h += "Connection: close\r\n";
  } else if (http10_) {
    h += "Connection: keep-alive\r\n";
  }
  h += "\r\n";
  header_ = std::move(h);
  // A body of known length goes out with the header in one write; a stream shows its header at
  // once so the peer knows the answer has begun.
  if (framing_ == Framing::kLength && !bodiless_ && declared_ > 0) return;
  header_sent_ = true;
  Transmit(std::move(header_));
}

bool Exchange::Write(std::string_view bytes) {
  if (!started_) Start(200, {});
  if (finished_ || gone.load()) return false;
  if (bytes.empty() || bodiless_ || framing_ == Framing::kNone) return true;
  std::string prefix;
  if (!header_sent_) {
    prefix = std::move(header_);
    header_sent_ = true;
  }
  switch (framing_) {
    case Framing::kLength: {
      std::uint64_t room = declared_ - sent_;
      if (bytes.size() > room) {
        // More than the length promised: the rest cannot be sent on this connection.
        bytes = bytes.substr(0, room);
        reusable = false;
      }
      sent_ += bytes.size();
      if (bytes.empty() && prefix.empty()) return false;
      return Transmit(std::move(prefix), bytes) && reusable;
    }
    case Framing::kChunked:
      prefix += fmt::format("{:x}\r\n", bytes.size());
      return Transmit(std::move(prefix), bytes, "\r\n");
    default:
      return Transmit(std::move(prefix), bytes);
  }
}

void Exchange::Finish() {
  if (!started_) Start(200, {{"Content-Length", "0"}});
  if (finished_) return;
  finished_ = true;
  std::string rest;
  if (!header_sent_) {
    rest = std::move(header_);
    header_sent_ = true;
  }
  if (framing_ == Framing::kChunked && !bodiless_) rest += "0\r\n\r\n";
  if (framing_ == Framing::kLength && !bodiless_ && sent_ < declared_)
    reusable = false;  // cut short
  if (framing_ == Framing::kClose) reusable = false;
  if (!rest.empty() && !gone.load()) Transmit(std::move(rest));
}

void Exchange::Conclude(bool threw) {
  if (!started_) {
    std::string_view text = threw ? "the request failed\n" : "no answer was given\n";
    Start(500, {{"Content-Type", "text/plain; charset=utf-8"},
                {"Content-Length", std::to_string(text.size())}});
    Write(text);
    Finish();
  } else if (threw && !finished_) {
    reusable = false;  // closing without the end tells the peer the answer is incomplete
  } else {
    Finish();
  }
}

bool Exchange::Transmit(std::string prefix, std::string_view payload, std::string_view suffix) {
  if (gone.load()) return false;
  {
    std::lock_guard lock(mu_);
    result_ = -1;
  }
  // The bytes stay where they are: this thread waits below until they are written, and they
  // count as unsent meanwhile.
  std::array<asio::const_buffer, 3> bufs = {asio::buffer(prefix), asio::buffer(payload),
                                            asio::buffer(suffix)};
  core_->Unsent(this, session_, prefix.size() + payload.size() + suffix.size());
  asio::post(session_->Executor(), [this, bufs] {
    session_->Send(bufs, [this](bool ok) {
      std::lock_guard lock(mu_);
      result_ = ok ? 1 : 0;
      cv_.notify_all();  // under the lock: the waiter may free this exchange once it returns
    });
  });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return result_ >= 0; });
  lock.unlock();
  core_->Sent(this);
  return result_ == 1;
}

// --- Session ----------------------------------------------------------------------------------

void Session::Watch() {
  if (buffer_.size() >= kPipelineKeep) return;
  watching_ = true;
  socket_.async_read_some(
      buffer_.prepare(4096), [self = shared_from_this()](error_code ec, std::size_t n) {
        self->watching_ = false;
        if (!ec) {
          self->buffer_.commit(n);  // the start of a next request: kept for the next read
          if (!self->handler_done_) self->Watch();
        } else if (ec != asio::error::operation_aborted && self->exchange_) {
          self->exchange_->PeerGone();
        }
        self->Wake();
      });
}

std::chrono::milliseconds Session::WriteTimeout() const {
  return core_->options.write_timeout;
}

awaitable<void> Session::Say(Reply reply) {
  idle_ = false;
  MarkWaiting(true);  // nothing more is served here: room may be made of it
  if (reply.status < 100 || reply.status > 999) reply.status = 500;
  std::string r = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, StatusText(reply.status));
  for (const auto& [k, v] : reply.headers) {
    if (!ValidName(k) || !ValidValue(v) || SameName(k, "Content-Length") ||
        SameName(k, "Transfer-Encoding") || SameName(k, "Connection"))
      continue;
    r += fmt::format("{}: {}\r\n", k, v);
  }
  r += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", reply.body.size());
  r += reply.body;
  error_code ec;
  Arm(core_->options.write_timeout);
  co_await asio::async_write(socket_, asio::buffer(r), asio::redirect_error(use_awaitable, ec));
  Disarm();
  if (ec) co_return;
  // Closing with unread bytes would reset the connection and could lose the answer: say no
  // more, then read and drop what the peer still sends, for a little while.
  socket_.shutdown(tcp::socket::shutdown_send, ec);
  Arm(kDrainTime);
  std::array<char, 16384> sink;
  std::size_t total = 0;
  while (total < kDrainBytes && !stopping_) {
    std::size_t n = co_await socket_.async_read_some(asio::buffer(sink),
                                                     asio::redirect_error(use_awaitable, ec));
    if (ec) break;
    total += n;
  }
  Disarm();
}

awaitable<void> Session::Refuse(int status, std::string_view why, const Request* head) {
  co_await Say(core_->Refusal(status, why, head));
}

namespace {

// The request's line and fields as the handler sees them; the body comes later.
Request HeadOf(const bhttp::request_parser<bhttp::empty_body>& parser, const std::string& remote) {
  const auto& msg = parser.get();
  Request req;
  req.method = std::string(msg.method_string());
  std::string_view target = View(msg.target());
  if (auto q = target.find('?'); q != std::string_view::npos) {
    req.path = std::string(target.substr(0, q));
    req.query = std::string(target.substr(q + 1));
  } else {
    req.path = std::string(target);
  }
  req.headers.reserve(std::distance(msg.begin(), msg.end()));
  for (const auto& f : msg)
    req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  req.remote = remote;
  return req;
}

bool ParseFailure(const error_code& ec) {
  return ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message &&
         ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category();
}

}  // namespace

// Reads one request and answers it; true when the connection may carry another.
awaitable<bool> Session::AnswerOne() {
  const ServerOptions& o = core_->options;
  const auto limit = o.body_limit;
  error_code ec;
  idle_ = true;
  MarkWaiting(true);
  if (buffer_.size() == 0) {
    // A kept connection waits this long for its next request, and no longer.
    Arm(o.idle_timeout);
    co_await socket_.async_wait(tcp::socket::wait_read, asio::redirect_error(use_awaitable, ec));
    Disarm();
    if (ec || stopping_) co_return false;
  }
  bhttp::request_parser<bhttp::empty_body> head;
  head.header_limit(static_cast<std::uint32_t>(o.header_limit));
  // The length is judged below, once the whole head is known: Beast's own default would refuse
  // any body over 1 MiB as if it were malformed.
  head.body_limit(std::numeric_limits<std::uint64_t>::max());
  Arm(o.header_timeout);
  co_await bhttp::async_read_header(socket_, buffer_, head,
                                    asio::redirect_error(use_awaitable, ec));
  Disarm();
  idle_ = false;
  if (stopping_) co_return false;
  if (ec) {
    if (expired_)
      co_await Refuse(408, "the request's header did not arrive in time", nullptr);
    else if (ec == bhttp::error::header_limit)
      co_await Refuse(431, "request header too large", nullptr);
    else if (ParseFailure(ec))
      co_await Refuse(400, fmt::format("malformed request: {}", ec.message()), nullptr);
    co_return false;
  }
  MarkWaiting(false);
  Request req = HeadOf(head, remote_);

  // Whoever guards the door decides on the head alone: a refused body is never read.
  Admission admitted = core_->Screen(req);
  if (admitted.reply) {
    co_await Say(std::move(*admitted.reply));
    co_return false;
  }
  if (auto n = head.content_length(); n && *n > limit) {
    co_await Refuse(413, fmt::format("request body too large: {} bytes, the limit is {}", *n, limit),
                    &req);
    co_return false;
  }
  bool lasting = false;
  if (admitted.lasting) {
    if (!core_->TakeLasting()) {
      co_await Refuse(429, "too many streams are open", &req);
      co_return false;
    }
    lasting = true;
  }
  struct Leave {
    Core* core;
    bool on;
    ~Leave() {
      if (on) core->LeaveLasting();
    }
  } leave{core_, lasting};

  const auto& h = head.get();
  const bool is_head = h.method() == bhttp::verb::head;
  const bool http10 = h.version() == 10;
  if (h.version() >= 11 && SameName(View(h[bhttp::field::expect]), "100-continue")) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    Arm(o.write_timeout);
    co_await asio::async_write(socket_, asio::buffer(kContinue),
                               asio::redirect_error(use_awaitable, ec));
    Disarm();
    if (ec) co_return false;
  }
  bhttp::request_parser<bhttp::string_body> full(std::move(head));
  full.body_limit(limit);
  Arm(o.body_timeout);
  co_await bhttp::async_read(socket_, buffer_, full, asio::redirect_error(use_awaitable, ec));
  Disarm();
  if (stopping_) co_return false;
  if (ec) {
    if (expired_)
      co_await Refuse(408, "the request's body did not arrive in time", &req);
    else if (ec == bhttp::error::body_limit)
      co_await Refuse(413, fmt::format("request body too large: the limit is {}", limit), &req);
    else if (ParseFailure(ec))
      co_await Refuse(400, fmt::format("malformed request: {}", ec.message()), &req);
    co_return false;
  }

  bool keep = full.keep_alive();
  req.body = std::move(full.get().body());
  auto [ctx, cancel] = WithCancel(core_->root);
  req.ctx = ctx;

  auto self = shared_from_this();
  exchange_ = std::make_shared<Exchange>(self, core_, std::move(req), cancel, is_head, http10,
                                         keep);
  handler_done_ = false;
  Watch();
  bool queued = core_->pool.Run([ex = exchange_, core = core_, self] {
    bool threw = false;
    core->Started();
    try {
      core->handler(ex->req, *ex);
    } catch (...) {
      threw = true;
    }
    core->Finished();
    try {
      ex->Conclude(threw);
    } catch (...) {
      ex->reusable = false;
    }
    ex->cancel();
    asio::post(self->Executor(), [self] { self->HandlerDone(); });
  });
  if (!queued) {
    exchange_->cancel();
    handler_done_ = true;
    exchange_->reusable = false;
  }
  while (!handler_done_) co_await Pause();
  if (watching_) {
    socket_.cancel(ec);
    while (watching_) co_await Pause();
  }
  bool again = exchange_->reusable && !exchange_->gone.load();
  exchange_.reset();
  co_return again;
}

awaitable<void> Session::Run() {
  auto self = shared_from_this();
  try {
    while (!stopping_ && !core_->Stopping()) {
      if (!co_await AnswerOne()) break;
    }
  } catch (...) {
    // A failure of the network layer ends only this connection.
  }
  error_code ec;
  socket_.shutdown(tcp::socket::shutdown_both, ec);
  socket_.close(ec);
  wake_.cancel();
  core_->Remove(self);
}

// --- Core -------------------------------------------------------------------------------------

Status Core::Bind(std::string_view address) {
  auto hp = SplitHostPort(address);
  if (!hp) return Fail(hp.error());
  auto [host, port] = *hp;
  std::vector<tcp::endpoint> candidates;
  if (host.empty()) {
    candidates.emplace_back(tcp::v6(), port);
    candidates.emplace_back(tcp::v4(), port);
  } else {
    tcp::resolver resolver(io);
    error_code ec;
    auto found = resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, ec);
    if (ec) return Fail(NetError(fmt::format("listen {}", address), ec));
    // IPv4 first, as "localhost" is usually meant as 127.0.0.1.
    for (const auto& r : found)
      if (r.endpoint().address().is_v4()) candidates.push_back(r.endpoint());
    for (const auto& r : found)
      if (!r.endpoint().address().is_v4()) candidates.push_back(r.endpoint());
  }
  error_code last;
  for (const auto& ep : candidates) {
    error_code ec;
    acceptor.open(ep.protocol(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec && ep.address().is_v6() && host.empty())
      acceptor.set_option(asio::ip::v6_only(false), ec);
    if (!ec) acceptor.bind(ep, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) {
      bound = acceptor.local_endpoint(ec);
      if (!ec) return Ok();
    }
    last = ec;
    error_code ignored;
    acceptor.close(ignored);
  }
  if (!last)
    last = boost::system::errc::make_error_code(boost::system::errc::address_not_available);
  return Fail(NetError(fmt::format("listen {}", address), last));
}

// Errors of one connection, or of the moment (descriptors, memory), after which accepting goes
// on; any other error is the listening socket's own.
bool Passing(const error_code& ec) {
  namespace errc = boost::system::errc;
  switch (ec.value()) {
    case errc::too_many_files_open:
    case errc::too_many_files_open_in_system:
    case errc::no_buffer_space:
    case errc::not_enough_memory:
    case errc::connection_aborted:
    case errc::connection_reset:
    case errc::interrupted:
    case errc::resource_unavailable_try_again:
    case errc::protocol_error:
    case errc::timed_out:
    case errc::host_unreachable:
    case errc::network_unreachable:
    case errc::network_down:
    case errc::operation_not_permitted:
      return true;
    default:
      return ec == asio::error::operation_aborted;
  }
}

awaitable<void> Core::Accept() {
  for (;;) {
    tcp::socket socket(asio::make_strand(io));
    error_code ec;
    co_await acceptor.async_accept(socket, asio::redirect_error(use_awaitable, ec));
    if (Stopping() || !acceptor.is_open()) break;
    if (ec && !Passing(ec)) {
      // The listening socket itself failed: no connection will come any more.
      if (options.trouble) options.trouble(NetError("accept connections", ec));
      break;
    }
    if (ec) {
      // Out of descriptors or a connection reset before it was taken: wait a little, go on.
      asio::steady_timer pause(acceptor.get_executor());
      pause.expires_after(std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    auto session = std::make_shared<Session>(std::move(socket), this);
    auto added = Add(session);
    if (added == Added::kStopping) break;  // the session's socket closes with it
    // Every connection is busy with a request: this one is closed at once, unanswered, rather
    // than let descriptors run out.
    if (added == Added::kFull) continue;
    asio::co_spawn(session->Executor(), session->Run(), asio::detached);
  }
}

void Core::Begin() {
  work_.emplace(io.get_executor());
  asio::co_spawn(acceptor.get_executor(), Accept(), asio::detached);
  int n = options.io_threads > 0 ? options.io_threads : 1;
  for (int i = 0; i < n; ++i) threads_.emplace_back([this] { io.run(); });
}

void Core::Shutdown() {
  std::call_once(shut_, [this] {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    asio::post(acceptor.get_executor(), [this] {
      error_code ec;
      acceptor.close(ec);
    });
    cancel_root();
    EachSession([](Session& s) { s.Stop(); });
    {
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, options.grace, [&] { return sessions_.empty(); });
    }
    EachSession([](Session& s) { s.Close(); });
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return sessions_.empty(); });
    }
    work_.reset();
    threads_.clear();  // joins: with no session and no acceptor the loop runs out of work
    pool.Close();
  });
}

}  // namespace

// --- Server -----------------------------------------------------------------------------------

Reply PlainRefusal(int status, std::string_view why, const Request*) {
  return Reply{.status = status,
               .headers = {{"Content-Type", "text/plain; charset=utf-8"},
                           {"Cache-Control", "no-store"},
                           {"X-Content-Type-Options", "nosniff"}},
               .body = fmt::format("{} {}: {}\n", status, StatusText(status), why)};
}

struct Server::Impl : Core {
  using Core::Core;
};

Result<std::pair<std::string, std::uint16_t>> SplitHostPort(std::string_view address) {
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return Failf("address {}: missing port", address);
  std::string_view host = address.substr(0, colon);
  std::string_view port = address.substr(colon + 1);
  if (!host.empty() && host.front() == '[') {
    if (host.size() < 2 || host.back() != ']') return Failf("address {}: bad host", address);
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return Failf("address {}: too many colons", address);
  }
  unsigned value = 0;
  auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || ec != std::errc() || p != port.data() + port.size() || value > 65535)
    return Failf("address {}: bad port", address);
  return std::pair{std::string(host), static_cast<std::uint16_t>(value)};
}

Result<std::unique_ptr<Server>> Server::Listen(std::string_view address, Handler handler,
                                               ServerOptions options) {
  if (!handler) return Fail("listen: no handler");
  auto impl = std::make_shared<Impl>(std::move(handler), options);
  if (auto st = impl->Bind(address); !st) return Fail(st.error());
  impl->Begin();
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  Shutdown();
}

void Server::Shutdown() {
  impl_->Shutdown();
}

std::string Server::Address() const {
  return EndpointText(impl_->bound);
}

std::uint16_t Server::Port() const {
  return impl_->bound.port();
}

}  // namespace tarvo::base::http
