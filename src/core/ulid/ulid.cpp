/*
 * Makes and checks ULIDs: New packs the time and the random bytes into 16 bytes, then writes them
 * as base 32 text; Valid checks only length and alphabet.
 */
#include "core/ulid/ulid.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>

namespace tarvo::core::ulid {

base::Result<std::string> New(std::chrono::system_clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  if (ms < 0 || ms >= (int64_t{1} << 48))
    return base::Failf("a ULID holds times from 1970 to the year 10889, not {} ms after 1970", ms);

  std::array<unsigned char, 16> b{};
  // Highest byte first, which makes the text sort by time; the range check above ensures that six
  // bytes hold it all.
  for (int i = 0; i < 6; ++i) b[i] = static_cast<unsigned char>(ms >> (8 * (5 - i)));
  if (RAND_bytes(b.data() + 6, 10) != 1) {
    char why[256] = "unknown failure";
    // When OpenSSL has queued no error, the preset text stands.
    if (unsigned long code = ERR_get_error(); code != 0) ERR_error_string_n(code, why, sizeof why);
    return base::Failf("read the random source: {}", why);
  }

  // 128 bits as 26 groups of 5, the first group holding only the top 3 bits.
  unsigned __int128 v = 0;
  for (unsigned char c : b) v = (v << 8) | c;
  std::string out(kLength, '0');
  // Fills from the right, taking the lowest five bits each time.
  for (std::size_t i = kLength; i-- > 0;) {
    out[i] = kAlphabet[static_cast<std::size_t>(v & 0x1F)];
    v >>= 5;
  }
  return out;
}

bool Valid(std::string_view s) {
  if (s.size() != kLength) return false;
  for (char c : s)
    if (kAlphabet.find(c) == std::string_view::npos) return false;
  return true;
}

}  // namespace tarvo::core::ulid
