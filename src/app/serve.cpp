#include "app/serve.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <strings.h>

#include <array>
#include <atomic>
#include <csignal>
#include <optional>
#include <utility>

#include "base/utf.hpp"

namespace tarvo::app {

namespace http = base::http;

namespace {

std::string Base64Url(const unsigned char* data, std::size_t n) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < n; ++i) {
    acc = (acc << 8) | data[i];
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(acc >> bits) & 63];
    }
  }
  if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 63];
  return out;
}

bool Same(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The value of `name` in a query ("a=1&secret=x"); nothing when absent.
std::optional<std::string_view> QueryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    auto amp = query.find('&');
    auto item = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    auto eq = item.find('=');
    if (item.substr(0, eq) == name)
      return eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
  }
  return std::nullopt;
}

// Whether some Cookie field carries `name` with the value `secret`.
bool HasCookie(const http::Headers& headers, std::string_view name, std::string_view secret) {
  bool found = false;
  for (const auto& [field, value] : headers) {
    if (!SameText(field, "Cookie")) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      auto semi = rest.find(';');
      auto pair = base::TrimSpace(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      auto eq = pair.find('=');
      if (eq == std::string_view::npos || pair.substr(0, eq) != name) continue;
      // Every candidate is compared, in constant time.
      found |= Same(pair.substr(eq + 1), secret);
    }
  }
  return found;
}

// Splits a Host field into its name (brackets of an IPv6 address kept off) and port (80 when
// none is written); nothing when it is malformed.
std::optional<std::pair<std::string_view, std::uint16_t>> SplitHost(std::string_view host) {
  std::string_view name = host;
  std::string_view port;
  if (host.starts_with('[')) {
    auto close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    name = host.substr(1, close - 1);
    auto after = host.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
  }
  if (name.empty()) return std::nullopt;
  std::uint16_t p = 80;
  if (!port.empty()) {
    unsigned v = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(c - '0');
      if (v > 65535) return std::nullopt;
    }
    p = static_cast<std::uint16_t>(v);
  }
  return std::pair{name, p};
}

void Refuse(http::ResponseWriter& w) {
  static constexpr std::string_view kBody = "403 forbidden: open the address tarvo printed\n";
  w.Start(403, {{"Content-Type", "text/plain; charset=utf-8"},
                {"Cache-Control", "no-store"},
                {"Content-Length", std::to_string(kBody.size())}});
  w.Write(kBody);
  w.Finish();
}

std::string Bracketed(std::string_view host) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]", host);
  return std::string(host);
}

}  // namespace

base::Result<std::string> NewSecret() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    return base::Fail("no random bytes for the secret");
  return Base64Url(bytes.data(), bytes.size());
}

bool Loopback(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (SameText(host, "localhost")) return true;
  std::string h(host);
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return v6.s6_addr[12] == 127;
  }
  return false;
}

http::Handler Guarded(http::Handler inner, Pass pass) {
  return [inner = std::move(inner), pass = std::move(pass)](const http::Request& r,
                                                            http::ResponseWriter& w) {
    auto host = SplitHost(r.Header("Host"));
    bool allowed = host && host->second == pass.port;
    if (allowed && !pass.hosts.empty()) {
      allowed = false;
      for (const auto& name : pass.hosts) allowed |= SameText(name, host->first);
    }
    if (!allowed) return Refuse(w);

    if (auto given = QueryValue(r.query, "secret"); given && r.path == "/") {
      if (!Same(*given, pass.secret)) return Refuse(w);
      w.Start(303, {{"Location", "/"},
                    {"Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict",
                                               pass.cookie, pass.secret)},
                    {"Cache-Control", "no-store"},
                    {"Referrer-Policy", "no-referrer"},
                    {"Content-Length", "0"}});
      w.Finish();
      return;
    }
    if (!HasCookie(r.headers, pass.cookie, pass.secret)) return Refuse(w);
    inner(r, w);
  };
}

base::Result<std::unique_ptr<Browser>> Browser::Listen(std::string_view address,
                                                       http::Handler handler, std::FILE* warnings) {
  auto split = http::SplitHostPort(address);
  if (!split) return base::Fail(base::Wrap(split.error(), fmt::format("serve {}", address)));
  std::string named = split->first;
  if (named.size() >= 2 && named.front() == '[') named = named.substr(1, named.size() - 2);
  const bool loopback = !named.empty() && Loopback(named);
  if (!loopback && warnings) {
    fmt::print(warnings,
               "tarvo: serving at {}: anything but a loopback address opens this vault to the "
               "network\n",
               address);
    std::fflush(warnings);
  }

  auto secret = NewSecret();
  if (!secret) return base::Fail(secret.error());
  // The handler is made before the port is known: the pass is filled in once it is.
  // Until then every request is refused.
  using Shared = std::shared_ptr<const http::Handler>;
  auto guarded = std::make_shared<std::atomic<Shared>>(std::make_shared<const http::Handler>(
      [](const http::Request&, http::ResponseWriter& w) { Refuse(w); }));
  auto server =
      http::Server::Listen(address, [guarded](const http::Request& r, http::ResponseWriter& w) {
        Shared h = guarded->load();
        (*h)(r, w);
      });
  if (!server) return base::Fail(base::Wrap(server.error(), fmt::format("serve {}", address)));

  std::unique_ptr<Browser> b(new Browser());
  const std::uint16_t port = (*server)->Port();
  auto bound = http::SplitHostPort((*server)->Address());
  Pass p{.secret = *secret, .cookie = fmt::format("tarvo-{}", port), .hosts = {}, .port = port};
  std::string shown;
  if (named.empty()) {
    shown = "localhost";  // every interface: any name reaches it
  } else {
    p.hosts.push_back(named);
    if (bound && bound->first != named) p.hosts.push_back(bound->first);
    if (loopback) p.hosts.emplace_back("localhost");
    shown = named;
  }
  guarded->store(std::make_shared<const http::Handler>(Guarded(std::move(handler), std::move(p))));
  b->server_ = std::move(*server);
  b->open_ = fmt::format("http://{}:{}/?secret={}", Bracketed(shown), port, *secret);
  return b;
}

std::string Browser::Address() const {
  return server_->Address();
}

std::string Browser::Open() const {
  return open_;
}

void Browser::Shutdown() {
  server_->Shutdown();
}

base::Status ServeUntilSignalled(std::string_view address, http::Handler handler, std::FILE* out,
                                 std::FILE* warnings, const std::function<void()>& settle) {
  sigset_t stop, before;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // Blocked here, so every thread the server starts has them blocked and sigwait takes them.
  pthread_sigmask(SIG_BLOCK, &stop, &before);
  auto browser = Browser::Listen(address, std::move(handler), warnings);
  if (!browser) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return base::Fail(browser.error());
  }
  fmt::print(out, "open {} in a browser\n", (*browser)->Open());
  std::fflush(out);
  int sig = 0;
  while (sigwait(&stop, &sig) != 0) {
  }
  // The pages are still served while they write what they owe.
  if (settle) settle();
  (*browser)->Shutdown();
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return base::Ok();
}

}  // namespace tarvo::app
