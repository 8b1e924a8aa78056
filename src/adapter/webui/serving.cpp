/*
 * Builds one handler that picks a target by path prefix and answers through a wrapper that owns
 * the policy header. Serving first fills the empty slots of its routes, then moves the handlers
 * into the returned lambda, so nothing is looked up or built per request except the wrapper. The
 * four service prefixes are tried first, then the asset prefix, then the exact start page paths,
 * and whatever is left goes to the pages. After the handler returns or throws, the wrapper's
 * started flag decides whether a 500 must still be sent.
 */
#include "adapter/webui/serving.hpp"

#include <strings.h>

#include <array>
#include <exception>
#include <string>
#include <utility>

#include "adapter/webui/connect/service.hpp"

namespace tarvo::adapter::webui {

namespace http = base::http;

namespace {

// Passes everything through to the real writer, with the policy header put in (replacing any
// the handler set) whenever the answer starts.
class Policed final : public http::ResponseWriter {
 public:
  explicit Policed(http::ResponseWriter& w) : w_(w) {}

  void Start(int status, http::Headers headers) override {
    // A second start is dropped, so the first status and headers stand and the policy is added
    // once.
    if (started_) return;
    started_ = true;
    // Header names are case-insensitive in HTTP, so "content-security-policy" from a handler is
    // removed as well. Without this the answer would carry two policies.
    std::erase_if(headers, [](const auto& h) {
      return strcasecmp(h.first.c_str(), "Content-Security-Policy") == 0;
    });
    headers.emplace_back("Content-Security-Policy", std::string(kContentSecurityPolicy));
    w_.Start(status, std::move(headers));
  }
  bool Write(std::string_view bytes) override {
    // A body without a start would reach the real writer without the policy, so an implicit 200
    // goes through Start first.
    if (!started_) Start(200, {});
    return w_.Write(bytes);
  }
  void Finish() override {
    if (!started_) Start(200, {});
    w_.Finish();
  }
  bool started() const { return started_; }

 private:
  http::ResponseWriter& w_;
  bool started_ = false;
};

void NotFound(const http::Request&, http::ResponseWriter& w) {
  static constexpr std::string_view kBody = "404 page not found\n";
  w.Start(404, {{"Content-Type", "text/plain; charset=utf-8"},
                {"X-Content-Type-Options", "nosniff"},
                {"Content-Length", std::to_string(kBody.size())}});
  w.Write(kBody);
  w.Finish();
}

// The handler of a service with nothing registered: it knows the service's methods and answers
// each with "unimplemented", and anything else under its prefix with 404.
http::Handler Unregistered(std::string_view name) {
  auto service = connect::Service::Make(name);
  // No service could be made under this name, so its whole prefix answers 404.
  if (!service) return NotFound;
  return service->Handler();
}

struct Route {
  // The prefixes are views of string literals, so they stay valid for as long as the returned
  // handler lives.
  std::string_view prefix;
  http::Handler handler;
};

}  // namespace

http::Handler Serving(Routes routes) {
  // Tested in this order: "VaultsService/" must be seen before "VaultService/" could be.
  std::array<Route, 4> services{{
      {"/tarvo.v1.VaultsService/", routes.VaultsService ? std::move(routes.VaultsService)
                                                        : Unregistered("tarvo.v1.VaultsService")},
      {"/tarvo.v1.VaultService/", routes.VaultService ? std::move(routes.VaultService)
                                                      : Unregistered("tarvo.v1.VaultService")},
      {"/tarvo.v1.AgentService/", routes.AgentService ? std::move(routes.AgentService)
                                                      : Unregistered("tarvo.v1.AgentService")},
      {"/tarvo.v1.ThemeService/", routes.ThemeService ? std::move(routes.ThemeService)
                                                      : Unregistered("tarvo.v1.ThemeService")},
  }};
  http::Handler asset = routes.Asset ? std::move(routes.Asset) : http::Handler(NotFound);
  http::Handler pages = routes.Pages ? std::move(routes.Pages) : http::Handler(NotFound);
  // This copies `pages`, so it has to come before `pages` is moved into the lambda below.
  http::Handler window = routes.Window ? std::move(routes.Window) : pages;

  return [services = std::move(services), asset = std::move(asset), pages = std::move(pages),
          window = std::move(window)](const http::Request& r, http::ResponseWriter& w) {
    Policed out(w);
    // Points into the lambda's own captures, so no handler is copied per request.
    const http::Handler* to = &pages;
    std::string_view path = r.path;
    bool routed = false;
    for (const auto& s : services) {
      if (path.starts_with(s.prefix)) {
        to = &s.handler;
        routed = true;
        break;
      }
    }
    if (!routed) {
      if (path.starts_with("/assets/"))
        to = &asset;
      else if (path.empty() || path == "/" || path == "/index.html")
        to = &window;
    }
    try {
      (*to)(r, out);
    } catch (const std::exception&) {
      // Answered below like a handler that gave no answer.
    }
    // Only an answer that has not begun can become a 500; once started, its status has already
    // been passed on.
    if (!out.started()) {
      static constexpr std::string_view kBody = "500 internal server error\n";
      out.Start(500, {{"Content-Type", "text/plain; charset=utf-8"},
                      {"Content-Length", std::to_string(kBody.size())}});
      out.Write(kBody);
      out.Finish();
    }
  };
}

}  // namespace tarvo::adapter::webui
