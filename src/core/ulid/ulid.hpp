// Identifiers of vaults, notes and edits: ULIDs. 128 bits, the first 48 the time in
// milliseconds since the Unix epoch (big-endian), the other 80 from the operating system's
// cryptographic random source, written as 26 characters of Crockford's base 32 (upper case),
// most significant first. Identifiers of different milliseconds sort by time as text;
// identifiers made within one millisecond are not ordered among themselves.
// Every function is safe from several threads.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tarvo::core::ulid {

// "not a valid ULID": what a text that fails Valid is.
inline const base::Error ErrNotULID = base::Error::New("not a valid ULID");

// The 32 characters of the encoding, in value order.
inline constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
inline constexpr std::size_t kLength = 26;

// A new identifier for time `t`. Fails when the random source cannot be read, or when `t` lies
// before the Unix epoch or beyond what 48 bits of milliseconds hold (the year 10889).
base::Result<std::string> New(std::chrono::system_clock::time_point t);

// True when `s` is exactly 26 characters of the alphabet above (upper case only).
bool Valid(std::string_view s);

}  // namespace tarvo::core::ulid
