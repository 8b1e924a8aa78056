// Service serves one RPC service of the generated schema over the Connect protocol, on top of
// the program's HTTP handler shape (base/http/handler.hpp). It is made from the service's full
// name ("tarvo.v1.VaultService"); every method of the schema is then answered at
// "/<service>/<method>": the ones given a handler run it, the others answer "unimplemented".
//
// Unary methods take a POST whose body is the request message ("application/proto" or
// "application/json") and answer 200 with the response, or an HTTP status and a JSON error body.
// Server streams take a POST of one enveloped message ("application/connect+proto" or
// "application/connect+json") and answer 200 with enveloped messages, ended by an end-of-stream
// envelope that carries the outcome. gzip is understood both ways ("Content-Encoding" for unary
// calls, "Connect-Content-Encoding" and the envelope flag for streams); answers are compressed
// only when the client accepts gzip and the message is at least `compress_min_bytes` long.
// "Connect-Timeout-Ms" becomes the deadline of the call's context. GET, gRPC and gRPC-Web are
// not served.
//
// Register every method before serving. Serving is then safe from any number of threads; each
// call runs its handler on the calling thread.
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "adapter/webui/connect/code.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "base/http/handler.hpp"

namespace tarvo::adapter::webui::connect {

struct Options {
  // The largest request message, as sent and after decompression; larger is
  // "resource_exhausted".
  std::size_t read_max_bytes = 16 << 20;
  // Answers at least this large are gzipped for clients that accept it; smaller ones are not
  // worth the time on a loopback connection.
  std::size_t compress_min_bytes = 64 << 10;
};

// What a handler knows of its call besides the request message.
struct Call {
  const base::Context& ctx;  // the request's context, with the client's deadline
  const base::http::Request& request;
  const google::protobuf::MethodDescriptor& method;
};

class Service {
 public:
  using Message = google::protobuf::Message;
  using UnaryHandler =
      std::function<base::Result<std::unique_ptr<Message>>(const Call&, const Message&)>;
  // Sends one message of a stream; false once the call is over (the client went away, the
  // deadline passed, the server is closing) and from then on. Safe from any thread while the
  // stream's handler runs.
  using Send = std::function<bool(const Message&)>;
  using StreamHandler = std::function<base::Status(const Call&, const Message&, const Send&)>;

  // The service called `full_name` in the generated schema; fails when there is none.
  static base::Result<Service> Make(std::string_view full_name, Options options = {});

  // Gives `method` its handler. Fails when the service has no such method, when the method is
  // of the other kind (unary or stream), or when the message types differ from the schema's.
  template <typename Req, typename Resp>
  base::Status Unary(std::string_view method,
                     std::function<base::Result<Resp>(const Call&, const Req&)> fn);
  template <typename Req, typename Resp>
  base::Status Stream(
      std::string_view method,
      std::function<base::Status(const Call&, const Req&, const std::function<bool(const Resp&)>&)>
          fn);
  // The same without types, for handlers that work on any message.
  base::Status HandleUnary(std::string_view method, UnaryHandler fn);
  base::Status HandleStream(std::string_view method, StreamHandler fn);

  const std::string& Name() const;    // "tarvo.v1.VaultService"
  const std::string& Prefix() const;  // "/tarvo.v1.VaultService/"

  // Answers one request whose path begins with Prefix(); anything else under it is 404.
  void Serve(const base::http::Request& request, base::http::ResponseWriter& w) const;
  // A handler that serves this service (it shares the registrations made so far and later).
  base::http::Handler Handler() const;

 private:
  struct State;
  explicit Service(std::shared_ptr<State> state) : state_(std::move(state)) {}
  base::Result<const google::protobuf::MethodDescriptor*> Method(
      std::string_view name, bool streaming, const google::protobuf::Descriptor* in,
      const google::protobuf::Descriptor* out);
  base::Status Put(const google::protobuf::MethodDescriptor* md, UnaryHandler unary,
                   StreamHandler stream);
  std::shared_ptr<State> state_;
};

template <typename Req, typename Resp>
base::Status Service::Unary(std::string_view method,
                            std::function<base::Result<Resp>(const Call&, const Req&)> fn) {
  auto md = Method(method, false, Req::descriptor(), Resp::descriptor());
  if (!md) return base::Fail(md.error());
  return Put(
      *md,
      [fn = std::move(fn)](const Call& call,
                           const Message& req) -> base::Result<std::unique_ptr<Message>> {
        auto r = fn(call, static_cast<const Req&>(req));
        if (!r) return base::Fail(r.error());
        return std::make_unique<Resp>(std::move(*r));
      },
      nullptr);
}

template <typename Req, typename Resp>
base::Status Service::Stream(
    std::string_view method,
    std::function<base::Status(const Call&, const Req&, const std::function<bool(const Resp&)>&)>
        fn) {
  auto md = Method(method, true, Req::descriptor(), Resp::descriptor());
  if (!md) return base::Fail(md.error());
  return Put(
      *md, nullptr,
      [fn = std::move(fn)](const Call& call, const Message& req, const Send& send) -> base::Status {
        std::function<bool(const Resp&)> typed = [&send](const Resp& m) { return send(m); };
        return fn(call, static_cast<const Req&>(req), typed);
      });
}

}  // namespace tarvo::adapter::webui::connect
