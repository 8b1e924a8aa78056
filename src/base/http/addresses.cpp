/*
 * Reads host text with inet_pton and prints it back with inet_ntop, so that different spellings of
 * one address compare equal as strings. Canonical is the base: Loopback classifies its result and
 * Authority returns it beside the port, while Wildcard parses the unbracketed text directly. No
 * name is resolved here, so a host name other than "localhost" counts as neither loopback nor
 * wildcard.
 */
#include "base/http/addresses.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <openssl/rand.h>

#include <array>
#include <cctype>
#include <cstdint>

#include <fmt/format.h>

namespace tarvo::base::http {

namespace {

std::string_view Unbracketed(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return host.substr(1, host.size() - 2);
  return host;
}

std::string Base64Url(const unsigned char* data, std::size_t n) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // acc is never cleared: bits already written shift out at the top of the 32, and the mask of
    // 63 hides those that remain.
    acc = (acc << 8) | data[i];
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(acc >> bits) & 63];
    }
  }
  // Two or four bits can be left over; they are moved to the high end of a last letter. For 32
  // bytes, 256 bits give 42 full letters, and the remaining 4 bits make the 43rd.
  if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 63];
  return out;
}

}  // namespace

std::string Canonical(std::string_view host) {
  std::string h(Unbracketed(host));
  char text[INET6_ADDRSTRLEN] = {};
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1 && inet_ntop(AF_INET, &v4, text, sizeof text))
    return text;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1 && inet_ntop(AF_INET6, &v6, text, sizeof text))
    return text;
  for (auto& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return h;
}

bool Loopback(std::string_view host) {
  const std::string h = Canonical(host);
  if (h == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return v6.s6_addr[12] == 127;
  }
  return false;
}

bool Wildcard(std::string_view host) {
  const std::string h(Unbracketed(host));
  if (h.empty()) return true;
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return v4.s_addr == INADDR_ANY;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_UNSPECIFIED(&v6);
  return false;
}

std::vector<std::string> OwnAddresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {"127.0.0.1", "::1"};
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // getifaddrs may list an interface without an address, so the pointer is tested before its
    // family is read.
    if (!i->ifa_addr || !(i->ifa_flags & IFF_UP)) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (i->ifa_addr->sa_family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
      if (inet_ntop(AF_INET, &a->sin_addr, text, sizeof text)) out.emplace_back(text);
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(i->ifa_addr);
      if (inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text)) out.emplace_back(text);
    }
  }
  freeifaddrs(list);
  return out;
}

base::Result<std::string> RandomToken(std::string_view what) {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    return base::Failf("no random bytes for {}", what);
  return Base64Url(bytes.data(), bytes.size());
}

std::optional<std::pair<std::string, std::uint16_t>> Authority(std::string_view field) {
  std::string_view name = field;
  std::string_view port;
  if (field.starts_with('[')) {
    auto close = field.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    name = field.substr(1, close - 1);
    auto after = field.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (auto colon = field.rfind(':'); colon != std::string_view::npos) {
    name = field.substr(0, colon);
    port = field.substr(colon + 1);
    // The split is at the last colon, so a colon still in the name means an unbracketed IPv6
    // address or a second port: "::1" splits into ":" and "1" and is refused.
    if (name.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (name.empty()) return std::nullopt;
  // Also the result for "host:", where the colon is there but no digits follow.
  std::uint16_t p = 80;
  if (!port.empty()) {
    unsigned v = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(c - '0');
      // Tested after each digit, so v is at most 65535 before the next step and 655359 after it,
      // and no length of input can overflow it.
      if (v > 65535) return std::nullopt;
    }
    p = static_cast<std::uint16_t>(v);
  }
  return std::pair{Canonical(name), p};
}

}  // namespace tarvo::base::http
