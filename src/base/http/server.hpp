// Server is the loopback HTTP/1.1 server: it accepts connections on one address, reads each
// request (up to a body limit) and runs the Handler for it on a thread of its own, taken from a
// growing pool, so that open streams never starve short calls. Connections are kept alive
// between requests; an answer without a "Content-Length" is sent chunk by chunk as the handler
// writes it. A peer that goes away mid-answer ends the request's context and makes Write return
// false.
//
// What a client can make the server hold is bounded: once a request's header is read the
// `screen` decides on it before a byte of its body is read (a refusal costs no more than the
// header); every wait on a peer has a deadline (the first byte of a next request, the rest of a
// header, a body, each write of an answer); connections are capped, and at the cap the one
// that has waited longest for a request makes room for a newcomer, so a flood of idle or slow
// connections can never lock out the next request; answers that last (streams) are capped
// below the handler threads, so short calls always find one; the bytes of answers waiting for
// their peers to take them are capped, and past the cap the slowest reader is dropped. Every
// refusal the server makes itself is worded by `refusal`.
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
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/http/handler.hpp"

namespace tarvo::base::http {

// A whole answer given at once, without a handler thread.
struct Reply {
  int status = 200;
  Headers headers;
  std::string body;
};

// What the server does with a request whose header it has read.
struct Admission {
  // Set: this is the answer, sent at once; the body is never read and the connection closes.
  std::optional<Reply> reply;
  // The answer may last long (a stream): it counts against `max_lasting`.
  bool lasting = false;
};

// Looks at a request's head (its body is still unread and empty here). Runs on the network
// threads: it must be quick and never block.
using Screen = std::function<Admission(const Request& head)>;

// The answer to a refusal the server makes itself: `status` (400 malformed, 408 too slow, 413
// body too large, 429 too many streams, 431 header too large) and a short reason. `head` is the
// request's head when it was read, else null. Runs on the network threads.
using Refusal = std::function<Reply(int status, std::string_view why, const Request* head)>;

// A plain-text refusal: the reason as the body, never cached, never sniffed.
Reply PlainRefusal(int status, std::string_view why, const Request* head);

struct ServerOptions {
  // Requests with a larger body are refused (413) without it being read.
  std::size_t body_limit = 16 << 20;
  // Requests whose line and header fields are larger are refused (431).
  std::size_t header_limit = 64 << 10;
  // Threads doing the network work; handlers run on threads of their own.
  int io_threads = 2;
  // At most this many handlers run at once; later requests wait for one to return.
  std::size_t max_handlers = 1024;
  // At most this many lasting answers (streams) at once; more are refused (429). Kept well
  // below `max_handlers` and `max_connections` so that short calls always find room.
  std::size_t max_lasting = 128;
  // Connections open at once; never more than a quarter of the process's descriptor limit.
  std::size_t max_connections = 512;
  // How long a kept connection may wait for the first byte of a next request.
  std::chrono::milliseconds idle_timeout{60'000};
  // From a request's first byte to the end of its header.
  std::chrono::milliseconds header_timeout{10'000};
  // For the whole body, once the header is read.
  std::chrono::milliseconds body_timeout{30'000};
  // For each write of an answer to be taken by the peer; a slower peer is taken to be gone.
  std::chrono::milliseconds write_timeout{30'000};
  // Bytes of answers handed to the network and not yet taken by their peers, in all connections
  // together (each handler holds what it is writing until its peer took it). Past it, the
  // connection whose bytes have waited longest is closed: the slowest reader is dropped, and its
  // handler's Write returns false.
  std::size_t max_unsent = 256 << 20;
  // How long answers in progress may go on once Shutdown began.
  std::chrono::milliseconds grace{3000};
  // Decides on each request from its head; empty admits every request as a short one.
  Screen screen;
  // Words the server's own refusals; empty gives PlainRefusal.
  Refusal refusal;
  // Told, once, when the server stops taking connections by itself (the listening socket
  // failed for good); never on Shutdown.
  std::function<void(const Error&)> trouble;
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
