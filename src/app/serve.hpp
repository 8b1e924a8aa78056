// The browser mode: instead of opening a window, tarvo serves the interface over the loopback
// HTTP server, to be opened in a browser.
//
// Who may come in (the Door). First the program's guard for both its doors (base/http/guard.hpp):
// every request must name the served address in its Host field (which defeats DNS rebinding);
// for a loopback server also "localhost" or a loopback address, for a server on every interface
// one of the machine's own addresses; and a request sent by a page of another site (its Origin
// field) is refused, even for the page's own files. The page itself and its built files are then
// served to anyone: they are the program's own code and carry nothing of the vault. Everything else
// (the RPC services, the document assets) wants a session, sent in the "Tarvo-Session" field, which
// the page gets by trading the secret printed at start once: the printed address carries it in its
// #fragment, which a browser never sends anywhere; the page posts it to "/session" in the
// "Tarvo-Secret" field and keeps the session it gets for its tab. A field, unlike a cookie, goes to
// no other server on this host (cookies are scoped by host, not by port), and a cross-site page
// cannot send one without a preflight that is never granted. A secret works for one trade only;
// each trade prints a fresh address for the next page. The Door decides on a request's head alone,
// before any of its body is read, and answers Connect calls it refuses with Connect errors.
//
// Door is safe from any number of threads. Browser's operations are safe from any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/http/addresses.hpp"
#include "base/http/guard.hpp"
#include "base/http/handler.hpp"
#include "base/http/server.hpp"

namespace tarvo::app {

// The fields the page and the Door speak through, and where the secret is traded.
inline constexpr std::string_view kSecretField = "Tarvo-Secret";
inline constexpr std::string_view kSessionField = "Tarvo-Session";
inline constexpr std::string_view kTradePath = "/session";

// 32 random bytes from the system's cryptographic source, in unpadded base64url (43 letters).
base::Result<std::string> NewSecret();

// Which hosts only this machine reaches, which address means every interface, and the
// machine's own addresses.
using base::http::Loopback;
using base::http::OwnAddresses;
using base::http::Wildcard;

class Door {
 public:
  // `hosts`: the names a request's Host field may carry, with `port`; never empty. `fresh` is
  // told each new secret once the one before it was traded.
  Door(std::vector<std::string> hosts, std::uint16_t port, std::string secret,
       std::function<void(const std::string&)> fresh = {});
  // The same, with the guard of the server it stands at.
  Door(base::http::Guard guard, std::string secret,
       std::function<void(const std::string&)> fresh = {});

  // Decides on a request from its head: refused (the answer), traded (the answer), or let in.
  base::http::Admission Screen(const base::http::Request& head);

  std::string Secret() const;  // the secret the next trade takes

  // How many sessions are kept at most; trading one more forgets the oldest.
  static constexpr std::size_t kMaxSessions = 64;

 private:
  bool Holds(std::string_view session) const;
  base::http::Reply Trade(const base::http::Request& head);

  const base::http::Guard guard_;
  const std::function<void(const std::string&)> fresh_;
  mutable std::mutex mu_;
  std::string secret_;  // empty when no fresh one could be made
  std::deque<std::string> sessions_;
};

// The answer to a refusal of browser mode's server (the Door's, or the server's own limits): a
// Connect error for a call of the RPC services, in the shape its kind of call reads (a JSON error
// with the code's HTTP status for a unary call, an end-of-stream message for a stream); plain text
// for anything else. `status` 408 is "deadline_exceeded", 413, 429 and 431 are
// "resource_exhausted", 401 "unauthenticated", 403 "permission_denied", 400 "invalid_argument".
base::http::Reply Refusal(int status, std::string_view why, const base::http::Request* head);

// `inner`, with the fields every answer of browser mode carries put in where the handler left
// them out: "X-Content-Type-Options: nosniff", "Cache-Control: no-store" and the page's
// Content-Security-Policy.
base::http::Handler Dressed(base::http::Handler inner);

class Browser {
 public:
  // Serves `handler` at `address` ("host:port"; port 0 takes a free one). Writes a warning on
  // `warnings` when the host is not a loopback one. Each address to open (the first, and a
  // fresh one after each trade) is printed on `out` as "open ADDRESS in a browser".
  static base::Result<std::unique_ptr<Browser>> Listen(std::string_view address,
                                                       base::http::Handler handler, std::FILE* out,
                                                       std::FILE* warnings);

  std::string Address() const;  // the served "host:port", with the port taken
  std::string Open() const;     // the address to open now: "http://host:port/#secret=..."
  void Shutdown();

 private:
  Browser() = default;
  std::unique_ptr<base::http::Server> server_;
  std::shared_ptr<Door> door_;
  std::string base_;  // "http://host:port"
};

// Serves in the browser until SIGINT or SIGTERM, printing the addresses to open on `out`; then
// calls `settle` (may be empty) while still serving, so that open pages can write what they
// owe, and shuts the server down. `serving` (may be empty) is called once the addresses are
// out. Must be called while the process has one thread (the two signals are blocked for every
// thread it starts).
base::Status ServeUntilSignalled(std::string_view address, base::http::Handler handler,
                                 std::FILE* out, std::FILE* warnings,
                                 const std::function<void()>& settle = {},
                                 const std::function<void()>& serving = {});

}  // namespace tarvo::app
