// Client is the program's HTTP client (libcurl underneath): one request at a time per call, any
// number of calls at once from any thread, connections kept and reused between calls. Only
// http and https are spoken, redirects included. An answer of any status is a success here; a
// failure means the peer was not reached or the exchange broke off, and carries ErrUnreached.
//
// A request ends early when its context ends (with the context's error), when `timeout` passes,
// or when the body stalls for `stall`. Request header values are never part of a message, so a
// key sent in a header cannot leak through an error.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/http/handler.hpp"

namespace tarvo::base::http {

// The exchange did not complete: no connection, a broken or stalled transfer, a timeout.
extern const Error ErrUnreached;  // "the server was not reached"

struct ClientRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  std::chrono::milliseconds timeout{90'000};  // the whole exchange; 0 for none
  std::chrono::milliseconds stall{0};         // fail when fewer than 1 byte/s arrives this long
  bool follow = true;                         // follow redirects (http and https only)
  // Ask for a compressed answer (and undo it). Off for ranges of files, which count the bytes
  // of the file itself.
  bool compressed = true;
  // Kept of the body when no sink is given; more is an error.
  std::size_t body_limit = 64 << 20;
};

struct ClientResponse {
  int status = 0;
  Headers headers;   // of the last answer when redirects were followed
  std::string body;  // empty when a sink took it
  std::string_view Header(std::string_view name) const { return HeaderValue(headers, name); }
};

// Takes the body as it arrives, once the status and header fields are known. Returning false
// aborts the transfer (an error that is not ErrUnreached).
using BodySink = std::function<bool(const ClientResponse& head, std::string_view bytes)>;

// The time an HTTP date names (IMF-fixdate, RFC 850 or asctime form); nothing when it is none.
std::optional<std::chrono::system_clock::time_point> ParseHttpDate(std::string_view text);

class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Result<ClientResponse> Do(const Context& ctx, const ClientRequest& req,
                            const BodySink& sink = nullptr);

 private:
  void* Take();             // an idle handle (keeping its connections) or a new one
  void Give(void* handle);  // back for the next call
  std::mutex mu_;
  std::vector<void*> idle_;
};

}  // namespace tarvo::base::http
