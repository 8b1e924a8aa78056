// The error codes of the Connect protocol, how they travel over HTTP, and how an error of the
// program carries one. A handler that fails with an error made by CodeError reaches the client
// with that code; an error that carries none travels as "unknown", except the context's own
// errors, which travel as "canceled" and "deadline_exceeded".
//
// Everything here is a pure function of its arguments and safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tarvo::adapter::webui::connect {

enum class Code {
  kCanceled = 1,
  kUnknown = 2,
  kInvalidArgument = 3,
  kDeadlineExceeded = 4,
  kNotFound = 5,
  kAlreadyExists = 6,
  kPermissionDenied = 7,
  kResourceExhausted = 8,
  kFailedPrecondition = 9,
  kAborted = 10,
  kOutOfRange = 11,
  kUnimplemented = 12,
  kInternal = 13,
  kUnavailable = 14,
  kDataLoss = 15,
  kUnauthenticated = 16,
};

// The code's name on the wire ("invalid_argument").
std::string_view CodeName(Code code);
// The code named `name`; nothing for a name that is not one.
std::optional<Code> CodeFromName(std::string_view name);
// The HTTP status a unary call fails with ("not_found" → 404).
int HttpStatus(Code code);

// The detail that gives an error its code.
struct CodeDetail : base::ErrorDetail {
  explicit CodeDetail(Code c) : code(c) {}
  Code code;
};

// A new error that travels with `code`.
base::Error CodeError(Code code, std::string message);
// `cause`, with the same message, travelling with `code`; it still tests as `cause`.
base::Error CodeError(Code code, const base::Error& cause);
// The code `err` travels with.
Code CodeOf(const base::Error& err);

}  // namespace tarvo::adapter::webui::connect
