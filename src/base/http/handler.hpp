// The one shape every HTTP request takes inside the program, whichever way it arrived (the
// loopback server, the window's in-process scheme): a Request with its whole body read, a
// ResponseWriter to answer through, and a Handler that joins the two.
//
// A handler runs on a thread of its own and may block (a server stream waits between messages);
// it must return once the request's context ends. One request's ResponseWriter is used by that
// request's handler only; it is not safe to call from several threads at once.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.hpp"

namespace tarvo::base::http {

// Header fields in the order they came (or are to be sent); names compare without case.
using Headers = std::vector<std::pair<std::string, std::string>>;

// The value of the first field called `name` (any case); empty when there is none.
std::string_view HeaderValue(const Headers& headers, std::string_view name);
// True when some field is called `name` (any case).
bool HasHeader(const Headers& headers, std::string_view name);

struct Request {
  std::string method;  // "GET", "POST", ... as sent
  std::string path;    // the target before "?", still percent-encoded
  std::string query;   // the target after "?", without it; empty when there is none
  Headers headers;
  std::string body;    // the whole body, already read
  std::string remote;  // the peer's "address:port"; empty for in-process requests
  // Ends when the peer goes away, when the server shuts down, or once the answer is finished.
  Context ctx = Context::Background();

  std::string_view Header(std::string_view name) const { return HeaderValue(headers, name); }
};

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // Sends the status line and the header fields; called once, before any Write. A
  // "Content-Length" field fixes the body's length; without one the body is streamed as the
  // handler writes it (chunk by chunk).
  virtual void Start(int status, Headers headers) = 0;
  // Sends body bytes (starting with 200 and no fields when Start was not called). Returns once
  // they are handed to the peer; false once the peer is gone, and from then on.
  virtual bool Write(std::string_view bytes) = 0;
  // Ends the answer; later calls do nothing. A handler that returns without it is finished for;
  // one that returns (or throws) without having answered at all gets 500.
  virtual void Finish() = 0;
};

using Handler = std::function<void(const Request&, ResponseWriter&)>;

// The reason phrase of an HTTP status ("Not Found"); "Unknown" for codes without one.
std::string_view StatusText(int status);

}  // namespace tarvo::base::http
