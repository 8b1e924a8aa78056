// Endpoint is one listening agent endpoint: an HTTP server of its own that serves one MCP
// server at "/mcp" through the streamable HTTP transport, behind a guard that decides on every
// request from its head, before a byte of its body is read (the program's guard for both its
// doors, base/http/guard.hpp, and then the token):
//
//   - the Host field must name the address listened on (a loopback listener also answers to
//     "localhost", "127.0.0.1" and "::1"; one on every interface to the machine's own
//     addresses), so that a web page whose name was made to point at this machine (DNS
//     rebinding) is refused (403);
//   - an Origin field, when one is sent, must be this endpoint's own: a page of another site
//     that a browser lets post here is refused (403);
//   - the "Authorization" field must be "Bearer " and the token, compared in constant time;
//     otherwise 401 with `WWW-Authenticate: Bearer realm="tarvo"` and "this vault is not open
//     to you" (the token is never logged or shown);
//   - a path not under "/mcp" is 404.
//
// Close seals the gate of requests in flight first (a message arriving later is refused with
// "this vault is closing"), shuts the server down, and waits until every request that had
// begun has returned. The serving context ending closes the endpoint as well.
//
// Close and URL are safe from any thread; Close must not be called from inside a request.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "adapter/mcp/server.hpp"
#include "adapter/mcp/transport.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "base/gate.hpp"
#include "base/http/server.hpp"

namespace tarvo::adapter::mcp {

// Where agents reach a vault when no address is given.
inline constexpr std::string_view kDefaultAddress = "127.0.0.1:7717";

// True when the host part of "host:port" is "localhost" or a loopback address (127.0.0.0/8,
// ::1); false otherwise, also when the address cannot be split.
bool Local(std::string_view addr);

class Endpoint {
 public:
  // Listens on `addr` ("127.0.0.1:7717" when empty) and serves `server` in the background.
  // An empty token is refused; a failure to listen is "listen on ADDR: why".
  static base::Result<std::unique_ptr<Endpoint>> ServeHTTP(
      const base::Context& ctx, std::string_view addr, std::string token,
      std::function<void(const base::Error&)> trouble, std::shared_ptr<const Server> server);
  ~Endpoint();
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  // "http://" + the address listened on + "/mcp".
  const std::string& URL() const { return url_; }
  // The address listened on, with the port taken.
  std::string Address() const;

  // Stops serving; waits for the requests in flight until `ctx` ends. Later calls do nothing.
  base::Status Close(const base::Context& ctx);

 private:
  Endpoint() = default;

  std::string url_;
  std::shared_ptr<base::Gate> calls_;  // the MCP messages in flight
  std::unique_ptr<base::http::Server> server_;
  std::mutex closing_;
  bool closed_ = false;
  std::jthread watcher_;  // closes the endpoint when the serving context ends
};

}  // namespace tarvo::adapter::mcp
