// The browser mode: instead of opening a window, tarvo serves the interface over the loopback
// HTTP server, to be opened in a browser. Whoever can reach the address must still prove they
// were given the address printed at start: it carries a fresh secret, which the first visit
// trades for a cookie (HttpOnly, SameSite=Strict); every later request must bring that cookie
// and name the served address in its Host field (which defeats DNS rebinding).
//
// Guarded is a pure wrapper, safe from any number of threads. Browser's operations are safe
// from any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/http/handler.hpp"
#include "base/http/server.hpp"

namespace tarvo::app {

// 32 random bytes from the system's cryptographic source, in unpadded base64url (43 letters).
base::Result<std::string> NewSecret();

// True for a host that only this machine reaches: "localhost", 127.0.0.0/8, ::1 (also written
// in brackets or as an IPv4-mapped address).
bool Loopback(std::string_view host);

// Who may be served: the secret, the cookie that carries it, and the host names a request may
// name (with `port`). An empty list of names allows any name (a server listening on every
// interface cannot know them all).
struct Pass {
  std::string secret;
  std::string cookie;  // the cookie's name
  std::vector<std::string> hosts;
  std::uint16_t port = 0;
};

// `inner` behind the pass: a request whose Host is not allowed gets 403; "/?secret=<secret>"
// gets a redirect to "/" that sets the cookie; anything else without the cookie holding the
// secret gets 403. Secrets are compared in constant time.
base::http::Handler Guarded(base::http::Handler inner, Pass pass);

class Browser {
 public:
  // Serves `handler` at `address` ("host:port"; port 0 takes a free one). Writes a warning on
  // `warnings` when the host is not a loopback one.
  static base::Result<std::unique_ptr<Browser>> Listen(std::string_view address,
                                                       base::http::Handler handler,
                                                       std::FILE* warnings);

  std::string Address() const;  // the served "host:port", with the port taken
  std::string Open() const;     // the address to open: "http://host:port/?secret=..."
  void Shutdown();

 private:
  Browser() = default;
  std::unique_ptr<base::http::Server> server_;
  std::string open_;
};

// Serves in the browser until SIGINT or SIGTERM, printing the address to open on `out`; then
// calls `settle` (may be empty) while still serving, so that open pages can write what they
// owe, and shuts the server down. Must be called while the process has one thread (the two
// signals are blocked for every thread it starts).
base::Status ServeUntilSignalled(std::string_view address, base::http::Handler handler,
                                 std::FILE* out, std::FILE* warnings,
                                 const std::function<void()>& settle = {});

}  // namespace tarvo::app
