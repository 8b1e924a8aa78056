// Hosts and addresses as the loopback servers judge them, and the random tokens they hand out.
// Pure functions, safe from any thread (OwnAddresses asks the system each time).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tarvo::base::http {

// A host as compared: an address as inet_ntop writes it (so "0:0::1" is "::1"), a name in lower
// case, brackets taken off.
std::string Canonical(std::string_view host);

// A Host field (or the authority of an Origin) as its canonical name and its port (80 when none
// is written); nothing when it is malformed (an IPv6 address must be in brackets).
std::optional<std::pair<std::string, std::uint16_t>> Authority(std::string_view field);

// True for a host that only this machine reaches: "localhost", 127.0.0.0/8, ::1 (also written
// in brackets or as an IPv4-mapped address).
bool Loopback(std::string_view host);

// True for an address that means every interface: "", "0.0.0.0", "::" (also in brackets).
bool Wildcard(std::string_view host);

// The addresses of the machine's own interfaces that are up; the two loopback addresses when
// the system will not say.
std::vector<std::string> OwnAddresses();

// 32 random bytes from the system's cryptographic source, in unpadded base64url (43 letters).
// The failure names `what` the bytes were for.
base::Result<std::string> RandomToken(std::string_view what);

}  // namespace tarvo::base::http
