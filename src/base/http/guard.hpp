// Guard holds the rules both of the program's doors (browser mode's server and the agents'
// endpoint) apply to a request's head before anything else, so that the two cannot drift apart:
//
//   - The Host field must name the server: one of its hosts, with its port. This is what defeats
//     DNS rebinding: a page whose name was made to point at this machine still names that name.
//   - An Origin field, when one is sent, must be the server's own ("http://", one of its hosts,
//     its port): a page of another site that a browser lets send a request here is refused.
//     "null" (a sandboxed or privacy-minded page) is another site.
//   - Secrets are compared in constant time (SameSecret), whichever door compares them.
//
// The hosts of a server (Listening): the host listened on and the address taken. A loopback
// listener also answers to "localhost" and to both loopback addresses, "127.0.0.1" and "::1",
// whichever family it took: nobody can point those names elsewhere, and "localhost" resolves to
// either family. A listener on every interface answers to the machine's own addresses and
// "localhost", and to no other name.
//
// How a refusal is worded stays with each door. A Guard is immutable: safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/http/handler.hpp"

namespace tarvo::base::http {

class Guard {
 public:
  // Answers to exactly `hosts` (canonicalised here) at `port`.
  Guard(std::vector<std::string> hosts, std::uint16_t port);

  // The guard of a server asked to listen on `named` (a host as written in the address, brackets
  // or not; empty for every interface) that took `bound` (its address, as the server reports
  // it) and `port`.
  static Guard Listening(std::string_view named, std::string_view bound, std::uint16_t port);

  // True when `field` (a Host field, or an Origin's authority) names one of the hosts with the
  // port.
  bool Names(std::string_view field) const;
  // True when the request's Host field names the server.
  bool HostAllowed(const Request& head) const;
  // True when the request sends no Origin field, or the server's own.
  bool OriginAllowed(const Request& head) const;

  const std::vector<std::string>& Hosts() const { return hosts_; }
  std::uint16_t Port() const { return port_; }

 private:
  std::vector<std::string> hosts_;  // canonical: addresses as inet_ntop writes them
  std::uint16_t port_;
};

// True when `given` and `expected` are the same bytes. The time taken depends on the length of
// `expected` and whether the lengths agree, never on where the bytes differ.
bool SameSecret(std::string_view given, std::string_view expected);

}  // namespace tarvo::base::http
