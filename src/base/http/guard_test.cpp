/*
 * Checks the guard's rules with tables of cases, each row pairing an input with the verdict
 * expected. The Host table builds a guard per row through Listening, as the answer depends on the
 * address listened on; the Origin table keeps one loopback guard and varies only the field. The
 * last table compares secrets directly and needs no guard. No socket is opened: requests are built
 * in memory.
 */
#include "base/http/guard.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvo::base::http {
namespace {

// Only the fields matter to the guard's checks; the method and path just make the request a
// plausible one.
Request WithFields(Headers fields) {
  Request r;
  r.method = "POST";
  r.path = "/";
  r.headers = std::move(fields);
  return r;
}

TEST(GuardTest, HostsFollowTheAddressListenedOn) {
  struct Case {
    std::string named, bound;  // as the address and the server give them
    std::string host;          // the Host field
    bool allowed;
  } cases[] = {
      // A loopback listener: its address, "localhost", and either loopback address.
      {"127.0.0.1", "127.0.0.1", "127.0.0.1:7717", true},
      {"127.0.0.1", "127.0.0.1", "localhost:7717", true},
      {"127.0.0.1", "127.0.0.1", "LocalHost:7717", true},
      {"127.0.0.1", "127.0.0.1", "[::1]:7717", true},
      {"127.0.0.1", "127.0.0.1", "[0:0::1]:7717", true},
      {"127.0.0.1", "127.0.0.1", "127.0.0.1:7718", false},
      {"127.0.0.1", "127.0.0.1", "127.0.0.1", false},  // port 80
      {"127.0.0.1", "127.0.0.1", "127.0.0.2:7717", false},
      {"127.0.0.1", "127.0.0.1", "evil.example:7717", false},
      {"127.0.0.1", "127.0.0.1", "localhost.evil.example:7717", false},
      {"127.0.0.1", "127.0.0.1", "::1:7717", false},  // an IPv6 host wants brackets
      {"127.0.0.1", "127.0.0.1", "[::1:7717", false},
      {"127.0.0.1", "127.0.0.1", "", false},
      {"127.0.0.2", "127.0.0.2", "127.0.0.2:7717", true},
      {"127.0.0.2", "127.0.0.2", "127.0.0.1:7717", true},
      // The same for IPv6, named with brackets or without.
      {"[::1]", "::1", "[::1]:7717", true},
      {"::1", "::1", "127.0.0.1:7717", true},
      {"::1", "::1", "localhost:7717", true},
      {"::1", "::1", "[::2]:7717", false},
      // "localhost" takes an address of its own.
      {"localhost", "127.0.0.1", "localhost:7717", true},
      {"localhost", "127.0.0.1", "127.0.0.1:7717", true},
      {"localhost", "127.0.0.1", "[::1]:7717", true},
      // Another interface: its address alone.
      {"192.168.1.4", "192.168.1.4", "192.168.1.4:7717", true},
      {"192.168.1.4", "192.168.1.4", "localhost:7717", false},
      {"192.168.1.4", "192.168.1.4", "127.0.0.1:7717", false},
      {"192.168.1.4", "192.168.1.4", "[::1]:7717", false},
      {"192.168.1.4", "192.168.1.4", "desk.lan:7717", false},
      // Every interface: the machine's own addresses and "localhost".
      {"0.0.0.0", "0.0.0.0", "localhost:7717", true},
      {"", "::", "127.0.0.1:7717", true},
      {"0.0.0.0", "0.0.0.0", "0.0.0.0:7717", false},
      {"0.0.0.0", "0.0.0.0", "192.0.2.1:7717", false},
      {"[::]", "::", "evil.example:7717", false},
  };
  for (const auto& c : cases) {
    // The port is 7717 throughout, so the row with 7718 is refused for its port alone, its host
    // being one the guard holds.
    const Guard guard = Guard::Listening(c.named, c.bound, 7717);
    EXPECT_EQ(guard.HostAllowed(WithFields({{"Host", c.host}})), c.allowed)
        << "listening on " << c.named << ", Host " << c.host;
  }
}

TEST(GuardTest, OnlyTheServersOwnOriginMaySend) {
  const Guard guard = Guard::Listening("127.0.0.1", "127.0.0.1", 7717);
  struct Case {
    const char* origin;  // nullptr: no Origin field
    bool allowed;
  } cases[] = {
      {nullptr, true},
      {"http://127.0.0.1:7717", true},
      {"http://localhost:7717", true},
      {"http://[::1]:7717", true},
      {"https://127.0.0.1:7717", false},
      {"http://127.0.0.1:7718", false},
      {"http://127.0.0.1", false},
      {"http://evil.example:7717", false},
      {"http://127.0.0.1:7717.evil.example", false},
      {"127.0.0.1:7717", false},
      {"null", false},
      {"", false},
  };
  for (const auto& c : cases) {
    Headers fields = {{"Host", "127.0.0.1:7717"}};
    // A null origin adds no field while "" adds an empty one; the two must stay distinct here,
    // since the first is allowed and the second refused.
    if (c.origin) fields.emplace_back("Origin", c.origin);
    EXPECT_EQ(guard.OriginAllowed(WithFields(fields)), c.allowed)
        << (c.origin ? c.origin : "(no origin)");
  }
}

TEST(GuardTest, SecretsAreTheSameOnlyByteForByte) {
  // The row built with an explicit length of 14 holds the 13 characters of the secret and a NUL.
  // Built from the bare literal, it would stop at the NUL and equal the expected text.
  struct Case {
    std::string given, expected;
    bool same;
  } cases[] = {
      {"Bearer sesame", "Bearer sesame", true},
      {"Bearer sesamf", "Bearer sesame", false},
      {"bearer sesame", "Bearer sesame", false},
      {"Bearer sesam", "Bearer sesame", false},
      {"Bearer sesame2", "Bearer sesame", false},
      {"", "Bearer sesame", false},
      {std::string("Bearer sesame\0", 14), "Bearer sesame", false},
      {"", "", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SameSecret(c.given, c.expected), c.same) << "[" << c.given << "]";
}

}  // namespace
}  // namespace tarvo::base::http
