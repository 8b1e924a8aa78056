// The vault service's methods as a table: each method is a named function over the service
// record, and one row per method registers it. Adding a method is adding a function and a row.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "adapter/webui/api.hpp"
#include "adapter/webui/connect/code.hpp"
#include "adapter/webui/connect/service.hpp"
#include "base/error.hpp"

namespace tarvo::adapter::webui {

// One row: registers one method of `service` over `api`.
using Method = std::function<base::Status(connect::Service& service, API& api)>;

template <typename Req, typename Resp>
using UnaryFn = base::Result<Resp> (*)(API&, const connect::Call&, const Req&);
template <typename Req, typename Resp>
using StreamFn = base::Status (*)(API&, const connect::Call&, const Req&,
                                  const std::function<bool(const Resp&)>&);

template <typename Req, typename Resp>
Method Unary(std::string_view name, UnaryFn<Req, Resp> fn) {
  return [name = std::string(name), fn](connect::Service& service, API& api) {
    return service.Unary<Req, Resp>(
        name, [fn, &api](const connect::Call& call, const Req& req) { return fn(api, call, req); });
  };
}

template <typename Req, typename Resp>
Method Stream(std::string_view name, StreamFn<Req, Resp> fn) {
  return [name = std::string(name), fn](connect::Service& service, API& api) {
    return service.Stream<Req, Resp>(name,
                                     [fn, &api](const connect::Call& call, const Req& req,
                                                const std::function<bool(const Resp&)>& send) {
                                       return fn(api, call, req, send);
                                     });
  };
}

// The answer `r` with the refusal `refusedBy` finds in `err`, or "internal" for a failure that
// is no refusal.
template <typename Resp, typename RefusedBy>
base::Result<Resp> RefusedOr(Resp r, const base::Error& err, RefusedBy refusedBy) {
  if (auto refusal = refusedBy(err)) {
    r.set_refusal(*refusal);
    return r;
  }
  return base::Fail(connect::CodeError(connect::Code::kInternal, err));
}

// Registers every row in order; the first failure ends it.
inline base::Status Register(connect::Service& service, API& api, std::span<const Method> rows) {
  for (const auto& row : rows)
    if (auto st = row(service, api); !st) return st;
  return base::Ok();
}

}  // namespace tarvo::adapter::webui
