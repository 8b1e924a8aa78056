#include "adapter/webui/connect/code.hpp"

#include <array>

#include "base/context.hpp"

namespace tarvo::adapter::webui::connect {

namespace {

struct Entry {
  Code code;
  std::string_view name;
  int status;
};

constexpr std::array<Entry, 16> kCodes = {{
    {Code::kCanceled, "canceled", 499},
    {Code::kUnknown, "unknown", 500},
    {Code::kInvalidArgument, "invalid_argument", 400},
    {Code::kDeadlineExceeded, "deadline_exceeded", 504},
    {Code::kNotFound, "not_found", 404},
    {Code::kAlreadyExists, "already_exists", 409},
    {Code::kPermissionDenied, "permission_denied", 403},
    {Code::kResourceExhausted, "resource_exhausted", 429},
    {Code::kFailedPrecondition, "failed_precondition", 400},
    {Code::kAborted, "aborted", 409},
    {Code::kOutOfRange, "out_of_range", 400},
    {Code::kUnimplemented, "unimplemented", 501},
    {Code::kInternal, "internal", 500},
    {Code::kUnavailable, "unavailable", 503},
    {Code::kDataLoss, "data_loss", 500},
    {Code::kUnauthenticated, "unauthenticated", 401},
}};

const Entry& Find(Code code) {
  auto i = static_cast<std::size_t>(code) - 1;
  return i < kCodes.size() ? kCodes[i] : kCodes[1];
}

}  // namespace

std::string_view CodeName(Code code) {
  return Find(code).name;
}

int HttpStatus(Code code) {
  return Find(code).status;
}

std::optional<Code> CodeFromName(std::string_view name) {
  for (const auto& e : kCodes)
    if (e.name == name) return e.code;
  return std::nullopt;
}

base::Error CodeError(Code code, std::string message) {
  return base::Error::WithDetail(std::move(message), std::make_shared<CodeDetail>(code));
}

namespace {

// The code of an ordinary condition the error tests as, which no handler should answer as a
// fault of the program; nothing when it is none of them.
std::optional<Code> KindCode(const base::Error& err) {
  if (base::Is(err, base::ErrNoSpace)) return Code::kResourceExhausted;
  if (base::Is(err, base::ErrTooLarge)) return Code::kResourceExhausted;
  if (base::Is(err, base::ErrNotPermitted)) return Code::kPermissionDenied;
  if (base::Is(err, base::ErrLinkLoop)) return Code::kFailedPrecondition;
  if (base::Is(err, base::ErrNotExist)) return Code::kNotFound;
  return std::nullopt;
}

}  // namespace

base::Error CodeError(Code code, const base::Error& cause) {
  // "Internal" is what a handler says when it met a failure it does not refuse by name: an
  // ordinary condition among them is answered with its own code here, once for every handler.
  if (code == Code::kInternal || code == Code::kUnknown)
    if (auto kind = KindCode(cause)) code = *kind;
  auto tagged = CodeError(code, cause.Message());
  return base::Error::Wrapping(cause.Message(), {tagged, cause});
}

Code CodeOf(const base::Error& err) {
  if (auto d = base::As<CodeDetail>(err)) return d->code;
  if (base::Is(err, base::ErrDeadlineExceeded)) return Code::kDeadlineExceeded;
  if (base::Is(err, base::ErrCanceled)) return Code::kCanceled;
  return KindCode(err).value_or(Code::kUnknown);
}

}  // namespace tarvo::adapter::webui::connect
