/*
 * Turns a POST into JSON-RPC messages, hands each to the Server, and writes what comes back as one
 * JSON body, a streamed JSON list or server-sent events. The checks run in a fixed order (Accept,
 * Content-Type, body, then session) and the first to fail sends its own refusal, so no message
 * reaches the Server until they have passed. Sessions sit in one map under a mutex that is not
 * held while the Server answers. Serve sweeps out idle sessions before it looks at the method, and
 * using a session refreshes the time and call count that decide what is dropped later.
 */
#include "adapter/mcp/transport.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>
#include <strings.h>

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "base/utf.hpp"

namespace tarvo::adapter::mcp {

namespace http = base::http;

namespace {

constexpr std::string_view kSessionField = "Mcp-Session-Id";
constexpr std::string_view kVersionField = "MCP-Protocol-Version";

// Ignores case, and tries only offsets where the whole needle still fits, so the comparison never
// reads past a view that need not end in a zero byte.
bool Contains(std::string_view haystack, std::string_view needle) {
  if (needle.size() > haystack.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i)
    if (strncasecmp(haystack.data() + i, needle.data(), needle.size()) == 0) return true;
  return false;
}

// How the answer is sent: as one JSON body, or as events of a stream.
enum class Form { Json, Events, Neither };

// Order and q values are not weighed: JSON wins wherever it is named, so "text/event-stream,
// application/json" gives Json. A missing field counts as accepting JSON.
Form Accepted(std::string_view accept) {
  if (accept.empty() || Contains(accept, "application/json") || Contains(accept, "*/*") ||
      Contains(accept, "application/*"))
    return Form::Json;
  if (Contains(accept, "text/event-stream")) return Form::Events;
  return Form::Neither;
}

bool JsonBody(std::string_view type) {
  type = base::TrimSpace(type);
  constexpr std::string_view want = "application/json";
  if (type.size() < want.size() || strncasecmp(type.data(), want.data(), want.size()) != 0)
    return false;
  // The character after the prefix decides: "application/json; charset=utf-8" passes and
  // "application/jsonp" does not.
  return type.size() == want.size() || type[want.size()] == ';' || type[want.size()] == ' ';
}

// 24 random bytes become 48 hex digits, high half first (0x3c gives "3c"). Empty when no random
// bytes could be had; post turns that into a 500.
std::string NewSessionID() {
  std::array<unsigned char, 24> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Bytes that are not UTF-8 are replaced, since the library's default handler would throw on them
// halfway through an answer.
std::string Dump(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool IsInitialize(const Json& m) {
  // IsRequest goes first: looking up an absent key in a const Json is undefined.
  return IsRequest(m) && m["method"] == "initialize";
}

// Reads JSON without building anything, and stops at the first value nested deeper than
// kMaxJsonDepth: the parser itself keeps its nesting in a list, so only what is built later
// recurses.
struct DepthCounter {
  std::size_t depth = 0;
  // Tells a stop for depth from a syntax error, as sax_parse returns false for both.
  bool deep = false;
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
  bool string(Json::string_t&) { return true; }
  bool binary(Json::binary_t&) { return true; }
  bool key(Json::string_t&) { return true; }
  bool start_object(std::size_t) { return enter(); }
  bool start_array(std::size_t) { return enter(); }
  bool end_object() { return leave(); }
  bool end_array() { return leave(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }
  bool enter() {
    // Level 64 passes; opening the 65th returns false, which stops the parser.
    if (++depth <= kMaxJsonDepth) return true;
    deep = true;
    return false;
  }
  bool leave() {
    --depth;
    return true;
  }
};

}  // namespace

// Reads the text twice: once to measure its nesting, then to build the values. A `code` of 0 means
// the body was accepted.
Body ReadBody(std::string_view text) {
  Body out;
  auto refuse = [&](int code, std::string message) {
    out.messages.clear();
    out.code = code;
    out.refusal = std::move(message);
    return std::move(out);
  };
  DepthCounter counter;
  // The last argument makes the parse strict: anything but white space after the first value, as
  // in "{} {}", is an error.
  const bool fine = Json::sax_parse(text, &counter, Json::input_format_t::json, true);
  // Tested before `fine`, which is false here too and would report the wrong reason.
  if (counter.deep)
    return refuse(kParseError, fmt::format("Parse error: JSON nested deeper than {} levels",
                                           kMaxJsonDepth));
  if (!fine) return refuse(kParseError, "Parse error: Invalid JSON");
  Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return refuse(kParseError, "Parse error: Invalid JSON");
  out.batch = parsed.is_array();
  if (out.batch) {
    // Let through, an empty list would count as having no requests and be answered 202.
    if (parsed.empty()) return refuse(kInvalidRequest, "Invalid Request: empty batch");
    if (parsed.size() > 100)
      return refuse(kInvalidRequest, "Invalid Request: a batch holds at most 100 messages");
    for (auto& m : parsed) out.messages.push_back(std::move(m));
  } else {
    out.messages.push_back(std::move(parsed));
  }
  return out;
}

// The id is null because the refusal is of the whole HTTP request. The response is finished here,
// so the caller must return without writing more.
void Refuse(http::ResponseWriter& w, int status, int code, std::string_view message) {
  std::string body = Dump(ErrorAnswer(Json(), code, message));
  w.Start(status,
          {{"Content-Type", "application/json"}, {"Content-Length", std::to_string(body.size())}});
  w.Write(body);
  w.Finish();
}

Transport::Transport(std::shared_ptr<const Server> server, std::shared_ptr<base::Gate> working,
                     TransportOptions options)
    : server_(std::move(server)), working_(std::move(working)), options_(options) {}

std::size_t Transport::Sessions() const {
  std::lock_guard lock(mu_);
  return sessions_.size();
}

void Transport::Serve(const http::Request& r, http::ResponseWriter& w) {
  // Comes before the lookup, so a session past its limit is dropped and not revived by the very
  // request that names it.
  sweep(std::chrono::steady_clock::now());
  if (r.method == "POST") return post(r, w);
  if (r.method == "DELETE") return remove(r, w);
  std::string body = "this endpoint takes messages by POST and ends sessions by DELETE";
  w.Start(405, {{"Allow", "POST, DELETE"},
                {"Content-Type", "text/plain; charset=utf-8"},
                {"Content-Length", std::to_string(body.size())}});
  w.Write(body);
  w.Finish();
}

void Transport::sweep(std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mu_);
  for (auto it = sessions_.begin(); it != sessions_.end();)
    it = now - it->second.used > options_.idle ? sessions_.erase(it) : std::next(it);
}

// At most one session is dropped for each one opened. With the default share of 8, a connection's
// ninth pushes out its own oldest and the total stays as it was. The identifier is made first, so
// a failure there evicts nobody.
std::string Transport::open(const std::string& version, const std::string& client) {
  std::string id = NewSessionID();
  if (id.empty()) return id;
  std::lock_guard lock(mu_);
  // The connection's own oldest when it holds its share.
  auto mine = sessions_.end();
  std::size_t held = 0;
  for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
    if (client.empty() || it->second.client != client) continue;
    ++held;
    if (mine == sessions_.end() || it->second.order < mine->second.order) mine = it;
  }
  // With a share of 0 the first test holds though nothing was found, and erasing end() is
  // undefined.
  if (held >= options_.per_connection && mine != sessions_.end()) {
    sessions_.erase(mine);
  } else if (sessions_.size() >= options_.most && !sessions_.empty()) {
    // Else the one used least since it was opened, the oldest of those.
    auto least = sessions_.begin();
    // Calls are compared before order: of (0, 7), (0, 3) and (5, 1), the session (0, 3) goes.
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
      if (std::pair(it->second.calls, it->second.order) <
          std::pair(least->second.calls, least->second.order))
        least = it;
    sessions_.erase(least);
  }
  sessions_[id] = {version, std::chrono::steady_clock::now(), client, 0, opened_++};
  return id;
}

// Counts one call per HTTP request, however many messages its batch holds. The lock is released on
// return, so another request may end the session while this one is still being answered.
bool Transport::known(const http::Request& r, http::ResponseWriter& w) {
  std::string id(r.Header(kSessionField));
  if (id.empty()) {
    Refuse(w, 400, kRefused, "Bad Request: Mcp-Session-Id header is required");
    return false;
  }
  std::lock_guard lock(mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) {
    Refuse(w, 404, kNoSession, "Session not found");
    return false;
  }
  it->second.used = std::chrono::steady_clock::now();
  ++it->second.calls;
  return true;
}

void Transport::remove(const http::Request& r, http::ResponseWriter& w) {
  if (!known(r, w)) return;
  {
    // known has let go of the mutex, so a second DELETE may have got here first; erasing an absent
    // key does nothing and both are answered 200.
    std::lock_guard lock(mu_);
    sessions_.erase(std::string(r.Header(kSessionField)));
  }
  w.Start(200, {{"Content-Length", "0"}});
  w.Finish();
}

void Transport::post(const http::Request& r, http::ResponseWriter& w) {
  Form form = Accepted(r.Header("Accept"));
  if (form == Form::Neither)
    return Refuse(w, 406, kRefused,
                  "Not Acceptable: Client must accept application/json or text/event-stream");
  if (!JsonBody(r.Header("Content-Type")))
    return Refuse(w, 415, kRefused,
                  "Unsupported Media Type: Content-Type must be application/json");

  Body read = ReadBody(r.body);
  if (read.code != 0) return Refuse(w, 400, read.code, read.refusal);
  const bool batch = read.batch;
  std::vector<Json> messages = std::move(read.messages);

  bool initializing = false;
  for (const auto& m : messages) initializing |= IsInitialize(m);
  if (initializing) {
    if (messages.size() != 1)
      return Refuse(w, 400, kInvalidRequest, "Invalid Request: initialize must be sent alone");
    if (!r.Header(kSessionField).empty())
      return Refuse(w, 400, kInvalidRequest,
                    "Invalid Request: this session is initialized already");
  } else {
    std::string_view version = r.Header(kVersionField);
    // Checked before known, so a request refused for its version does not refresh the session.
    if (!version.empty() && !Speaks(version))
      return Refuse(w, 400, kRefused,
                    "Bad Request: Unsupported protocol version: " + std::string(version));
    if (!known(r, w)) return;
  }

  // Each message is counted while it is answered: a closing endpoint refuses the rest.
  auto answer = [&](const Json& m) -> std::optional<Json> {
    // Taken per message, so a batch that is under way when the gate is sealed gets real answers
    // first and kClosing for the requests left.
    base::InFlight counted(*working_);
    if (!counted) {
      if (IsRequest(m)) return ErrorAnswer(m["id"], kRefused, kClosing);
      return std::nullopt;
    }
    return server_->Answer(r.ctx, m);
  };

  http::Headers headers;
  bool asked = false;  // some message is a request, so something is answered
  // Must be worked out before the initialize branch below, which overwrites the request with its
  // answer.
  for (const auto& m : messages) asked |= IsRequest(m);
  if (initializing) {
    auto a = answer(messages.front());
    // The server answers before any header is sent because the session's identifier travels in
    // one. An answer without a result opens no session.
    if (a && a->contains("result")) {
      std::string id =
          open((*a)["result"].value("protocolVersion", Versions().front()), r.remote);
      if (id.empty())
        return Refuse(w, 500, kInternalError, "no random bytes for a session identifier");
      headers.emplace_back(std::string(kSessionField), id);
    }
    messages.front() = a ? std::move(*a) : Json();
  }
  if (!asked) {
    for (const auto& m : messages) (void)answer(m);
    headers.emplace_back("Content-Length", "0");
    w.Start(202, std::move(headers));
    w.Finish();
    return;
  }

  // Each answer is written as soon as it is made and let go once its peer took it: a request
  // holds one answer at a time, however many its batch asks for and however slowly it is read.
  // A single answer as JSON goes out whole with its length; a batch's answers are streamed as
  // the list they form.
  auto next = [&](std::size_t i) -> std::optional<Json> {
    if (initializing) return std::move(messages[i]);
    return answer(messages[i]);
  };
  if (form == Form::Json && !batch) {
    auto a = next(0);
    std::string body = Dump(a ? *a : Json());
    a.reset();
    headers.emplace_back("Content-Type", "application/json");
    headers.emplace_back("Content-Length", std::to_string(body.size()));
    w.Start(200, std::move(headers));
    w.Write(body);
    return w.Finish();
  }
  if (form == Form::Json) {
    headers.emplace_back("Content-Type", "application/json");
  } else {
    headers.emplace_back("Content-Type", "text/event-stream");
    headers.emplace_back("Cache-Control", "no-cache");
  }
  // The status goes out before the batch's answers are made, so a later failure can only be told
  // inside the body, and no length can be given.
  w.Start(200, std::move(headers));
  bool first = true, open = true;
  // When a write fails the loop ends, and the messages after it are never handed to the server.
  for (std::size_t i = 0; i < messages.size() && open; ++i) {
    auto a = next(i);
    messages[i] = Json();
    if (!a) continue;
    std::string text = Dump(*a);
    a.reset();
    if (form == Form::Json) {
      // Answers A and B go out as "[A", ",B" and "]". A notification yields nothing and leaves
      // `first` set, so the bracket waits for a real answer.
      text.insert(0, first ? "[" : ",");
    } else {
      // Dump writes no line breaks and escapes those inside strings, so one data line holds the
      // whole answer.
      text = "event: message\ndata: " + text + "\n\n";
    }
    first = false;
    open = w.Write(text);
  }
  if (form == Form::Json && open) w.Write("]");
  w.Finish();
}

}  // namespace tarvo::adapter::mcp
