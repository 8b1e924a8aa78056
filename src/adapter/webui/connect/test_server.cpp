// connect_test_server: the VaultService of the real schema with a few handlers made for testing
// clients, on a loopback port. It prints "listening 127.0.0.1:PORT" and serves until SIGTERM,
// SIGINT or the end of its standard input.
//
//   Read(path)            answers body = path and at = {path, size of path}; a path
//                         "big:N" answers a body of N letters (for compressed answers)
//   Write(path, body)     fails with the Connect code named by path and the message body
//   Changes               sends three messages (paths ["1"], ["2"], ["3"]) and ends
//   Quitting              sends one message with a fresh token, then waits until the call ends
//   Flushed(token)        waits up to 10 s for the Quitting call of that token to have ended;
//                         fails with "failed_precondition" when it has not
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "adapter/webui/connect/service.hpp"
#include "base/http/server.hpp"
#include "base/signals.hpp"
#include "tarvo/v1/vault.pb.h"

namespace {

using namespace tarvo;
using adapter::webui::connect::Call;
using adapter::webui::connect::Code;
using adapter::webui::connect::CodeError;
using adapter::webui::connect::CodeFromName;
using adapter::webui::connect::Service;
namespace v1 = tarvo::v1;

// Which Quitting calls are still running, by token.
class Calls {
 public:
  std::string Begin() {
    std::lock_guard lock(mu_);
    auto token = fmt::format("t{}", ++next_);
    running_[token] = true;
    return token;
  }
  void End(const std::string& token) {
    {
      std::lock_guard lock(mu_);
      running_[token] = false;
    }
    cv_.notify_all();
  }
  // True once the call of `token` has ended (false when it is unknown or still running).
  bool WaitEnded(const base::Context& ctx, const std::string& token) {
    std::unique_lock lock(mu_);
    return ctx.WaitFor(cv_, lock, std::chrono::seconds(10), [&] {
      auto it = running_.find(token);
      return it != running_.end() && !it->second;
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::map<std::string, bool> running_;
  int next_ = 0;
};

base::Result<Service> Build(Calls& calls) {
  auto made = Service::Make("tarvo.v1.VaultService");
  if (!made) return made;
  Service s = std::move(*made);
  auto st = s.Unary<v1::ReadRequest, v1::ReadResponse>(
      "Read", [](const Call&, const v1::ReadRequest& r) -> base::Result<v1::ReadResponse> {
        v1::ReadResponse out;
        if (r.path().starts_with("big:")) {
          out.set_body(std::string(std::stoul(r.path().substr(4)), 'a'));
        } else {
          out.set_body(r.path());
        }
        out.mutable_at()->set_path(r.path());
        out.mutable_at()->set_size(static_cast<std::int64_t>(r.path().size()));
        return out;
      });
  if (st)
    st = s.Unary<v1::WriteRequest, v1::WriteResponse>(
        "Write", [](const Call&, const v1::WriteRequest& r) -> base::Result<v1::WriteResponse> {
          auto code = CodeFromName(r.path());
          if (!code) return base::Failf("no code {}", r.path());
          return base::Fail(CodeError(*code, r.body()));
        });
  if (st)
    st = s.Stream<v1::ChangesRequest, v1::ChangesResponse>(
        "Changes", [](const Call&, const v1::ChangesRequest&,
                      const std::function<bool(const v1::ChangesResponse&)>& send) {
          for (int i = 1; i <= 3; ++i) {
            v1::ChangesResponse m;
            m.add_paths(std::to_string(i));
            if (!send(m)) break;
          }
          return base::Ok();
        });
  if (st)
    st = s.Stream<v1::QuittingRequest, v1::QuittingResponse>(
        "Quitting", [&calls](const Call& call, const v1::QuittingRequest&,
                             const std::function<bool(const v1::QuittingResponse&)>& send) {
          auto token = calls.Begin();
          v1::QuittingResponse m;
          m.set_token(token);
          m.set_flush(true);
          if (send(m)) {
            std::mutex mu;
            std::condition_variable_any cv;
            std::unique_lock lock(mu);
            call.ctx.Wait(cv, lock, [] { return false; });
          }
          calls.End(token);
          return base::Ok();
        });
  if (st)
    st = s.Unary<v1::FlushedRequest, v1::FlushedResponse>(
        "Flushed",
        [&calls](const Call& call,
                 const v1::FlushedRequest& r) -> base::Result<v1::FlushedResponse> {
          if (!calls.WaitEnded(call.ctx, r.token()))
            return base::Fail(CodeError(Code::kFailedPrecondition,
                                        fmt::format("{} is still running", r.token())));
          return v1::FlushedResponse();
        });
  if (!st) return base::Fail(st.error());
  return s;
}

}  // namespace

int main() {
  // Signals are taken by the wait below, never by a thread of the server.
  base::BlockStopSignals();
  signal(SIGPIPE, SIG_IGN);

  Calls calls;
  auto service = Build(calls);
  if (!service) {
    std::fprintf(stderr, "tarvo: %s\n", service.error().Message().c_str());
    return 1;
  }
  auto server = base::http::Server::Listen("127.0.0.1:0", service->Handler());
  if (!server) {
    std::fprintf(stderr, "tarvo: %s\n", server.error().Message().c_str());
    return 1;
  }
  std::printf("listening %s\n", (*server)->Address().c_str());
  std::fflush(stdout);

  // The end of standard input also ends the server (a parent that dies closes it).
  std::jthread watch_stdin([&](std::stop_token stop) {
    char buf[256];
    while (!stop.stop_requested()) {
      pollfd p{0, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      if (::read(0, buf, sizeof buf) <= 0) {
        ::kill(::getpid(), SIGTERM);
        return;
      }
    }
  });
  (void)base::WaitForStopSignal();
  (*server)->Shutdown();
  return 0;
}
