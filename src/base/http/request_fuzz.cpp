// libFuzzer target: the loopback server's reading of requests, through a real socket. Each input
// is the bytes a client sends on one connection (any number of requests, well formed or not),
// after which the client says no more. The server runs with small limits and deadlines, a screen
// that refuses some requests on their head and marks others as lasting, and a handler that checks
// what reached it. Aborts when a request over the limits reaches the handler, or when the server
// still holds the connection long after the client ended it.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/http/server.hpp"
#include "base/http/test_client.hpp"

namespace {

namespace http = tarvo::base::http;
using namespace std::chrono_literals;

constexpr std::size_t kBodyLimit = 4096;

[[noreturn]] void Violated(const char* what) {
  std::fprintf(stderr, "violated: %s\n", what);
  std::abort();
}

void Handle(const http::Request& r, http::ResponseWriter& w) {
  if (r.body.size() > kBodyLimit) Violated("a body over the limit reached the handler");
  if (r.path.find('?') != std::string::npos) Violated("the query stayed in the path");
  if (r.path == "/stream") {
    w.Start(200, {{"Content-Type", "text/plain"}});
    w.Write(r.body);
    w.Write(r.query);
    return w.Finish();
  }
  std::string body = r.method + " " + r.path + " " + std::to_string(r.headers.size());
  w.Start(200, {{"Content-Length", std::to_string(body.size())}, {"X-Echo", r.query}});
  w.Write(body);
  w.Finish();
}

http::Server& Shared() {
  static http::Server* server = [] {
    std::signal(SIGPIPE, SIG_IGN);
    http::ServerOptions o;
    o.body_limit = kBodyLimit;
    o.header_limit = 2048;
    o.idle_timeout = 2s;
    o.header_timeout = 2s;
    o.body_timeout = 2s;
    o.write_timeout = 2s;
    o.max_lasting = 4;
    o.screen = [](const http::Request& head) -> http::Admission {
      if (!head.body.empty()) Violated("the screen saw a body");
      if (head.path.starts_with("/no")) return {.reply = http::Reply{.status = 403, .body = "no"}};
      return {.lasting = head.path == "/stream"};
    };
    auto s = http::Server::Listen("127.0.0.1:0", Handle, o);
    if (!s) Violated("no server");
    return s->release();
  }();
  return *server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& server = Shared();
  auto c = http::TestClient::Dial(server.Port(), 10s);
  if (!c) return 0;
  (void)c->Send(std::string_view(reinterpret_cast<const char*>(data), size));
  c->ShutdownWrite();
  // Every request is answered or refused, and then the connection ends: nothing the client
  // sent may keep it open once the client has said all.
  if (!c->PeerClosed()) Violated("the server held the connection after the client ended it");
  return 0;
}
