/*
 * Runs the interface as an HTTP server that lets in only those who were given its printed address.
 * `Browser::Listen` starts the server with a screening callback, which hands each request's head
 * to a `Door` once there is one. The `Door` refuses it, trades a one-time secret for a session, or
 * lets it through to the handler. Handler answers pass through `DressedWriter` and refusals
 * through `Refusal`, and both add the same guard fields. One mutex covers the secret and the
 * sessions, which change together in a trade.
 */
#include "app/serve.hpp"

#include <fmt/format.h>
#include <strings.h>

#include <atomic>
#include <utility>

#include "adapter/webui/connect/code.hpp"
#include "adapter/webui/connect/wire.hpp"
#include "adapter/webui/serving.hpp"
#include "base/http/addresses.hpp"
#include "base/http/guard.hpp"
#include "base/signals.hpp"
#include "base/utf.hpp"

namespace tarvo::app {

namespace http = base::http;
namespace connect = adapter::webui::connect;

namespace {

bool SameText(std::string_view a, std::string_view b) {
  // The sizes are compared first because strncasecmp takes a single count for both views, which
  // need not end in a null byte.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The page and the files it is built from: the program's own code, served to anyone who names
// the right host. Everything else wants a session.
bool OpenToAll(const http::Request& head) {
  // Any other method on these paths falls through to the session check, so a POST to "/" without a
  // session gets 401.
  if (head.method != "GET" && head.method != "HEAD") return false;
  std::string_view p = head.path;
  // A path under "/built/" with ".." anywhere in it could lead out of that folder. It is not
  // refused outright but needs a session like the rest.
  return p.empty() || p == "/" || p == "/index.html" || p == "/favicon.svg" ||
         (p.starts_with("/built/") && p.find("..") == std::string_view::npos);
}

// A call of the RPC services, which must be refused in the Connect protocol's own words.
bool ConnectCall(const http::Request* head) {
  // A null head, from a request whose header could not be read, counts as no call and gets the
  // plain answer.
  return head && head->path.starts_with("/tarvo.v1.");
}

bool StreamCall(const http::Request& head) {
  std::string_view type = base::TrimSpace(head.Header("Content-Type"));
  // 20 is the length of "application/connect+"; what follows it names the encoding, such as
  // "json". The size check comes first so that a shorter type is simply no stream.
  return type.size() >= 20 && SameText(type.substr(0, 20), "application/connect+");
}

// Several statuses share one code, so the way back is not exact: 413 becomes kResourceExhausted,
// which a unary call then sees as 429. Statuses without a case, such as 405, become kUnknown.
connect::Code CodeFor(int status) {
  switch (status) {
    case 400:
      return connect::Code::kInvalidArgument;
    case 401:
      return connect::Code::kUnauthenticated;
    case 403:
      return connect::Code::kPermissionDenied;
    case 408:
      return connect::Code::kDeadlineExceeded;
    case 413:
    case 429:
    case 431:
      return connect::Code::kResourceExhausted;
    case 503:
      return connect::Code::kUnavailable;
    default:
      return connect::Code::kUnknown;
  }
}

// The fields every answer of browser mode carries, unless the answer set its own.
void PutGuardFields(http::Headers& headers) {
  if (!http::HasHeader(headers, "X-Content-Type-Options"))
    headers.emplace_back("X-Content-Type-Options", "nosniff");
  if (!http::HasHeader(headers, "Cache-Control")) headers.emplace_back("Cache-Control", "no-store");
  if (!http::HasHeader(headers, "Content-Security-Policy"))
    headers.emplace_back("Content-Security-Policy",
                         std::string(adapter::webui::kContentSecurityPolicy));
}

// Adds the guard fields at Start, the one moment the headers pass through, and forwards the rest
// untouched. It only borrows the writer beneath it.
class DressedWriter final : public http::ResponseWriter {
 public:
  explicit DressedWriter(http::ResponseWriter& w) : w_(w) {}
  void Start(int status, http::Headers headers) override {
    PutGuardFields(headers);
    w_.Start(status, std::move(headers));
  }
  bool Write(std::string_view bytes) override { return w_.Write(bytes); }
  void Finish() override { w_.Finish(); }

 private:
  http::ResponseWriter& w_;
};

std::string Bracketed(std::string_view host) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]", host);
  return std::string(host);
}

}  // namespace

base::Result<std::string> NewSecret() {
  return http::RandomToken("the secret");
}

// --- Door -------------------------------------------------------------------------------------

Door::Door(std::vector<std::string> hosts, std::uint16_t port, std::string secret,
           std::function<void(const std::string&)> fresh)
    : Door(http::Guard(std::move(hosts), port), std::move(secret), std::move(fresh)) {}

Door::Door(http::Guard guard, std::string secret, std::function<void(const std::string&)> fresh)
    : guard_(std::move(guard)), fresh_(std::move(fresh)), secret_(std::move(secret)) {}

std::string Door::Secret() const {
  std::lock_guard lock(mu_);
  return secret_;
}

bool Door::Holds(std::string_view session) const {
  // A request without the session field is turned away before any comparison.
  if (session.empty()) return false;
  std::lock_guard lock(mu_);
  bool found = false;
  // The loop goes on after a match, and `|=` still makes every comparison, so the time taken does
  // not tell which session matched.
  for (const auto& s : sessions_)
    found |= http::SameSecret(session, s);  // each compared in constant time
  return found;
}

http::Reply Door::Trade(const http::Request& head) {
  // Checked before the secret is looked at, so following a link to the trade path does not use the
  // secret up.
  if (head.method != "POST") return Refusal(405, "a secret is traded with POST", &head);
  std::string_view given = head.Header(kSecretField);
  std::string session, next;
  {
    // Comparing and replacing the secret happen under one lock, so of two requests bringing the
    // same secret at once only one gets a session.
    std::lock_guard lock(mu_);
    // The empty check matters once no fresh secret could be made: without it a request with no
    // secret field would match the empty one.
    if (secret_.empty() || !http::SameSecret(given, secret_))
      return Refusal(403,
                     "this address was used already, or is not one tarvo printed: open the "
                     "newest address tarvo printed",
                     &head);
    auto made = NewSecret();
    auto fresh = NewSecret();
    // Returns before anything is changed, so the secret just given can still be traded later.
    if (!made) return Refusal(503, "no random bytes for a session", &head);
    session = *made;
    sessions_.push_back(session);
    // With 64 sessions held, the 65th pushes out the oldest, and the page using that one gets 401
    // from then on.
    if (sessions_.size() > kMaxSessions) sessions_.pop_front();
    secret_ = fresh ? *fresh : std::string();  // none: no more trades
    next = secret_;
  }
  // Called after the lock is released, so the callback may ask for Secret() without a deadlock,
  // and slow printing holds up no other request.
  if (fresh_ && !next.empty()) fresh_(next);
  // Session letters are base64url, none of which needs escaping in JSON.
  std::string body = fmt::format("{{\"session\":\"{}\"}}", session);
  http::Headers headers = {{"Content-Type", "application/json"},
                           {"Referrer-Policy", "no-referrer"}};
  // Adds "no-store" among others, which keeps the session out of caches.
  PutGuardFields(headers);
  return {.status = 200, .headers = std::move(headers), .body = std::move(body)};
}

http::Admission Door::Screen(const http::Request& head) {
  // The order of these checks is part of the rule: host and origin come before the trade, so a
  // request under a foreign name cannot spend the secret, and before the open paths, so even the
  // page is withheld from it.
  if (!guard_.HostAllowed(head))
    return {.reply = Refusal(403, "this server answers only at the address tarvo printed", &head)};
  if (!guard_.OriginAllowed(head))
    return {.reply = Refusal(403, "requests from web pages of other sites are refused", &head)};
  if (head.path == kTradePath) return {.reply = Trade(head)};
  if (OpenToAll(head)) return {};
  if (!Holds(head.Header(kSessionField)))
    return {.reply = Refusal(401, "open the address tarvo printed to use this vault", &head)};
  return {.lasting = StreamCall(head)};
}

// --- Answers ----------------------------------------------------------------------------------

http::Reply Refusal(int status, std::string_view why, const http::Request* head) {
  http::Reply r;
  if (!ConnectCall(head)) {
    r = http::PlainRefusal(status, why, head);
  } else {
    auto err = connect::CodeError(CodeFor(status), std::string(why));
    if (StreamCall(*head)) {
      // A stream's outcome travels in its last message, after a 200.
      std::string type(base::TrimSpace(head->Header("Content-Type")));
      // The type follows the encoding the caller asked for, while the message inside is JSON
      // either way.
      r = {.status = 200,
           .headers = {{"Content-Type", type.find("proto") != std::string::npos
                                            ? "application/connect+proto"
                                            : "application/connect+json"}},
           .body = connect::Envelope(connect::kFlagEndStream, connect::EndStreamJson(&err))};
    } else {
      // The status comes from the code, not from `status`: 408 goes out as 504 and 413 as 429.
      r = {.status = connect::HttpStatus(connect::CodeOf(err)),
           .headers = {{"Content-Type", "application/json"}},
           .body = connect::ErrorJson(err)};
    }
  }
  PutGuardFields(r.headers);
  return r;
}

http::Handler Dressed(http::Handler inner) {
  return [inner = std::move(inner)](const http::Request& r, http::ResponseWriter& w) {
    // Lives only for this call, so a handler must not keep the writer after it returns.
    DressedWriter dressed(w);
    inner(r, dressed);
  };
}

// --- Browser ----------------------------------------------------------------------------------

base::Result<std::unique_ptr<Browser>> Browser::Listen(std::string_view address,
                                                       http::Handler handler, std::FILE* out,
                                                       std::FILE* warnings) {
  auto split = http::SplitHostPort(address);
  if (!split) return base::Fail(base::Wrap(split.error(), fmt::format("serve {}", address)));
  const std::string named = split->first;
  const bool every = Wildcard(named);
  const bool loopback = !every && Loopback(named);
  if (!loopback && warnings) {
    fmt::print(warnings,
               "tarvo: serving at {}: anything but a loopback address opens this vault to the "
               "network\n",
               address);
    std::fflush(warnings);
  }

  auto secret = NewSecret();
  // Without a secret nobody could get in, so this fails before any port is opened.
  if (!secret) return base::Fail(secret.error());
  // The door needs the port, known once listening: until it is in place every request is
  // refused.
  auto door = std::make_shared<std::atomic<std::shared_ptr<Door>>>();
  http::ServerOptions options;
  options.screen = [door](const http::Request& head) -> http::Admission {
    // The loaded pointer keeps the door alive for the length of this call.
    if (auto d = door->load()) return d->Screen(head);
    return {.reply = Refusal(503, "starting", &head)};
  };
  options.refusal = Refusal;
  auto server = http::Server::Listen(address, Dressed(std::move(handler)), std::move(options));
  if (!server) return base::Fail(base::Wrap(server.error(), fmt::format("serve {}", address)));

  // The constructor is private, which std::make_unique could not reach.
  std::unique_ptr<Browser> b(new Browser());
  const std::uint16_t port = (*server)->Port();
  auto bound = http::SplitHostPort((*server)->Address());
  http::Guard guard = http::Guard::Listening(named, bound ? bound->first : std::string(), port);
  // Any of the machine's own addresses reaches a server on every interface; "localhost" is
  // the one printed.
  const std::string shown = every ? "localhost" : named;
  b->base_ = fmt::format("http://{}:{}", Bracketed(shown), port);
  // Takes its own copy of the base address, since the door keeps this callback and calls it after
  // Listen has returned.
  auto print = [out, base = b->base_](const std::string& next) {
    if (!out) return;
    fmt::print(out, "open {}/#secret={} in a browser\n", base, next);
    std::fflush(out);
  };
  b->door_ = std::make_shared<Door>(std::move(guard), *secret, print);
  // From here on requests are decided by the door. The first address is printed only afterwards,
  // so nobody who opens it meets the "starting" refusal.
  door->store(b->door_);
  b->server_ = std::move(*server);
  print(*secret);
  return b;
}

std::string Browser::Address() const {
  return server_->Address();
}

std::string Browser::Open() const {
  return fmt::format("{}/#secret={}", base_, door_->Secret());
}

void Browser::Shutdown() {
  server_->Shutdown();
}

base::Status ServeUntilSignalled(std::string_view address, http::Handler handler, std::FILE* out,
                                 std::FILE* warnings, const std::function<void()>& settle,
                                 const std::function<void()>& serving) {
  // Blocked here, so every thread the server starts has them blocked and this one takes them.
  const base::StopSignalsBlocked blocked;
  auto browser = Browser::Listen(address, std::move(handler), out, warnings);
  // A failed start returns at once: neither `serving` nor `settle` is called.
  if (!browser) return base::Fail(browser.error());
  if (serving) serving();
  (void)base::WaitForStopSignal();
  // The pages are still served while they write what they owe.
  if (settle) settle();
  (*browser)->Shutdown();
  return base::Ok();
}

}  // namespace tarvo::app
