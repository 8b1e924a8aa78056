/*
 * Serves one protobuf service over HTTP in the Connect protocol. Make finds the service in the
 * schema, HandleUnary and HandleStream register functions for its methods, and Handler yields the
 * HTTP handler, which runs Serve for each request. Serve settles method, codec and deadline, then
 * passes on to ServeUnary or ServeStream. A unary failure becomes an HTTP status with a JSON body,
 * while a stream has already answered 200 by then and reports its failure in the last envelope.
 * Registration takes no lock, so it must be finished before requests are served.
 */
#include "adapter/webui/connect/service.hpp"

#include <strings.h>

#include <charconv>
#include <map>
#include <mutex>

#include "adapter/webui/connect/wire.hpp"
#include "adapter/webui/schema.hpp"
#include "base/utf.hpp"

namespace tarvo::adapter::webui::connect {

namespace http = base::http;
using google::protobuf::MethodDescriptor;

// Held by shared pointer: copies of a Service and the handlers it gave out use the same state, and
// a handler keeps it alive after the Service is gone.
struct Service::State {
  const google::protobuf::ServiceDescriptor* desc = nullptr;
  std::string name;
  // Has a slash at both ends, as in "/tarvo.v1.VaultsService/", so what follows it in a path is
  // the bare method name.
  std::string prefix;
  Options options;
  // Registration fills one of the two and leaves the other empty, according to the kind of the
  // method.
  struct Entry {
    UnaryHandler unary;
    StreamHandler stream;
  };
  std::map<std::string, Entry, std::less<>> handlers;
};

namespace {

bool SameText(std::string_view a, std::string_view b) {
  // The sizes are compared first because a view need not end in a zero byte and strncasecmp must
  // not read past it.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast matters for bytes above 127: tolower is undefined for negative values other than EOF.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The codec a content type names: "application/{proto,json}" for unary calls and
// "application/connect+{proto,json}" for streams. JSON in a charset other than UTF-8 is none.
std::optional<Codec> CodecOf(std::string_view content_type, bool stream) {
  std::string_view media = content_type;
  std::string_view params;
  if (auto semi = media.find(';'); semi != std::string_view::npos) {
    params = media.substr(semi + 1);
    media = media.substr(0, semi);
  }
  std::string m = Lower(base::TrimSpace(media));
  std::string_view prefix = stream ? "application/connect+" : "application/";
  // For a unary call "application/connect+json" passes this test but leaves "connect+json", which
  // matches neither codec below, so a stream's type is refused there too.
  if (!std::string_view(m).starts_with(prefix)) return std::nullopt;
  std::string_view sub = std::string_view(m).substr(prefix.size());
  // Returns before the parameters are read: a charset has no bearing on binary messages.
  if (sub == "proto") return Codec::kProto;
  if (sub != "json") return std::nullopt;
  while (!params.empty()) {
    auto semi = params.find(';');
    auto param = base::TrimSpace(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
    auto eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    if (!SameText(base::TrimSpace(param.substr(0, eq)), "charset")) continue;
    auto value = base::TrimSpace(param.substr(eq + 1));
    // Takes the quotes off charset="utf-8". The size test keeps a lone quote from counting as both
    // ends.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    if (!SameText(value, "utf-8") && !SameText(value, "utf8")) return std::nullopt;
  }
  return Codec::kJson;
}

// Whether an Accept-Encoding list takes gzip (and does not refuse it with q=0).
bool AcceptsGzip(std::string_view list) {
  while (!list.empty()) {
    auto comma = list.find(',');
    auto item = base::TrimSpace(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    auto semi = item.find(';');
    // The first item named gzip decides, and "*" does not count as gzip.
    if (!SameText(base::TrimSpace(item.substr(0, semi)), "gzip")) continue;
    if (semi == std::string_view::npos) return true;
    auto q = base::TrimSpace(item.substr(semi + 1));
    if (q.starts_with("q=") || q.starts_with("Q=")) {
      auto v = q.substr(2);
      // Zero may be written with decimals: "0.000" has nothing but zeros after the point and
      // refuses gzip, while "0.5" has a 5 there and accepts it.
      bool zero = v == "0" ||
                  (v.starts_with("0.") && v.find_first_not_of('0', 2) == std::string_view::npos);
      return !zero;
    }
    return true;
  }
  return false;
}

// Whether the request's bodies are gzipped; an error for an encoding we do not speak.
base::Result<bool> Compressed(std::string_view encoding) {
  encoding = base::TrimSpace(encoding);
  if (encoding.empty() || SameText(encoding, "identity")) return false;
  if (SameText(encoding, "gzip")) return true;
  return base::Fail(
      CodeError(Code::kUnimplemented,
                fmt::format("unknown compression \"{}\": supported encodings are gzip", encoding)));
}

// The deadline a client asked for in milliseconds: 1 to 10 digits.
base::Result<std::optional<std::chrono::milliseconds>> Timeout(std::string_view header) {
  if (header.empty()) return std::nullopt;
  std::uint64_t ms = 0;
  auto [p, ec] = std::from_chars(header.data(), header.data() + header.size(), ms);
  // Each test catches something else: the length stops an 11-digit number that would still parse,
  // the error code stops "abc" or "-5", and the end pointer stops "100ms", where parsing halts at
  // the "m". Ten digits of milliseconds always fit in 64 bits.
  if (header.size() > 10 || ec != std::errc() || p != header.data() + header.size())
    return base::Fail(CodeError(Code::kInvalidArgument,
                                fmt::format("protocol error: invalid timeout \"{}\"", header)));
  return std::chrono::milliseconds(ms);
}

void WriteError(http::ResponseWriter& w, const base::Error& err, http::Headers extra = {}) {
  std::string body = ErrorJson(err);
  extra.emplace_back("Content-Type", "application/json");
  extra.emplace_back("Content-Length", std::to_string(body.size()));
  // The status follows from the error's code, so an error that carries none goes out as 500.
  w.Start(HttpStatus(CodeOf(err)), std::move(extra));
  w.Write(body);
  w.Finish();
}

// For refusals made before a codec is settled, such as a wrong method or content type, which go
// out as text and not as Connect errors.
void WritePlain(http::ResponseWriter& w, int status, std::string_view text, http::Headers extra) {
  std::string body = fmt::format("{}\n", text);
  extra.emplace_back("Content-Type", "text/plain; charset=utf-8");
  extra.emplace_back("Content-Length", std::to_string(body.size()));
  w.Start(status, std::move(extra));
  w.Write(body);
  w.Finish();
}

// The caller owns the new message. Null means that the program has no generated type for the
// descriptor, and callers test for it.
std::unique_ptr<google::protobuf::Message> NewMessage(const google::protobuf::Descriptor* d) {
  const auto* proto = google::protobuf::MessageFactory::generated_factory()->GetPrototype(d);
  return std::unique_ptr<google::protobuf::Message>(proto ? proto->New() : nullptr);
}

base::Error Unimplemented(const MethodDescriptor& md) {
  return CodeError(Code::kUnimplemented, fmt::format("{} is not implemented", md.full_name()));
}

// Turns whatever a handler throws into the error the client gets.
template <typename F>
auto Guard(F&& f) -> decltype(f()) {
  // The return type is taken from f, so the same wrapper serves a Result and a Status: the failure
  // below converts to either.
  try {
    return f();
  } catch (const std::exception& e) {
    return base::Fail(CodeError(Code::kInternal, fmt::format("handler failed: {}", e.what())));
  } catch (...) {
    return base::Fail(CodeError(Code::kInternal, "handler failed"));
  }
}

// Serve calls `cancel` whether or not there is a deadline, so without one it holds a function that
// does nothing.
struct Setup {
  base::Context ctx;
  base::CancelFunc cancel;
};

// Nothing is sent before the reply is complete in memory, so each step up to then can still answer
// with an error status of its own.
void ServeUnary(const Service::UnaryHandler* fn, const Options& options, Codec codec,
                const MethodDescriptor& md, const http::Request& r, http::ResponseWriter& w,
                const Setup& setup) {
  auto gzipped = Compressed(r.Header("Content-Encoding"));
  if (!gzipped) return WriteError(w, gzipped.error());
  // This bounds the body as it arrived. The same limit goes to Gunzip below, because a small
  // compressed body can grow far beyond it.
  if (r.body.size() > options.read_max_bytes)
    return WriteError(w, CodeError(Code::kResourceExhausted,
                                   fmt::format("message size {} is larger than the limit of {}",
                                               r.body.size(), options.read_max_bytes)));
  // Comes before inflating and parsing, so a method without a handler costs neither.
  if (!fn) return WriteError(w, Unimplemented(md));
  // Declared outside the block because `body` becomes a view into it and is read later.
  std::string inflated;
  std::string_view body = r.body;
  if (*gzipped) {
    auto plain = Gunzip(body, options.read_max_bytes);
    if (!plain) return WriteError(w, plain.error());
    inflated = std::move(*plain);
    body = inflated;
  }
  auto req = NewMessage(md.input_type());
  if (!req) return WriteError(w, CodeError(Code::kInternal, "no message type for the request"));
  if (auto st = Unmarshal(codec, body, *req); !st) return WriteError(w, st.error());

  Call call{setup.ctx, r, md};
  auto res = Guard([&]() -> base::Result<std::unique_ptr<google::protobuf::Message>> {
    return (*fn)(call, *req);
  });
  if (!res) return WriteError(w, res.error());
  // A handler may return a null pointer or a message of another type. Descriptors from one pool
  // are unique for each type, so comparing pointers is enough.
  if (!*res || (*res)->GetDescriptor() != md.output_type())
    return WriteError(w, CodeError(Code::kInternal, fmt::format("{} gave no {}", md.full_name(),
                                                                md.output_type()->full_name())));
  auto bytes = Marshal(codec, **res);
  if (!bytes) return WriteError(w, bytes.error());
  http::Headers headers = {{"Content-Type", fmt::format("application/{}", CodecName(codec))}};
  // The threshold applies to the size before compression. Content-Length is added after this block
  // so that it counts the bytes really sent.
  if (bytes->size() >= options.compress_min_bytes && AcceptsGzip(r.Header("Accept-Encoding"))) {
    *bytes = Gzip(*bytes);
    headers.emplace_back("Content-Encoding", "gzip");
  }
  headers.emplace_back("Content-Length", std::to_string(bytes->size()));
  w.Start(200, std::move(headers));
  w.Write(*bytes);
  w.Finish();
}

// The headers go out first, so from then on each way out passes through `end`. That is also why
// `early` is handed in: the client expects a stream's failure in the closing envelope.
void ServeStream(const Service::StreamHandler* fn, const Options& options, Codec codec,
                 const MethodDescriptor& md, const http::Request& r, http::ResponseWriter& w,
                 const Setup& setup, const base::Error* early) {
  bool compress = AcceptsGzip(r.Header("Connect-Accept-Encoding"));
  http::Headers headers = {
      {"Content-Type", fmt::format("application/connect+{}", CodecName(codec))}};
  // Only announces the encoding. Each envelope says by its own flag whether it is compressed, so
  // small messages can still go plain.
  if (compress) headers.emplace_back("Connect-Content-Encoding", "gzip");
  w.Start(200, std::move(headers));
  // Writes the closing envelope and finishes the response, so it must run exactly once. A null
  // error means success.
  auto end = [&](const base::Error* err) {
    w.Write(Envelope(kFlagEndStream, EndStreamJson(err)));
    w.Finish();
  };
  if (early) return end(early);

  auto gzipped = Compressed(r.Header("Connect-Content-Encoding"));
  if (!gzipped) return end(&gzipped.error());
  EnvelopeReader reader(r.body, options.read_max_bytes);
  auto first = reader.Next();
  if (!first) return end(&first.error());
  // Next has three outcomes: an error, a message, or an empty value at the end of the body, which
  // here means that no message was sent at all.
  if (!*first) {
    auto err = CodeError(Code::kInvalidArgument, "protocol error: no request message");
    return end(&err);
  }
  const Enveloped msg = **first;
  // Compression is the only flag a request message may have; an end-of-stream flag is refused here
  // as well.
  if (msg.flags & ~kFlagCompressed) {
    auto err = CodeError(Code::kInvalidArgument,
                         fmt::format("protocol error: invalid envelope flags {}", msg.flags));
    return end(&err);
  }
  // The reader must be at the end by now. A second message is refused, and a damaged remainder is
  // reported with the reader's own error.
  if (auto more = reader.Next(); !more || *more) {
    auto err = more ? CodeError(Code::kInvalidArgument,
                                "protocol error: more than one request message for a server "
                                "stream")
                    : more.error();
    return end(&err);
  }
  // The reverse is allowed: with the header set but the flag clear, the payload is read as plain.
  if ((msg.flags & kFlagCompressed) && !*gzipped) {
    auto err = CodeError(Code::kInvalidArgument,
                         "protocol error: compressed message without Connect-Content-Encoding");
    return end(&err);
  }
  if (!fn) {
    auto err = Unimplemented(md);
    return end(&err);
  }
  std::string inflated;
  std::string_view payload = msg.payload;
  if (msg.flags & kFlagCompressed) {
    auto plain = Gunzip(payload, options.read_max_bytes);
    if (!plain) return end(&plain.error());
    inflated = std::move(*plain);
    payload = inflated;
  }
  auto req = NewMessage(md.input_type());
  if (!req) {
    auto err = CodeError(Code::kInternal, "no message type for the request");
    return end(&err);
  }
  if (auto st = Unmarshal(codec, payload, *req); !st) return end(&st.error());

  // Sends may come from any thread while the handler runs, and never after it returned.
  std::mutex mu;
  // Both this flag and `send_error` are guarded by `mu`.
  bool over = false;
  std::optional<base::Error> send_error;
  // False tells the handler to stop: the call is over, an earlier send failed, or the context has
  // ended.
  Service::Send send = [&](const google::protobuf::Message& m) -> bool {
    // Held through the write, so envelopes from several threads go out whole, one after another.
    std::lock_guard lock(mu);
    if (over || send_error || setup.ctx.Done()) return false;
    if (m.GetDescriptor() != md.output_type()) {
      // Remembered as well as refused: later sends fail at once, and the client gets this error at
      // the end.
      send_error = CodeError(Code::kInternal, fmt::format("{} sent a {}", md.full_name(),
                                                          m.GetDescriptor()->full_name()));
      return false;
    }
    auto bytes = Marshal(codec, m);
    if (!bytes) {
      send_error = bytes.error();
      return false;
    }
    if (compress && bytes->size() >= options.compress_min_bytes)
      return w.Write(Envelope(kFlagCompressed, Gzip(*bytes)));
    return w.Write(Envelope(0, *bytes));
  };
  Call call{setup.ctx, r, md};
  auto st = Guard([&]() -> base::Status { return (*fn)(call, *req, send); });
  // Waits for a send still in progress in another thread. The lock is then kept while the closing
  // envelope is written, so no message can follow it.
  std::lock_guard lock(mu);
  over = true;
  // Goes before the handler's own result, since a handler that merely stopped when a send returned
  // false may well report success.
  if (send_error) return end(&*send_error);
  end(st ? nullptr : &st.error());
}

}  // namespace

base::Result<Service> Service::Make(std::string_view full_name, Options options) {
  // Called before the pool is searched, so that the lookup does not depend on who else has used
  // the schema.
  LinkSchema();
  const auto* desc =
      google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(std::string(full_name));
  if (!desc) return base::Failf("no service {} in the schema", full_name);
  auto state = std::make_shared<State>();
  state->desc = desc;
  state->name = desc->full_name();
  state->prefix = fmt::format("/{}/", desc->full_name());
  state->options = options;
  return Service(std::move(state));
}

// Checks a registration against the schema, so a wrong name or kind fails at start and not at the
// first call. A null `in` or `out` skips that type check.
base::Result<const MethodDescriptor*> Service::Method(std::string_view name, bool streaming,
                                                      const google::protobuf::Descriptor* in,
                                                      const google::protobuf::Descriptor* out) {
  const auto* md = state_->desc->FindMethodByName(std::string(name));
  if (!md) return base::Failf("{} has no method {}", state_->name, name);
  // A method that streams from the client fits neither kind, so it is refused whatever `streaming`
  // says.
  if (md->client_streaming() || md->server_streaming() != streaming)
    return base::Failf("{} is not a {} method", md->full_name(), streaming ? "stream" : "unary");
  if (in && md->input_type() != in)
    return base::Failf("{} takes {}, not {}", md->full_name(), md->input_type()->full_name(),
                       in->full_name());
  if (out && md->output_type() != out)
    return base::Failf("{} answers {}, not {}", md->full_name(), md->output_type()->full_name(),
                       out->full_name());
  return md;
}

base::Status Service::Put(const MethodDescriptor* md, UnaryHandler unary, StreamHandler stream) {
  // A second registration fails and leaves the first in place.
  if (state_->handlers.contains(md->name()))
    return base::Failf("{} has a handler already", md->full_name());
  state_->handlers.emplace(md->name(), State::Entry{std::move(unary), std::move(stream)});
  return base::Ok();
}

base::Status Service::HandleUnary(std::string_view method, UnaryHandler fn) {
  // No types are given here, so a reply of the wrong type comes to light when ServeUnary compares
  // descriptors.
  auto md = Method(method, false, nullptr, nullptr);
  if (!md) return base::Fail(md.error());
  return Put(*md, std::move(fn), nullptr);
}

base::Status Service::HandleStream(std::string_view method, StreamHandler fn) {
  auto md = Method(method, true, nullptr, nullptr);
  if (!md) return base::Fail(md.error());
  return Put(*md, nullptr, std::move(fn));
}

const std::string& Service::Name() const {
  return state_->name;
}
const std::string& Service::Prefix() const {
  return state_->prefix;
}

http::Handler Service::Handler() const {
  // Captures the shared state and not `this`, so the handler may outlive the Service it came from.
  return [state = state_](const http::Request& r, http::ResponseWriter& w) {
    Service(state).Serve(r, w);
  };
}

void Service::Serve(const http::Request& r, http::ResponseWriter& w) const {
  const State& s = *state_;
  std::string_view path = r.path;
  const MethodDescriptor* md = nullptr;
  if (path.starts_with(s.prefix)) {
    auto name = path.substr(s.prefix.size());
    // The rest of the path must be one name: "List" is looked up, while an empty rest or "List/x"
    // leaves `md` null and ends as not found.
    if (!name.empty() && name.find('/') == std::string_view::npos)
      md = s.desc->FindMethodByName(std::string(name));
  }
  if (!md) return WriteError(w, CodeError(Code::kNotFound, fmt::format("no procedure {}", path)));
  if (r.method != "POST") return WritePlain(w, 405, "method not allowed", {{"Allow", "POST"}});
  const bool stream = md->server_streaming();
  if (md->client_streaming())
    return WriteError(w, CodeError(Code::kUnimplemented,
                                   fmt::format("{} streams from the client, which is not served",
                                               md->full_name())));
  auto codec = CodecOf(r.Header("Content-Type"), stream);
  if (!codec)
    return WritePlain(
        w, 415, "unsupported content type",
        {{"Accept-Post", stream ? "application/connect+json, application/connect+proto"
                                : "application/json, application/proto"}});

  // Faults in the protocol headers are held back and not answered at once, because a stream must
  // report them in its closing envelope. When both headers are wrong, the timeout's error replaces
  // the version's.
  std::optional<base::Error> early;
  if (auto v = r.Header("Connect-Protocol-Version"); !v.empty() && v != "1")
    early = CodeError(Code::kInvalidArgument,
                      fmt::format("protocol error: connect-protocol-version must be \"1\", got "
                                  "\"{}\"",
                                  v));
  Setup setup{r.ctx, [] {}};
  if (auto t = Timeout(r.Header("Connect-Timeout-Ms")); !t) {
    early = t.error();
  } else if (*t) {
    // Reached only when the header was present: the condition tests the optional, not the
    // duration, so "0" sets a deadline too.
    auto [ctx, cancel] = base::WithTimeout(r.ctx, **t);
    setup = {ctx, cancel};
  }

  auto it = s.handlers.find(md->name());
  // Null both for a method nobody registered and, below, for one registered with an empty
  // function. The client is told "unimplemented" in either case.
  const State::Entry* entry = it == s.handlers.end() ? nullptr : &it->second;
  if (stream) {
    ServeStream(entry && entry->stream ? &entry->stream : nullptr, s.options, *codec, *md, r, w,
                setup, early ? &*early : nullptr);
  } else if (early) {
    WriteError(w, *early);
  } else {
    ServeUnary(entry && entry->unary ? &entry->unary : nullptr, s.options, *codec, *md, r, w,
               setup);
  }
  // Reached after failures too: the serve functions write their errors and return, and Guard stops
  // what a handler throws.
  setup.cancel();
}

}  // namespace tarvo::adapter::webui::connect
