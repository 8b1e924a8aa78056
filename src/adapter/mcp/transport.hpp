// The streamable HTTP transport of the Model Context Protocol for one Server: every message is
// POSTed to the endpoint's path and answered in the response, as one JSON body or as a short
// stream of server-sent events, whichever the client prefers in its Accept field.
//
//   POST    "initialize" (alone, without a session) makes a session: its identifier comes back
//           in the "Mcp-Session-Id" field and every later message carries it; any other message
//           needs a session the server knows (400 without one, 404 for one it does not know).
//           Messages that are only notifications or responses are answered 202 without a body.
//           The "MCP-Protocol-Version" field, when sent, must name a revision the server
//           speaks (400 otherwise).
//   GET     405: this server sends nothing the client did not ask for.
//   DELETE  ends the session named.
//
// A session left idle for `idle` is dropped; at most `most` sessions are kept. Room is made so
// that no client takes more than its share: one connection opens at most `per_connection`
// sessions (its own oldest makes room for its next), and when all are taken the session that
// has been used least since it was opened goes first (the oldest of those), so a flood of
// "initialize" calls evicts its own sessions and not those of agents at work. Every request's
// messages pass the gate `working`: once it is sealed they are refused with "this vault is
// closing".
//
// The handler is safe from any number of threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/mcp/server.hpp"
#include "base/gate.hpp"
#include "base/http/handler.hpp"

namespace tarvo::adapter::mcp {

// "this vault is closing"
inline constexpr std::string_view kClosing = "this vault is closing";

struct TransportOptions {
  std::chrono::steady_clock::duration idle = std::chrono::minutes(30);
  std::size_t most = 256;
  std::size_t per_connection = 8;
};

class Transport {
 public:
  Transport(std::shared_ptr<const Server> server, std::shared_ptr<base::Gate> working,
            TransportOptions options = {});

  void Serve(const base::http::Request& r, base::http::ResponseWriter& w);

  // Sessions open now.
  std::size_t Sessions() const;

 private:
  struct session {
    std::string version;  // the negotiated protocol revision
    std::chrono::steady_clock::time_point used;
    std::string client;   // the connection that opened it ("address:port")
    std::uint64_t calls = 0;  // requests made with it since it was opened
    std::uint64_t order = 0;  // when it was opened, counted
  };

  void post(const base::http::Request& r, base::http::ResponseWriter& w);
  void remove(const base::http::Request& r, base::http::ResponseWriter& w);
  // The session named by the request, refreshed; false (and the refusal sent) when there is
  // none.
  bool known(const base::http::Request& r, base::http::ResponseWriter& w);
  std::string open(const std::string& version, const std::string& client);
  void sweep(std::chrono::steady_clock::time_point now);

  std::shared_ptr<const Server> server_;
  std::shared_ptr<base::Gate> working_;
  TransportOptions options_;
  mutable std::mutex mu_;
  std::map<std::string, session> sessions_;
  std::uint64_t opened_ = 0;
};

// JSON nested deeper than this is refused while it is read, before any value is built: every
// later step (copying, answering, freeing) walks values by recursion.
inline constexpr std::size_t kMaxJsonDepth = 64;

// The messages of a POST body: one message, or a batch of 1 to 100. When the body is refused,
// `code` is the JSON-RPC error to answer (400) and `refusal` its message.
struct Body {
  std::vector<Json> messages;
  bool batch = false;
  int code = 0;
  std::string refusal;
};
Body ReadBody(std::string_view body);

// Sends a JSON-RPC error as the whole answer with `status`.
void Refuse(base::http::ResponseWriter& w, int status, int code, std::string_view message);

}  // namespace tarvo::adapter::mcp
