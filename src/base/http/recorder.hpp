// An in-memory ResponseWriter: it keeps what a handler answered, for in-process callers and for
// tests that call a Handler directly. `on_write`, when set, sees every Write as it happens and
// plays the peer: returning false makes that Write (and every later one) report a peer gone.
//
// Like any ResponseWriter it is used by one handler thread; read its fields once the handler
// has returned.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/http/handler.hpp"

namespace tarvo::base::http {

class Recorder final : public ResponseWriter {
 public:
  void Start(int status, Headers headers) override {
    if (started) return;
    started = true;
    this->status = status;
    this->headers = std::move(headers);
  }
  bool Write(std::string_view bytes) override {
    if (!started) Start(200, {});
    if (gone) return false;
    body.append(bytes);
    ++writes;
    if (on_write && !on_write(bytes)) gone = true;
    return !gone;
  }
  void Finish() override {
    if (!started) Start(200, {});
    finished = true;
  }

  std::string_view Header(std::string_view name) const { return HeaderValue(headers, name); }

  std::function<bool(std::string_view)> on_write;
  bool started = false;
  bool finished = false;
  bool gone = false;
  int status = 0;
  int writes = 0;
  Headers headers;
  std::string body;
};

}  // namespace tarvo::base::http
