// Errors are values. An Error carries a message, an identity, optional causes (the errors it
// wraps) and an optional typed detail. Named errors are sentinels made once with Error::New;
// Is(err, ErrX) asks whether ErrX is err itself or anything err wraps, at any depth, so callers
// never compare texts. Result<T> is std::expected<T, Error>; Status is Result<void>.
//
// An Error is immutable and cheap to copy (one shared pointer); it is safe to share between
// threads.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace tarvo::base {

// Extra data an error can carry (a version, a path, an HTTP status); found again with As<T>.
struct ErrorDetail {
  virtual ~ErrorDetail() = default;
};

class Error {
 public:
  // A new error with an identity of its own. Use it for sentinels and for one-off failures.
  static Error New(std::string message);
  // A new error that carries a detail (found with As<T>).
  static Error WithDetail(std::string message, std::shared_ptr<const ErrorDetail> detail);
  // An error whose text is `message` and which tests as each of `causes` (a join of several).
  static Error Wrapping(std::string message, std::vector<Error> causes);

  const std::string& Message() const;
  const std::vector<Error>& Causes() const;
  const std::shared_ptr<const ErrorDetail>& Detail() const;

  // True when both are the same error value (identity, not text).
  bool SameAs(const Error& other) const { return node_ == other.node_; }

 private:
  struct Node;
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;  // never null
};

// "what: cause's message"; tests as `cause`.
Error Wrap(const Error& cause, std::string_view what);
// "a's message: b's message"; tests as both.
Error Join(const Error& a, const Error& b);
// True when `target` is `err` or is wrapped by it at any depth.
bool Is(const Error& err, const Error& target);

// The first detail of type T found in `err` or what it wraps, depth first; null when none.
template <typename T>
std::shared_ptr<const T> As(const Error& err) {
  if (auto d = std::dynamic_pointer_cast<const T>(err.Detail())) return d;
  for (const auto& c : err.Causes())
    if (auto d = As<T>(c)) return d;
  return nullptr;
}

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error::New(std::move(message)));
}
template <typename... Args>
std::unexpected<Error> Failf(fmt::format_string<Args...> f, Args&&... args) {
  return Fail(Error::New(fmt::format(f, std::forward<Args>(args)...)));
}
inline Status Ok() { return {}; }

// The error of an operating-system call, as "what: no such file or directory"; carries the errno
// and tests as the kind of condition it is, where it is one of those below: ENOENT as
// ErrNotExist, ENOSPC and EDQUOT as ErrNoSpace, EACCES, EPERM and EROFS as ErrNotPermitted,
// ELOOP as ErrLinkLoop. The doors answer each kind with its own code, never as a fault of the
// program.
struct SystemDetail : ErrorDetail {
  int code = 0;
};
Error SystemError(std::string_view what, int code);
int SystemCode(const Error& err);  // the errno carried, or 0

extern const Error ErrNotExist;      // "file does not exist"
extern const Error ErrNoSpace;       // the disk (or the quota) is full
extern const Error ErrNotPermitted;  // the file system refuses this program
extern const Error ErrLinkLoop;      // symbolic links that lead round in a loop

// The refusal of a file larger than its reader takes: "<what>: it is <n> bytes, larger than the
// <most> this reads" (or "it holds more than" when its size is not known), with the sizes as a
// TooLarge detail.
extern const Error ErrTooLarge;
struct TooLarge : ErrorDetail {
  uint64_t size = 0;  // at least this many bytes
  uint64_t most = 0;
};
Error TooLargeError(std::string_view what, uint64_t size, uint64_t most, bool known = true);

}  // namespace tarvo::base

template <>
struct fmt::formatter<tarvo::base::Error> : fmt::formatter<std::string_view> {
  auto format(const tarvo::base::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Message(), ctx);
  }
};
