/*
 * Exercises a Service by building requests in memory, passing them to Serve and checking what a
 * Recorder caught; the last test goes through a real loopback server instead. The fixture
 * registers handlers whose behaviour is steered by the request, so a test picks an outcome by
 * choosing a method and a path. Stream answers are cut back into envelopes before they are
 * compared. The limits in the fixture are small on purpose, and many bodies are sized to fall just
 * on one side of them.
 */
#include "adapter/webui/connect/service.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "adapter/webui/connect/wire.hpp"
#include "base/http/recorder.hpp"
#include "base/http/server.hpp"
#include "base/http/test_client.hpp"
#include "base/sync.hpp"
#include "tarvo/v1/theme.pb.h"
#include "tarvo/v1/vault.pb.h"

namespace tarvo::adapter::webui::connect {
namespace {

using base::Event;
using base::http::Headers;
using base::http::Recorder;
using base::http::Request;
using namespace std::chrono_literals;

constexpr std::string_view kJson = "application/json";
constexpr std::string_view kProto = "application/proto";
constexpr std::string_view kStreamJson = "application/connect+json";
constexpr std::string_view kStreamProto = "application/connect+proto";

// The result is unwrapped unchecked, so pass messages that are known to encode.
std::string Json(const google::protobuf::Message& m) {
  return Marshal(Codec::kJson, m).value();
}
std::string Binary(const google::protobuf::Message& m) {
  return Marshal(Codec::kProto, m).value();
}

// A stream's answer taken apart: its messages and how it ended.
struct Streamed {
  // Entry i here belongs with entry i of `flags`; the end-of-stream envelope is put in neither.
  std::vector<std::string> messages;  // payloads, uncompressed
  std::vector<int> flags;
  std::optional<base::Status> end;  // the end-of-stream outcome; nothing when there was none
};

// Reads until the reader reports an error or has nothing left. The checks are EXPECT because
// ASSERT needs a function returning void, so after a failure the caller still gets whatever was
// gathered up to then.
Streamed Unframe(std::string_view body) {
  Streamed s;
  EnvelopeReader r(body, 1 << 30);
  for (;;) {
    auto e = r.Next();
    EXPECT_TRUE(e) << e.error().Message();
    if (!e || !*e) break;
    // A bit test, since flags can be combined. The loop goes on after the end envelope instead of
    // stopping, so that a second end or a late message is noticed.
    if ((*e)->flags & kFlagEndStream) {
      EXPECT_FALSE(s.end.has_value()) << "two ends";
      s.end = ParseEndStream((*e)->payload);
      continue;
    }
    EXPECT_FALSE(s.end.has_value()) << "a message after the end";
    s.flags.push_back((*e)->flags);
    // The "?" stands for a payload that would not inflate: the later comparison then fails, while
    // the count of messages stays right.
    s.messages.emplace_back((*e)->flags & kFlagCompressed
                                ? Gunzip((*e)->payload, 1 << 30).value_or("?")
                                : std::string((*e)->payload));
  }
  return s;
}

// Gives kUnknown both for a stream without an end and for one that ended well, so a test can't use
// this to expect kUnknown itself. Such tests look at `end` directly.
Code EndCode(const Streamed& s) {
  if (!s.end || *s.end) return Code::kUnknown;
  return CodeOf(s.end->error());
}

class ServiceTest : public ::testing::Test {
 protected:
  // With these limits a 5000-byte body is too large to be read (over 4096) and large enough to be
  // compressed when sent (over 1000). "State" and "Editing" must stay without handlers, because
  // tests below expect "unimplemented" from them. The doubled parentheses keep the commas of the
  // template arguments from splitting the macro's argument.
  void SetUp() override {
    auto made = Service::Make("tarvo.v1.VaultService",
                              {.read_max_bytes = 4096, .compress_min_bytes = 1000});
    ASSERT_TRUE(made) << made.error().Message();
    service_.emplace(std::move(*made));
    auto& s = *service_;
    // Echoes the path as the body, or 5000 bytes when the path starts with "big". The `at` field
    // reports what the handler saw of its call: the method's name, and size 1 when the context has
    // a deadline.
    ASSERT_TRUE((s.Unary<v1::ReadRequest, v1::ReadResponse>(
        "Read", [](const Call& call, const v1::ReadRequest& r) -> base::Result<v1::ReadResponse> {
          v1::ReadResponse out;
          out.set_body(r.path().starts_with("big") ? std::string(5000, 'b') : r.path());
          out.mutable_at()->set_path(std::string(call.method.name()));
          out.mutable_at()->set_size(call.ctx.Deadline() ? 1 : 0);
          return out;
        })));
    // Fails on purpose for any path. The path chooses how: "throw" raises an exception, "plain"
    // gives an error without a code, and other paths must be the name of a code, with the
    // request's body as the error message.
    ASSERT_TRUE((s.Unary<v1::WriteRequest, v1::WriteResponse>(
        "Write", [](const Call&, const v1::WriteRequest& r) -> base::Result<v1::WriteResponse> {
          if (r.path() == "throw") throw std::runtime_error("broken");
          if (r.path() == "plain") return base::Fail("no code at all");
          return base::Fail(CodeError(CodeFromName(r.path()).value(), r.body()));
        })));
    // Nothing fires this event, so the wait ends with the context. Call it with a timeout header,
    // or the test would hang.
    ASSERT_TRUE((s.Unary<v1::NamesRequest, v1::NamesResponse>(
        "Names", [](const Call& call, const v1::NamesRequest&) -> base::Result<v1::NamesResponse> {
          Event never;
          never.Wait(call.ctx);
          return base::Fail(call.ctx.Err().error());
        })));
    // Sends "1", "2" and then 2000 bytes, so that with a threshold of 1000 the third message alone
    // qualifies for compression.
    ASSERT_TRUE((s.Stream<v1::ChangesRequest, v1::ChangesResponse>(
        "Changes", [](const Call&, const v1::ChangesRequest&,
                      const std::function<bool(const v1::ChangesResponse&)>& send) {
          for (int i = 1; i <= 3; ++i) {
            v1::ChangesResponse m;
            m.add_paths(i == 3 ? std::string(2000, 'p') : std::to_string(i));
            if (!send(m)) break;
          }
          return base::Ok();
        })));
    // Sends one message before failing, to show that an error doesn't discard what went out
    // earlier.
    ASSERT_TRUE((s.Stream<v1::TasksRequest, v1::TasksResponse>(
        "Tasks",
        [](const Call&, const v1::TasksRequest&,
           const std::function<bool(const v1::TasksResponse&)>& send) -> base::Status {
          send(v1::TasksResponse());
          return base::Fail(CodeError(Code::kUnavailable, "this vault is closing"));
        })));
    ASSERT_TRUE((s.Stream<v1::FocusRequest, v1::FocusResponse>(
        "Focus", [this](const Call& call, const v1::FocusRequest&,
                        const std::function<bool(const v1::FocusResponse&)>& send) {
          // Sends until the call is over, waiting a little between messages.
          int sent = 0;
          v1::FocusResponse m;
          // The send that returns false isn't counted, so `sent` is the number of accepted
          // messages. The cap of 100000 keeps the test from running on if send never turns false.
          while (send(m)) {
            ++sent;
            if (call.ctx.Sleep(1ms) && sent > 100000) break;
          }
          // Stored before the event fires, so whoever sees the event also sees the final count.
          focus_sent_ = sent;
          focus_ended_.Fire();
          return call.ctx.Err();
        })));
  }

  // Calls Serve directly on the test's thread, so the answer is complete on return. An empty
  // content type leaves the header out altogether. Errors must finish the response too, hence the
  // check on `finished` for all answers.
  Recorder Ask(std::string_view method, std::string_view content_type, std::string body,
               Headers extra = {}, std::string_view verb = "POST") {
    Request r;
    r.method = std::string(verb);
    r.path = fmt::format("/tarvo.v1.VaultService/{}", method);
    if (!content_type.empty()) r.headers.emplace_back("Content-Type", std::string(content_type));
    for (auto& h : extra) r.headers.push_back(h);
    r.body = std::move(body);
    Recorder w;
    service_->Serve(r, w);
    EXPECT_TRUE(w.finished);
    return w;
  }

  // Optional because a Service has no default constructor and comes from Make, which can fail.
  std::optional<Service> service_;
  std::atomic<int> focus_sent_{0};
  Event focus_ended_;
};

TEST_F(ServiceTest, UnaryCallsInBothCodecs) {
  v1::ReadRequest req;
  req.set_path("notes/ä.md");

  auto j = Ask("Read", "application/json; charset=utf-8", Json(req));
  EXPECT_EQ(j.status, 200);
  EXPECT_EQ(j.Header("Content-Type"), kJson);
  // The missing "size" shows that no deadline was set: the handler stored 0, and proto3 JSON
  // leaves out default values. The charset parameter of the request is accepted but not repeated
  // in the answer's content type.
  EXPECT_EQ(j.body, R"({"body":"notes/ä.md","at":{"path":"Read"}})");
  EXPECT_EQ(j.Header("Content-Length"), std::to_string(j.body.size()));

  auto p = Ask("Read", kProto, Binary(req));
  EXPECT_EQ(p.status, 200);
  EXPECT_EQ(p.Header("Content-Type"), kProto);
  v1::ReadResponse back;
  ASSERT_TRUE(back.ParseFromString(p.body));
  EXPECT_EQ(back.body(), "notes/ä.md");

  // An empty body is the empty message in either codec.
  EXPECT_EQ(Ask("Read", kJson, "").status, 200);
  EXPECT_EQ(Ask("Read", kProto, "").status, 200);
}

TEST_F(ServiceTest, UnaryCompressionBothWays) {
  v1::ReadRequest req;
  req.set_path("big");
  // The client lists br first, yet the answer must be gzip, the one encoding of the two that the
  // service knows.
  auto zipped = Ask("Read", kJson, Gzip(Json(req)),
                    {{"Content-Encoding", "gzip"}, {"Accept-Encoding", "br, gzip"}});
  ASSERT_EQ(zipped.status, 200);
  EXPECT_EQ(zipped.Header("Content-Encoding"), "gzip");
  v1::ReadResponse back;
  ASSERT_TRUE(Unmarshal(Codec::kJson, Gunzip(zipped.body, 1 << 20).value_or(""), back));
  EXPECT_EQ(back.body().size(), 5000u);

  // Small answers, and clients that refuse gzip, get plain bytes.
  req.set_path("small");
  auto small = Ask("Read", kJson, Json(req), {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(small.Header("Content-Encoding"), "");
  req.set_path("big");
  // The answer is over 5000 bytes and would be compressed on size alone, so it is q=0, meaning
  // "not acceptable", that keeps it plain.
  auto refused = Ask("Read", kJson, Json(req), {{"Accept-Encoding", "gzip;q=0, identity"}});
  EXPECT_EQ(refused.Header("Content-Encoding"), "");
  EXPECT_EQ(refused.status, 200);
}

TEST_F(ServiceTest, UnaryErrorsTravelAsStatusAndJson) {
  struct Case {
    std::string_view name;
    Recorder answer;
    int status;
    std::string_view code;
  };
  auto write = [](std::string path, std::string body) {
    v1::WriteRequest w;
    w.set_path(std::move(path));
    w.set_body(std::move(body));
    return Json(w);
  };
  // The calls run while this table is built; the loop below just compares. "State" is in the
  // schema without a handler (501), "Nope" isn't in it (404). A mebibyte of spaces zips to far
  // less than 4096 bytes, so that row passes the limit on the sent size and trips the one on the
  // inflated size. The long timeout has eleven digits, and the Connect protocol allows ten.
  Case cases[] = {
      {"handler's own code", Ask("Write", kJson, write("not_found", "no note")), 404, "not_found"},
      {"unavailable", Ask("Write", kJson, write("unavailable", "closing")), 503, "unavailable"},
      {"error without a code", Ask("Write", kJson, write("plain", "")), 500, "unknown"},
      {"handler throws", Ask("Write", kJson, write("throw", "")), 500, "internal"},
      {"no handler", Ask("State", kJson, "{}"), 501, "unimplemented"},
      {"unknown method", Ask("Nope", kJson, "{}"), 404, "not_found"},
      {"malformed JSON", Ask("Read", kJson, "{\"path\":"), 400, "invalid_argument"},
      {"wrong JSON type", Ask("Read", kJson, "{\"path\":[1]}"), 400, "invalid_argument"},
      {"malformed binary", Ask("Read", kProto, "\x0a\x09zz"), 400, "invalid_argument"},
      {"body over the limit", Ask("Read", kJson, std::string(5000, ' ')), 429,
       "resource_exhausted"},
      {"inflates over the limit",
       Ask("Read", kJson, Gzip(std::string(1 << 20, ' ')), {{"Content-Encoding", "gzip"}}), 429,
       "resource_exhausted"},
      {"corrupt gzip", Ask("Read", kJson, "nope", {{"Content-Encoding", "gzip"}}), 400,
       "invalid_argument"},
      {"unknown encoding", Ask("Read", kJson, "{}", {{"Content-Encoding", "br"}}), 501,
       "unimplemented"},
      {"bad timeout", Ask("Read", kJson, "{}", {{"Connect-Timeout-Ms", "soon"}}), 400,
       "invalid_argument"},
      {"timeout too long", Ask("Read", kJson, "{}", {{"Connect-Timeout-Ms", "12345678901"}}), 400,
       "invalid_argument"},
      {"protocol version", Ask("Read", kJson, "{}", {{"Connect-Protocol-Version", "2"}}), 400,
       "invalid_argument"},
      {"deadline passed", Ask("Names", kJson, "{}", {{"Connect-Timeout-Ms", "20"}}), 504,
       "deadline_exceeded"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(c.answer.status, c.status) << c.name;
    EXPECT_EQ(c.answer.Header("Content-Type"), kJson) << c.name;
    auto err = ParseErrorJson(c.answer.body);
    // The status can't tell all cases apart: "unknown" and "internal" are both 500, so the code is
    // read from the body as well.
    EXPECT_EQ(CodeName(CodeOf(err)), c.code) << c.name << ": " << c.answer.body;
  }
  // Relies on the "not_found" row staying first in the table.
  EXPECT_EQ(ParseErrorJson(cases[0].answer.body).Message(), "no note");
}

TEST_F(ServiceTest, RefusesWrongVerbsAndContentTypes) {
  struct Case {
    std::string_view method, content_type, verb;
    int status;
  };
  // The body "{}" is valid JSON, so a refusal comes from the verb or the content type. A stream
  // called with a wrong content type gets a plain 415, unlike a malformed envelope, which is
  // answered with 200 and an error at the end.
  const Case cases[] = {
      {"Read", kJson, "GET", 405},
      {"Read", kJson, "PUT", 405},
      {"Read", "", "POST", 415},
      {"Read", "text/plain", "POST", 415},
      {"Read", kStreamJson, "POST", 415},  // a stream's content type on a unary method
      {"Read", "application/json; charset=latin1", "POST", 415},
      {"Changes", kJson, "POST", 415},  // a unary content type on a stream
      {"Changes", "application/grpc", "POST", 415},
  };
  for (const auto& c : cases) {
    auto w = Ask(c.method, c.content_type, "{}", {}, c.verb);
    EXPECT_EQ(w.status, c.status) << c.method << " " << c.content_type << " " << c.verb;
  }
  EXPECT_EQ(Ask("Read", kJson, "{}", {}, "GET").Header("Allow"), "POST");
  // Media types are compared without regard to case.
  EXPECT_EQ(Ask("Read", "APPLICATION/JSON", "{}").status, 200);
}

TEST_F(ServiceTest, StreamsSendMessagesThenTheEnd) {
  for (auto type : {kStreamJson, kStreamProto}) {
    auto codec = type == kStreamJson ? Codec::kJson : Codec::kProto;
    auto w = Ask("Changes", type, Envelope(0, Marshal(codec, v1::ChangesRequest()).value()));
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.Header("Content-Type"), type);
    EXPECT_EQ(w.Header("Content-Length"), "");  // streamed
    auto s = Unframe(w.body);
    ASSERT_EQ(s.messages.size(), 3u) << type;
    v1::ChangesResponse first;
    ASSERT_TRUE(Unmarshal(codec, s.messages[0], first));
    EXPECT_EQ(first.paths(0), "1");
    ASSERT_TRUE(s.end.has_value());
    EXPECT_TRUE(*s.end);
    // Three messages and the end envelope make four writes; an answer gathered up and sent at once
    // would make fewer.
    EXPECT_EQ(w.writes, 4);  // each message goes out as it is sent
  }
  // A handler's error arrives after what it sent.
  auto failed = Unframe(Ask("Tasks", kStreamJson, Envelope(0, "{}")).body);
  EXPECT_EQ(failed.messages.size(), 1u);
  EXPECT_EQ(EndCode(failed), Code::kUnavailable);
  EXPECT_EQ(failed.end->error().Message(), "this vault is closing");
}

TEST_F(ServiceTest, StreamCompressionBothWays) {
  // A compressed request needs both parts: the flag on the envelope and the header naming the
  // encoding. A separate header says what the client accepts in return.
  auto w = Ask("Changes", kStreamJson, Envelope(kFlagCompressed, Gzip("{}")),
               {{"Connect-Content-Encoding", "gzip"}, {"Connect-Accept-Encoding", "gzip"}});
  EXPECT_EQ(w.Header("Connect-Content-Encoding"), "gzip");
  auto s = Unframe(w.body);
  ASSERT_EQ(s.messages.size(), 3u);
  // The header announces gzip for the stream as a whole, but the flag decides for each envelope,
  // so small messages can stay plain under it.
  EXPECT_EQ(s.flags, (std::vector<int>{0, 0, kFlagCompressed}));  // only the large one
  EXPECT_NE(s.messages[2].find(std::string(2000, 'p')), std::string::npos);
  EXPECT_TRUE(s.end && *s.end);
}

TEST_F(ServiceTest, BadStreamRequestsEndTheStreamWithAnError) {
  struct Case {
    std::string_view name, method;
    std::string body;
    Headers headers;
    Code code;
  };
  // An envelope starts with five bytes, a flag and a four-byte length. Three zero bytes therefore
  // stop inside that prefix, and their length is given explicitly because a plain literal would
  // end at the first zero. Envelope(0, "{}") is seven bytes, so cutting it to six loses half of
  // the payload. An empty body, fine for a unary call, is an error here.
  const Case cases[] = {
      {"no envelope", "Changes", "", {}, Code::kInvalidArgument},
      {"short envelope", "Changes", std::string("\x00\x00\x00", 3), {}, Code::kInvalidArgument},
      {"cut envelope", "Changes", Envelope(0, "{}").substr(0, 6), {}, Code::kInvalidArgument},
      {"two messages",
       "Changes",
       Envelope(0, "{}") + Envelope(0, "{}"),
       {},
       Code::kInvalidArgument},
      {"end flag from the client",
       "Changes",
       Envelope(kFlagEndStream, "{}"),
       {},
       Code::kInvalidArgument},
      {"compressed without saying so",
       "Changes",
       Envelope(kFlagCompressed, Gzip("{}")),
       {},
       Code::kInvalidArgument},
      {"corrupt compressed",
       "Changes",
       Envelope(kFlagCompressed, "zz"),
       {{"Connect-Content-Encoding", "gzip"}},
       Code::kInvalidArgument},
      {"unknown encoding",
       "Changes",
       Envelope(0, "{}"),
       {{"Connect-Content-Encoding", "zstd"}},
       Code::kUnimplemented},
      {"malformed JSON", "Changes", Envelope(0, "{]"), {}, Code::kInvalidArgument},
      {"message over the limit",
       "Changes",
       Envelope(0, std::string(5000, ' ')),
       {},
       Code::kResourceExhausted},
      {"inflates over the limit",
       "Changes",
       Envelope(kFlagCompressed, Gzip(std::string(1 << 20, ' '))),
       {{"Connect-Content-Encoding", "gzip"}},
       Code::kResourceExhausted},
      {"bad timeout",
       "Changes",
       Envelope(0, "{}"),
       {{"Connect-Timeout-Ms", "-1"}},
       Code::kInvalidArgument},
      {"no handler", "Editing", Envelope(0, "{}"), {}, Code::kUnimplemented},
  };
  for (const auto& c : cases) {
    auto w = Ask(c.method, kStreamJson, c.body, c.headers);
    // The outcome of a stream travels in its end envelope, so even a refused request has status
    // 200.
    EXPECT_EQ(w.status, 200) << c.name;
    auto s = Unframe(w.body);
    EXPECT_TRUE(s.messages.empty()) << c.name;
    EXPECT_EQ(CodeName(EndCode(s)), CodeName(c.code)) << c.name;
  }
}

TEST_F(ServiceTest, AStreamEndsWhenItsClientGoesOrItsDeadlinePasses) {
  {
    Request r;
    r.method = "POST";
    r.path = "/tarvo.v1.VaultService/Focus";
    r.headers = {{"Content-Type", std::string(kStreamJson)}};
    r.body = Envelope(0, "{}");
    Recorder w;
    int seen = 0;
    // Writes one and two return true and the third false, which makes the handler's third send
    // fail and leaves its count at 2.
    w.on_write = [&](std::string_view) { return ++seen < 3; };  // leaves at the third message
    service_->Serve(r, w);
    // Checked without waiting, since Serve runs the handler on this thread and has returned.
    ASSERT_TRUE(focus_ended_.Fired());
    EXPECT_EQ(focus_sent_.load(), 2);
  }
  // The handler sends about every millisecond, so 30 ms leaves room for at least one message
  // before the deadline ends the stream.
  auto w = Ask("Focus", kStreamJson, Envelope(0, "{}"), {{"Connect-Timeout-Ms", "30"}});
  auto s = Unframe(w.body);
  EXPECT_FALSE(s.messages.empty());
  EXPECT_EQ(EndCode(s), Code::kDeadlineExceeded);
}

TEST(ServiceRegistrationTest, RefusesWhatTheSchemaDoesNotHave) {
  EXPECT_FALSE(Service::Make("tarvo.v1.NoSuchService").has_value());
  auto s = Service::Make("tarvo.v1.ThemeService");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Prefix(), "/tarvo.v1.ThemeService/");
  using Unary = std::function<base::Result<std::unique_ptr<google::protobuf::Message>>(
      const Call&, const google::protobuf::Message&)>;
  Unary none = [](const Call&, const google::protobuf::Message&)
      -> base::Result<std::unique_ptr<google::protobuf::Message>> { return base::Fail("x"); };
  EXPECT_FALSE(s->HandleUnary("Nope", none));
  EXPECT_FALSE(s->HandleUnary("Changed", none));  // a stream
  EXPECT_FALSE((s->Unary<v1::ThemeRequest, v1::ThemesResponse>(
      "Theme", [](const Call&, const v1::ThemeRequest&) -> base::Result<v1::ThemesResponse> {
        return v1::ThemesResponse();
      })));  // the wrong answer type
  // Succeeds because the refused registration above left "Theme" free.
  EXPECT_TRUE(s->HandleUnary("Theme", none));
  EXPECT_FALSE(s->HandleUnary("Theme", none));  // twice
}

TEST(ServiceRegistrationTest, AServiceWithNoHandlersAnswersUnimplemented) {
  auto s = Service::Make("tarvo.v1.ThemeService");
  ASSERT_TRUE(s);
  Request r;
  r.method = "POST";
  r.path = "/tarvo.v1.ThemeService/Themes";
  r.headers = {{"Content-Type", "application/json"}};
  Recorder w;
  // Goes through Handler() rather than Serve, so the wrapper is covered as well. "Themes" is in
  // the schema; a name that isn't would give 404.
  s->Handler()(r, w);
  EXPECT_EQ(w.status, 501);
  EXPECT_EQ(CodeOf(ParseErrorJson(w.body)), Code::kUnimplemented);
}

// Over the real loopback server: a client that hangs up mid-stream ends the handler.
TEST(ServiceOverHttpTest, AClientThatHangsUpEndsTheStream) {
  auto made = Service::Make("tarvo.v1.VaultService");
  ASSERT_TRUE(made);
  // Declared before the server, and so destroyed after it, because the handler refers to both of
  // these from the server's side.
  Event ended;
  // Starts as true so that the final false can only come from the handler's second send.
  std::atomic<bool> last_send{true};
  ASSERT_TRUE((made->Stream<v1::FocusRequest, v1::FocusResponse>(
      "Focus", [&](const Call& call, const v1::FocusRequest&,
                   const std::function<bool(const v1::FocusResponse&)>& send) {
        v1::FocusResponse m;
        m.set_path("a.md");
        // Gives the client something to read, which proves the stream is under way before it hangs
        // up.
        send(m);
        Event never;
        never.Wait(call.ctx);
        last_send = send(m);
        ended.Fire();
        return base::Ok();
      })));
  // Port 0 lets the system choose a free port, which Port() then reports to the client.
  auto server = base::http::Server::Listen("127.0.0.1:0", made->Handler());
  ASSERT_TRUE(server);
  auto c = base::http::TestClient::Dial((*server)->Port());
  ASSERT_TRUE(c);
  ASSERT_TRUE(
      c->Send(base::http::RequestText("POST", "/tarvo.v1.VaultService/Focus", Envelope(0, "{}"),
                                      {{"Content-Type", "application/connect+json"}})));
  auto head = c->ReadHead();
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  auto first = c->ReadChunk();
  ASSERT_TRUE(first);
  // The chunk holds exactly one envelope, so the message was sent on its own while the handler was
  // still running.
  EXPECT_EQ(*first, Envelope(0, R"({"path":"a.md"})"));
  c->Close();
  // This wait has no limit: if the hang-up never reached the call's context, the test would hang
  // here rather than fail.
  ended.Wait();
  EXPECT_FALSE(last_send.load());
}

}  // namespace
}  // namespace tarvo::adapter::webui::connect
