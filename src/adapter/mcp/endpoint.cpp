#include "adapter/mcp/endpoint.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <utility>

#include "base/http/addresses.hpp"
#include "base/http/guard.hpp"
#include "base/signals.hpp"

namespace tarvo::adapter::mcp {

namespace http = base::http;

namespace {

constexpr std::string_view kUnauthorised = "this vault is not open to you";

// A refusal whose body is the reason as it stands.
http::Reply Plain(int status, std::string_view why) {
  return http::Reply{.status = status,
                     .headers = {{"Content-Type", "text/plain; charset=utf-8"},
                                 {"Cache-Control", "no-store"},
                                 {"X-Content-Type-Options", "nosniff"}},
                     .body = std::string(why)};
}

// Decides on a request from its head alone.
struct Screen {
  http::Guard guard;
  std::string expected;  // "Bearer " + token

  http::Admission operator()(const http::Request& head) const {
    if (!guard.HostAllowed(head))
      return {.reply = Plain(403, "this endpoint answers only at the address it listens on")};
    if (!guard.OriginAllowed(head))
      return {.reply = Plain(403, "requests from web pages of other sites are refused")};
    if (!http::SameSecret(head.Header("Authorization"), expected)) {
      http::Reply r = Plain(401, kUnauthorised);
      r.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"tarvo\"");
      return {.reply = std::move(r)};
    }
    if (!head.path.starts_with("/mcp")) return {.reply = Plain(404, "not found")};
    return {};
  }
};

}  // namespace

bool Local(std::string_view addr) {
  auto split = http::SplitHostPort(addr);
  if (!split || split->first.empty()) return false;
  return http::Loopback(split->first);
}

base::Result<std::unique_ptr<Endpoint>> Endpoint::ServeHTTP(
    const base::Context& ctx, std::string_view addr, std::string token,
    std::function<void(const base::Error&)> trouble, std::shared_ptr<const Server> server) {
  if (token.empty()) return base::Fail("a server an agent can reach needs a token to present");
  std::string address(addr.empty() ? kDefaultAddress : addr);

  std::unique_ptr<Endpoint> e(new Endpoint());
  e->calls_ = std::make_shared<base::Gate>();
  auto transport = std::make_shared<Transport>(std::move(server), e->calls_);

  // The guard needs the port taken, known once listening: until it stands every request is
  // refused.
  auto screen = std::make_shared<std::atomic<std::shared_ptr<const Screen>>>();
  http::ServerOptions options;
  options.body_limit = 8 << 20;
  options.header_timeout = std::chrono::seconds(10);
  options.grace = std::chrono::seconds(2);
  // Refusals are answered, not logged; only serving that stops by itself is told.
  options.trouble = std::move(trouble);
  options.screen = [screen](const http::Request& head) -> http::Admission {
    if (auto s = screen->load()) return (*s)(head);
    return {.reply = Plain(503, "starting")};
  };
  // The endpoint's threads (and the handler threads they start) leave the process's stop
  // signals to the thread that waits for them.
  const base::StopSignalsBlocked blocked;
  auto listening = http::Server::Listen(
      address,
      [transport](const http::Request& r, http::ResponseWriter& w) { transport->Serve(r, w); },
      std::move(options));
  if (!listening)
    return base::Fail(base::Wrap(listening.error(), fmt::format("listen on {}", address)));
  e->server_ = std::move(*listening);

  auto named = http::SplitHostPort(address);
  auto bound = http::SplitHostPort(e->server_->Address());
  screen->store(std::make_shared<const Screen>(Screen{
      .guard = http::Guard::Listening(named ? named->first : std::string(),
                                      bound ? bound->first : std::string(), e->server_->Port()),
      .expected = "Bearer " + token}));

  // An address that stands for every interface reaches nothing when a client dials it: the
  // endpoint is announced at the loopback address of the same family, which the guard accepts.
  std::string reach = e->server_->Address();
  if (bound && http::Wildcard(bound->first))
    reach = (bound->first.find(':') == std::string::npos ? "127.0.0.1:" : "[::1]:") +
            std::to_string(e->server_->Port());
  e->url_ = "http://" + reach + "/mcp";

  Endpoint* self = e.get();
  e->watcher_ = std::jthread([self, ctx](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::stop_callback wake(ctx.Token(), [&] {
      std::lock_guard lock(m);
      cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, stop, [&] { return ctx.Done(); });
    lock.unlock();
    if (!stop.stop_requested()) (void)self->Close(base::Context::Background());
  });
  return e;
}

Endpoint::~Endpoint() {
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::seconds(2));
  (void)Close(ctx);
  cancel();
  if (watcher_.joinable() && watcher_.get_id() != std::this_thread::get_id()) {
    watcher_.request_stop();
    watcher_.join();
  }
}

std::string Endpoint::Address() const {
  return server_ ? server_->Address() : std::string();
}

base::Status Endpoint::Close(const base::Context& ctx) {
  std::lock_guard lock(closing_);
  if (closed_ || !server_) return base::Ok();
  closed_ = true;
  if (watcher_.joinable() && watcher_.get_id() != std::this_thread::get_id()) {
    watcher_.request_stop();
    watcher_.join();
  }
  // Messages arriving from now on are refused; those in flight finish and are answered.
  auto drained = calls_->Seal();
  server_->Shutdown();
  if (!drained->Wait(ctx)) return ctx.Err();
  return base::Ok();
}

}  // namespace tarvo::adapter::mcp
