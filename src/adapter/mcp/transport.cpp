#include "adapter/mcp/transport.hpp"

#include <openssl/rand.h>
#include <strings.h>

#include <array>
#include <utility>
#include <vector>

#include "base/utf.hpp"

namespace tarvo::adapter::mcp {

namespace http = base::http;

namespace {

constexpr std::string_view kSessionField = "Mcp-Session-Id";
constexpr std::string_view kVersionField = "MCP-Protocol-Version";

bool Contains(std::string_view haystack, std::string_view needle) {
  if (needle.size() > haystack.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i)
    if (strncasecmp(haystack.data() + i, needle.data(), needle.size()) == 0) return true;
  return false;
}

// How the answer is sent: as one JSON body, or as events of a stream.
enum class Form { Json, Events, Neither };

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
  return type.size() == want.size() || type[want.size()] == ';' || type[want.size()] == ' ';
}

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

std::string Dump(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool IsInitialize(const Json& m) {
  return IsRequest(m) && m["method"] == "initialize";
}

}  // namespace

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

std::string Transport::open(const std::string& version) {
  std::string id = NewSessionID();
  if (id.empty()) return id;
  std::lock_guard lock(mu_);
  if (sessions_.size() >= options_.most) {
    auto oldest = sessions_.begin();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
      if (it->second.used < oldest->second.used) oldest = it;
    sessions_.erase(oldest);
  }
  sessions_[id] = {version, std::chrono::steady_clock::now()};
  return id;
}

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
  return true;
}

void Transport::remove(const http::Request& r, http::ResponseWriter& w) {
  if (!known(r, w)) return;
  {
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

  Json parsed = Json::parse(r.body, nullptr, false);
  if (parsed.is_discarded()) return Refuse(w, 400, kParseError, "Parse error: Invalid JSON");
  const bool batch = parsed.is_array();
  std::vector<Json> messages;
  if (batch) {
    if (parsed.empty()) return Refuse(w, 400, kInvalidRequest, "Invalid Request: empty batch");
    if (parsed.size() > 100)
      return Refuse(w, 400, kInvalidRequest, "Invalid Request: a batch holds at most 100 messages");
    for (auto& m : parsed) messages.push_back(std::move(m));
  } else {
    messages.push_back(std::move(parsed));
  }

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
    if (!version.empty() && !Speaks(version))
      return Refuse(w, 400, kRefused,
                    "Bad Request: Unsupported protocol version: " + std::string(version));
    if (!known(r, w)) return;
  }

  // Each message is counted while it is answered: a closing endpoint refuses the rest.
  std::vector<Json> answers;
  for (const auto& m : messages) {
    base::InFlight counted(*working_);
    if (!counted) {
      if (IsRequest(m)) answers.push_back(ErrorAnswer(m["id"], kRefused, kClosing));
      continue;
    }
    if (auto a = server_->Answer(r.ctx, m)) answers.push_back(std::move(*a));
  }

  http::Headers headers;
  if (initializing) {
    const Json& a = answers.front();
    if (a.contains("result")) {
      std::string id = open(a["result"].value("protocolVersion", Versions().front()));
      if (id.empty())
        return Refuse(w, 500, kInternalError, "no random bytes for a session identifier");
      headers.emplace_back(std::string(kSessionField), id);
    }
  }
  if (answers.empty()) {
    headers.emplace_back("Content-Length", "0");
    w.Start(202, std::move(headers));
    w.Finish();
    return;
  }
  Json out = batch ? Json(answers) : std::move(answers.front());
  if (form == Form::Json) {
    std::string body = Dump(out);
    headers.emplace_back("Content-Type", "application/json");
    headers.emplace_back("Content-Length", std::to_string(body.size()));
    w.Start(200, std::move(headers));
    w.Write(body);
  } else {
    // One event per answer, then the stream ends.
    headers.emplace_back("Content-Type", "text/event-stream");
    headers.emplace_back("Cache-Control", "no-cache");
    w.Start(200, std::move(headers));
    for (const auto& a : batch ? answers : std::vector<Json>{out})
      if (!w.Write("event: message\ndata: " + Dump(a) + "\n\n")) break;
  }
  w.Finish();
}

}  // namespace tarvo::adapter::mcp
