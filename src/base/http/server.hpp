// Server is the loopback HTTP/1.1 server: it accepts connections on one address, reads each
// request whole (up to a body limit) and runs the Handler for it on a thread of its own, taken
// from a growing pool, so that open streams never starve short calls. Connections are kept
// alive between requests; an answer without a "Content-Length" is sent chunk by chunk as the
// handler writes it. A peer that goes away mid-answer ends the request's context and makes
// Write return false.
//
// Shutdown (also run by the destructor) closes the listening socket, ends every request's
// context, closes idle connections, lets answers in progress finish for up to `grace`, then
// closes what is left and waits until every handler has returned. Handlers must return once
// their context ends. Every operation is safe from any thread, except that Shutdown must not be
// called from inside a handler.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/http/handler.hpp"

namespace tarvo::base::http {

struct ServerOptions {
  // Requests with a larger body get 413 without it being read.
  std::size_t body_limit = 16 << 20;
  // Requests whose line and header fields are larger get 431.
  std::size_t header_limit = 64 << 10;
  // Threads doing the network work; handlers run on threads of their own.
  int io_threads = 2;
  // At most this many handlers run at once; later requests wait for one to return.
  std::size_t max_handlers = 1024;
  // How long answers in progress may go on once Shutdown began.
  std::chrono::milliseconds grace{3000};
};

class Server {
 public:
  // Listens on `address`, "host:port" ("127.0.0.1:7717", "[::1]:0", "localhost:8080"); port 0
  // takes any free port. An empty host listens on every interface.
  static Result<std::unique_ptr<Server>> Listen(std::string_view address, Handler handler,
                                                ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The bound address as "host:port", with the port actually taken ("127.0.0.1:40123").
  std::string Address() const;
  std::uint16_t Port() const;

  void Shutdown();

 private:
  struct Impl;
  explicit Server(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// Splits "host:port" (the host may be "[v6]" or empty); fails on anything else.
Result<std::pair<std::string, std::uint16_t>> SplitHostPort(std::string_view address);

}  // namespace tarvo::base::http
