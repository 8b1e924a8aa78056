/*
 * Brings a server's hosts and the host in a request's field to one canonical spelling, so that
 * matching is plain string equality. Listening gathers the names, the constructor stores them, and
 * both the Host and the Origin check end in Names, which wants host and port to agree.
 */
#include "base/http/guard.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <utility>

#include "base/http/addresses.hpp"

namespace tarvo::base::http {

Guard::Guard(std::vector<std::string> hosts, std::uint16_t port) : port_(port) {
  for (const auto& h : hosts) {
    std::string c = Canonical(h);
    if (std::find(hosts_.begin(), hosts_.end(), c) == hosts_.end()) hosts_.push_back(std::move(c));
  }
}

Guard Guard::Listening(std::string_view named, std::string_view bound, std::uint16_t port) {
  std::vector<std::string> hosts;
  if (Wildcard(named)) {
    // Any of the machine's own addresses reaches it; no other name may be claimed.
    hosts = OwnAddresses();
    hosts.emplace_back("localhost");
    hosts.emplace_back("127.0.0.1");  // where such an endpoint is announced
    hosts.emplace_back("::1");
  } else {
    hosts.emplace_back(named);
    if (!bound.empty()) hosts.emplace_back(bound);
    if (Loopback(named)) {
      hosts.emplace_back("localhost");
      hosts.emplace_back("127.0.0.1");
      hosts.emplace_back("::1");
    }
  }
  return Guard(std::move(hosts), port);
}

bool Guard::Names(std::string_view field) const {
  auto a = Authority(field);
  if (!a || a->second != port_) return false;
  return std::find(hosts_.begin(), hosts_.end(), a->first) != hosts_.end();
}

bool Guard::HostAllowed(const Request& head) const {
  return Names(head.Header("Host"));
}

bool Guard::OriginAllowed(const Request& head) const {
  // Header gives an empty view for a missing field and an empty one alike, so presence is asked
  // first: missing passes, empty fails on the scheme.
  if (!HasHeader(head.headers, "Origin")) return true;
  std::string_view origin = head.Header("Origin");
  constexpr std::string_view kScheme = "http://";
  return origin.starts_with(kScheme) && Names(origin.substr(kScheme.size()));
}

bool SameSecret(std::string_view given, std::string_view expected) {
  // The sizes must agree first, as CRYPTO_memcmp reads expected.size() bytes from both.
  return given.size() == expected.size() &&
         CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

}  // namespace tarvo::base::http
