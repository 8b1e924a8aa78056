// The protocol pieces of the agent endpoint: records read and written through their schemas,
// the JSON-RPC server, the streamable HTTP transport with its sessions and its closing seal,
// the guard of a real loopback endpoint, the fingerprints the note tools hand out, and which
// tools a server over a Core offers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "adapter/mcp/core.hpp"
#include "adapter/mcp/endpoint.hpp"
#include "adapter/mcp/records.hpp"
#include "adapter/mcp/server.hpp"
#include "adapter/mcp/toolbox.hpp"
#include "adapter/mcp/transport.hpp"
#include "base/http/recorder.hpp"
#include "base/http/test_client.hpp"

namespace tarvo::adapter::mcp {

// Tests the endpoint from the inside out: records on two made-up structs, then the tools offered
// over a Core, then the transport driven in memory through a Recorder, and last the guard over
// real loopback sockets. TestServer builds the one-tool server that the transport and guard tests
// share, and its Gate lets a test hold a call in flight. TransportTest keeps the session id that
// Post sends along, so its tests call Initialize first, except the one that checks initialize
// itself.
struct Inner {
  std::string word;
  int64_t count = 0;
};
// Mixes text, a list of records, a flag and a nullable record, some required and some optional, so
// that schema, decoding and encoding each meet both sorts of field.
struct Outer {
  std::string name;
  std::vector<Inner> items;
  bool flag = false;
  // Declared Required below although it can be empty: the key has to be present, but its value may
  // be null.
  std::optional<Inner> maybe;
  std::string note;
};
template <>
struct Shape<Inner> {
  static auto Fields() {
    return std::tuple(Required("word", &Inner::word, "a word"), Optional("count", &Inner::count));
  }
};
template <>
struct Shape<Outer> {
  static auto Fields() {
    return std::tuple(Required("name", &Outer::name), Optional("items", &Outer::items),
                      Optional("flag", &Outer::flag), Required("maybe", &Outer::maybe),
                      Optional("note", &Outer::note, "said of it"));
  }
};

namespace {

namespace http = base::http;
using ::testing::HasSubstr;

TEST(Record, SchemaListsFieldsInOrderWithRequiredAndDescriptions) {
  Json s = SchemaOf<Outer>();
  EXPECT_EQ(s["type"], "object");
  EXPECT_EQ(s["additionalProperties"], false);
  EXPECT_EQ(s["required"], Json::array({"name", "maybe"}));
  // Collected by iterating, so the order is tested as well: a Json that sorted its keys would give
  // flag, items, maybe, name, note instead.
  std::vector<std::string> keys;
  for (auto it = s["properties"].begin(); it != s["properties"].end(); ++it)
    keys.push_back(it.key());
  EXPECT_THAT(keys, ::testing::ElementsAre("name", "items", "flag", "maybe", "note"));
  EXPECT_EQ(s["properties"]["note"]["description"], "said of it");
  EXPECT_EQ(s["properties"]["items"]["items"]["properties"]["count"]["type"], "integer");
  EXPECT_EQ(s["properties"]["items"]["items"]["required"], Json::array({"word"}));
  // A nullable record is described by a pair of types, which is how the schema allows null for a
  // key that is still required.
  EXPECT_EQ(s["properties"]["maybe"]["type"], Json::array({"object", "null"}));
  // With no required field the key is left out altogether, rather than sent as an empty array.
  EXPECT_FALSE(SchemaOf<Nothing>().contains("required"));
}

TEST(Record, DecodeRefusesWhatTheSchemaRefuses) {
  // Each refused input breaks one rule, and the message names the spot by its path, such as
  // items[0].word for the first list entry. A number counts as whole by its value: 3.0 is accepted
  // for count, while 3.5 and the string "3" are not.
  struct Case {
    const char* input;
    const char* refusal;  // empty: accepted
  } cases[] = {
      {R"({"name":"a","maybe":null})", ""},
      {R"({"name":"a","maybe":{"word":"w","count":3.0}})", ""},
      {R"({"name":"a","maybe":null,"items":[{"word":"x"}],"flag":true})", ""},
      {R"({"maybe":null})", "name is required"},
      {R"({"name":"a"})", "maybe is required"},
      {R"({"name":7,"maybe":null})", "name must be text"},
      {R"({"name":"a","maybe":null,"items":{}})", "items must be a list"},
      {R"({"name":"a","maybe":null,"items":[{"word":1}]})", "items[0].word must be text"},
      {R"({"name":"a","maybe":{"word":"w","count":3.5}})", "maybe.count must be a whole number"},
      {R"({"name":"a","maybe":{"word":"w","count":"3"}})", "maybe.count must be a whole number"},
      {R"({"name":"a","maybe":null,"flag":"yes"})", "flag must be true or false"},
      {R"({"name":"a","maybe":null,"colour":"red"})", "colour is not something this takes"},
      {R"([1])", "the input must be an object"},
  };
  for (const auto& c : cases) {
    auto got = Decode<Outer>(Json::parse(c.input));
    if (*c.refusal == '\0') {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a successful result.
      EXPECT_TRUE(got) << c.input << ": " << got.error().Message();
    } else {
      ASSERT_FALSE(got) << c.input;
      EXPECT_EQ(got.error().Message(), c.refusal) << c.input;
    }
  }
}

TEST(Record, EncodeLeavesEmptyOptionalFieldsOutAndKeepsRequiredOnes) {
  Outer o{.name = "", .items = {}, .flag = false, .maybe = std::nullopt, .note = ""};
  // Both required fields stay, one as empty text and one as null, while items, flag and note are
  // dropped.
  EXPECT_EQ(Encode(o).dump(), R"({"name":"","maybe":null})");
  // A count of 0 is the empty value of an optional number, so the expected entry is {"word":"w"}
  // alone; the count of 2 set below does appear.
  o.items = {{"w", 0}};
  o.flag = true;
  o.maybe = Inner{"x", 2};
  EXPECT_EQ(Encode(o).dump(),
            R"({"name":"","items":[{"word":"w"}],"flag":true,"maybe":{"word":"x","count":2}})");
}

TEST(Fingerprint, ReadsBackWhatItGaveOutAndRefusesTheRest) {
  // Only Size and MTime go into the fingerprint, joined by a dash; Path and Kind leave no trace in
  // it.
  core::domain::FileRef ref{.Path = "", .Kind = {}, .Size = 42, .MTime = 1700000000123456789};
  EXPECT_EQ(fingerprintOf(ref), "42-1700000000123456789");
  auto back = parseFingerprint(fingerprintOf(ref));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->Unchanged(ref));
  auto none = parseFingerprint("");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Size, 0);
  // Covers a missing dash, a missing half, letters on either side, a third part, and a time of
  // twenty digits. The last is beyond a signed 64-bit integer, whose maximum has nineteen, and
  // must be refused rather than wrapped.
  for (const char* bad : {"42", "42-", "-5", "42-x", "x-5", "42-5-6", "42-99999999999999999999"}) {
    auto got = parseFingerprint(bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().Message(),
              fmt::format("\"{}\" is not a fingerprint note_read gave out", bad));
  }
}

// A window the view tools can point; what it is told is not looked at.
struct Window : core::port::View {
  void Focus(const base::Context&, const core::domain::Place&) override {}
  void Editing(const base::Context&, const core::domain::Editing&) override {}
  void Moved(const base::Context&, const core::domain::Went&) override {}
};

// A switch that is never asked: the tools are listed, never run.
struct Still final : core::port::VaultSwitch {
  core::domain::Vault Showing() const override { return {}; }
  base::Status Show(const base::Context&, const core::domain::Vault&) override {
    return base::Ok();
  }
  base::Status ShowLater(const core::domain::Vault&) override { return base::Ok(); }
  void Listen(core::port::SwitchListener*) override {}
  void Unlisten(core::port::SwitchListener*) override {}
};

TEST(Tools, ACoreWithoutAWindowOrAWayToOpenVaultsLeavesThoseToolsOutAndKeepsTheOrder) {
  const std::vector<std::string> every = {
      "note_search",    "note_get",    "note_read",   "note_neighbourhood", "note_create",
      "note_write",     "note_edit",   "note_rename", "note_move",          "note_remove",
      "link_add",       "link_update", "link_remove", "link_list",          "vault_get",
      "vault_problems", "vault_named", "vault_list",  "vault_add",          "vault_rename",
      "vault_forget",   "vault_open",  "note_focus",  "source_show",        "source_list",
      "source_read"};
  // View and Switch are varied independently. source_show needs the window as note_focus does, but
  // source_list and source_read do not; with neither given, 23 of the 26 tools remain.
  struct Case {
    bool window, opens;
    std::vector<std::string> left_out;
  } cases[] = {
      {true, true, {}},
      {false, true, {"note_focus", "source_show"}},
      {true, false, {"vault_open"}},
      {false, false, {"vault_open", "note_focus", "source_show"}},
  };
  Window window;
  Still still;
  for (const auto& c : cases) {
    Core core{.Showing = [] { return Shown{}; },
              .Cases = nullptr,  // the tools are listed here, never run
              .View = c.window ? &window : nullptr,
              .Choosing = {},
              .Switch = c.opens ? &still : nullptr,
              .WordsAlone = {}};
    // Filtering the full list keeps its order, so the comparison below fails on a misplaced tool
    // as well as on a missing or extra one.
    std::vector<std::string> want;
    for (const auto& name : every)
      if (std::find(c.left_out.begin(), c.left_out.end(), name) == c.left_out.end())
        want.push_back(name);
    auto server = New(core);
    std::vector<std::string> listed;
    for (const auto& t : server->Tools().All()) listed.push_back(t.Name);
    EXPECT_EQ(listed, want) << "window " << c.window << ", opens " << c.opens;
  }
}

// Every property a client may send is described: an agent reads the schema to know what to send.
TEST(Tools, EveryArgumentOfEveryToolIsDescribed) {
  // Window and switch are both given so that no tool is left out of the walk.
  Window window;
  Still still;
  Core core{.Showing = [] { return Shown{}; },
            .Cases = nullptr,  // listed, never run
            .View = &window,
            .Choosing = {},
            .Switch = &still,
            .WordsAlone = {}};
  // Gathers every undescribed property before judging, so one failing run names them all.
  std::vector<std::string> bare;
  // A std::function captured by reference, because the lambda has to call itself by name.
  std::function<void(const Json&, const std::string&)> walk = [&](const Json& s,
                                                                   const std::string& at) {
    if (!s.is_object()) return;
    if (auto p = s.find("properties"); p != s.end())
      for (const auto& [name, prop] : p->items()) {
        // Checked on the property itself, before going into it, so a described list does not
        // excuse bare fields in its entries.
        if (!prop.contains("description") || prop["description"].get<std::string>().empty())
          bare.push_back(at + "." + name);
        walk(prop, at + "." + name);
      }
    // List entries have a schema of their own under "items". For link_add the walk goes from
    // link_add.links to link_add.links[] and then reports a bare field as link_add.links[].from.
    if (auto items = s.find("items"); items != s.end()) walk(*items, at + "[]");
  };
  auto server = New(core);
  // Only input schemas are walked; fields of an answer may go without a description.
  for (const auto& t : server->Tools().All()) walk(t.Input(), t.Name);
  EXPECT_THAT(bare, ::testing::IsEmpty());
}

TEST(Endpoint, LocalAddresses) {
  struct Case {
    const char* addr;
    bool local;
  } cases[] = {{"127.0.0.1:7717", true}, {"localhost:7717", true}, {"[::1]:7717", true},
               {"127.8.9.1:1", true},    {"0.0.0.0:7717", false},  {"192.168.1.4:7717", false},
               {"[::]:7717", false},     {":7717", false},         {"nonsense", false}};
  for (const auto& c : cases) EXPECT_EQ(Local(c.addr), c.local) << c.addr;
}

// --- the server and the transport ------------------------------------------------------------

struct EchoIn {
  std::string say;
};
struct EchoOut {
  std::string said;
};

}  // namespace

// An explicit specialisation must stand in a namespace enclosing its primary template, so the
// unnamed namespace is closed here and reopened below.
template <>
struct Shape<EchoIn> {
  static auto Fields() { return std::tuple(Required("say", &EchoIn::say, "what to say")); }
};
template <>
struct Shape<EchoOut> {
  static auto Fields() { return std::tuple(Required("said", &EchoOut::said)); }
};

namespace {

// A tool that waits for its release, to hold a call in flight.
struct Gate {
  // Guards both flags. The tool and the test share one condition variable, each waiting on a
  // predicate of its own, so a wake-up meant for the other does no harm.
  std::mutex mu;
  std::condition_variable cv;
  // `entered` is set by the tool to say the call is running, `open` by the test to let it go.
  bool entered = false, open = false;
};

// The handler captures the raw pointer, so the gate must outlive the server. Without a gate "wait"
// is echoed like any other word.
std::shared_ptr<const Server> TestServer(Gate* gate = nullptr) {
  Toolbox box;
  box.Add<EchoIn, EchoOut>("echo", "Echo", "Says it back.",
                           [gate](const base::Context&, const EchoIn& in) -> base::Result<EchoOut> {
                             if (in.say == "fail") return base::Fail("asked to fail");
                             if (gate && in.say == "wait") {
                               std::unique_lock lock(gate->mu);
                               gate->entered = true;
                               gate->cv.notify_all();
                               // Waiting releases the mutex, which is what lets the test lock it
                               // and set `open`.
                               gate->cv.wait(lock, [&] { return gate->open; });
                             }
                             return EchoOut{in.say};
                           });
  return std::make_shared<const Server>(
      Identity{.Name = "t", .Title = "T", .Description = "", .Version = "1"}, "be kind",
      std::move(box));
}

class TransportTest : public ::testing::Test {
 protected:
  // Sends a well-formed JSON POST with the fixture's session, if it has one. `extra` is appended
  // to the usual fields and replaces none of them.
  http::Recorder Post(const std::string& body, http::Headers extra = {}, bool with_session = true) {
    http::Request r;
    r.method = "POST";
    r.path = "/mcp";
    r.headers = {{"Content-Type", "application/json"},
                 {"Accept", "application/json, text/event-stream"}};
    if (with_session && !session_.empty()) r.headers.emplace_back("Mcp-Session-Id", session_);
    for (auto& h : extra) r.headers.push_back(std::move(h));
    r.body = body;
    http::Recorder w;
    // Runs the request to its end on the calling thread; a call held by the gate therefore needs a
    // thread of its own.
    transport_.Serve(r, w);
    return w;
  }
  // Opens the session later posts use. An ASSERT here leaves only this helper, not the calling
  // test, and it also requires the void return type.
  void Initialize() {
    auto w = Post(
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})",
        {}, false);
    ASSERT_EQ(w.status, 200) << w.body;
    // Copied into the fixture because the recorder ends with this function.
    session_ = std::string(w.Header("Mcp-Session-Id"));
    ASSERT_FALSE(session_.empty());
    EXPECT_EQ(Json::parse(w.body)["result"]["protocolVersion"], "2025-06-18");
  }
  static std::string Call(const std::string& say, int id = 1) {
    return Json{{"jsonrpc", "2.0"},
                {"id", id},
                {"method", "tools/call"},
                {"params", {{"name", "echo"}, {"arguments", {{"say", say}}}}}}
        .dump();
  }

  // Must be declared before transport_, whose server holds a pointer to it: members are built in
  // this order and destroyed in reverse.
  Gate gate_;
  // Not the test's Gate above but the one that counts calls in flight; the fixture keeps a share
  // so that a test can seal it under the transport.
  std::shared_ptr<base::Gate> working_ = std::make_shared<base::Gate>();
  Transport transport_{TestServer(&gate_), working_};
  std::string session_;
};

TEST_F(TransportTest, InitializeNegotiatesTheVersionAndOpensASession) {
  auto w = Post(
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"1999-01-01"}})",
      {}, false);
  ASSERT_EQ(w.status, 200);
  Json a = Json::parse(w.body);
  // A version the server does not speak is no error: it answers with the first of its own and
  // leaves the decision to the client. The version sent by Initialize is one it speaks, and comes
  // back unchanged.
  EXPECT_EQ(a["result"]["protocolVersion"], Versions().front());
  EXPECT_EQ(a["result"]["instructions"], "be kind");
  EXPECT_EQ(a["result"]["serverInfo"]["name"], "t");
  EXPECT_EQ(a["result"]["capabilities"]["tools"]["listChanged"], false);
  EXPECT_EQ(transport_.Sessions(), 1u);
}

TEST_F(TransportTest, ToolsAnswerStructuredContentAndRefuseAsToolErrors) {
  Initialize();
  Json ok = Json::parse(Post(Call("hi")).body)["result"];
  EXPECT_EQ(ok["structuredContent"], Json({{"said", "hi"}}));
  // The same answer is also given as JSON text, for clients that do not read structuredContent.
  EXPECT_EQ(ok["content"][0]["text"], R"({"said":"hi"})");
  EXPECT_FALSE(ok.contains("isError"));

  // A failing handler is still a JSON-RPC success: the refusal travels in the result with isError
  // set, where the model can read it.
  Json failed = Json::parse(Post(Call("fail")).body)["result"];
  EXPECT_EQ(failed["isError"], true);
  EXPECT_EQ(failed["content"][0]["text"], "asked to fail");

  // Arguments that do not decode are treated like a failing handler, with "input: " put before the
  // decoder's message.
  Json bad = Json::parse(
      Post(
          R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo","arguments":{"say":1}}})")
          .body)["result"];
  EXPECT_EQ(bad["isError"], true);
  EXPECT_EQ(bad["content"][0]["text"], "input: say must be text");

  // An unknown tool, by contrast, is a protocol error with a code and no result, and so is an
  // unknown method.
  Json unknown = Json::parse(
      Post(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"nope"}})").body);
  EXPECT_EQ(unknown["error"]["code"], kInvalidParams);
  Json method = Json::parse(Post(R"({"jsonrpc":"2.0","id":5,"method":"resources/list"})").body);
  EXPECT_EQ(method["error"]["code"], kMethodNotFound);

  Json listed =
      Json::parse(Post(R"({"jsonrpc":"2.0","id":6,"method":"tools/list"})").body)["result"];
  EXPECT_EQ(listed["tools"][0]["name"], "echo");
  // The schemas come from the Shape specialisations of EchoIn and EchoOut, so this ties the
  // listing to the records.
  EXPECT_EQ(listed["tools"][0]["inputSchema"]["required"], Json::array({"say"}));
  EXPECT_EQ(listed["tools"][0]["outputSchema"]["required"], Json::array({"said"}));
}

TEST_F(TransportTest, TheRequestsHeadDecidesHowItIsAnswered) {
  Initialize();
  // The defaults make a valid ping inside the session, so each row states only what differs. A
  // notification has no id and gets 202 without an answer; a missing session is 400, while an
  // unknown one is 404, the status that tells an MCP client to initialize again.
  struct Case {
    std::string name;
    std::string method = "POST";
    std::string body = R"({"jsonrpc":"2.0","id":9,"method":"ping"})";
    http::Headers extra;
    bool session = true;
    int status;
  } cases[] = {
      {.name = "a ping", .status = 200},
      {.name = "a notification",
       .body = R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
       .status = 202},
      {.name = "no session", .session = false, .status = 400},
      {.name = "an unknown session",
       .extra = {{"Mcp-Session-Id", "feed"}},
       .session = false,
       .status = 404},
      {.name = "a version not spoken",
       .extra = {{"MCP-Protocol-Version", "1999-01-01"}},
       .status = 400},
      {.name = "a version spoken",
       .extra = {{"MCP-Protocol-Version", "2025-03-26"}},
       .status = 200},
      {.name = "not JSON", .body = "{", .status = 400},
      {.name = "a GET", .method = "GET", .status = 405},
      {.name = "a second initialize",
       .body = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})",
       .status = 400},
  };
  for (auto& c : cases) {
    // Built by hand rather than through Post, which fixes the method to POST.
    http::Request r;
    r.method = c.method;
    r.path = "/mcp";
    r.headers = {{"Content-Type", "application/json"},
                 {"Accept", "application/json, text/event-stream"}};
    if (c.session) r.headers.emplace_back("Mcp-Session-Id", session_);
    // Appended after the session field, so the unknown-session row turns the real session off to
    // send just one.
    for (auto& h : c.extra) r.headers.push_back(h);
    r.body = c.body;
    http::Recorder w;
    transport_.Serve(r, w);
    EXPECT_EQ(w.status, c.status) << c.name << ": " << w.body;
  }
}

// Nesting is bounded while the body is read: a body of 76,093 nested lists (about 150 KB) once
// took the process down by recursion in copying it.
TEST_F(TransportTest, DeepNestingIsAParseErrorAndNothingIsBuilt) {
  Initialize();
  // Builds a tools/call whose arguments nest `depth` levels around `inner`. Depth 2 gives [[1]]
  // for lists and {"a":{"a":1}} for objects; an object needs a key at each level, so its opening
  // text is rebuilt, while one closing character per level does for both.
  auto nested = [](std::size_t depth, char open, char close, std::string inner = "1") {
    std::string arguments(depth, open);
    if (open == '{') {
      arguments.clear();
      for (std::size_t i = 0; i < depth; ++i) arguments += R"({"a":)";
    }
    return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":)" +
           arguments + inner + std::string(depth, close) + "}}";
  };
  struct Case {
    std::string name;
    std::string body;
    bool refused;
  };
  // The message object and its params already take two levels, so a depth of kMaxJsonDepth - 2
  // lands exactly on the bound and one more goes past it. The batch adds a level through its outer
  // list.
  for (const Case& c : {Case{"76,093 lists", nested(76'093, '[', ']'), true},
                        Case{"76,093 objects", nested(76'093, '{', '}'), true},
                        Case{"one level past the bound", nested(kMaxJsonDepth - 1, '[', ']'), true},
                        Case{"at the bound", nested(kMaxJsonDepth - 2, '[', ']'), false},
                        Case{"a batch of deep ones", "[" + nested(5'000, '[', ']') + "]", true}}) {
    SCOPED_TRACE(c.name);
    auto w = Post(c.body);
    if (!c.refused) {
      EXPECT_EQ(w.status, 200) << w.body;
      // At the bound the body parses and reaches the tool, which refuses a list where it wants an
      // object; that proves the depth check did not stop it.
      EXPECT_EQ(Json::parse(w.body)["result"]["isError"], true);  // not the echo's input
      continue;
    }
    EXPECT_EQ(w.status, 400) << w.body.substr(0, 200);
    Json a = Json::parse(w.body);
    // Even the batch gets one error object instead of a list, since parsing stops before its
    // messages are known.
    EXPECT_EQ(a["error"]["code"], kParseError);
    EXPECT_EQ(a["error"]["message"],
              fmt::format("Parse error: JSON nested deeper than {} levels", kMaxJsonDepth));
  }
}

TEST_F(TransportTest, AnswersAsEventsToAClientThatTakesOnlyEvents) {
  Initialize();
  http::Request r;
  r.method = "POST";
  r.path = "/mcp";
  // JSON is missing from Accept, and that alone changes the form of the answer; with both types
  // listed, as in Post, the body is plain JSON.
  r.headers = {{"Content-Type", "application/json"},
               {"Accept", "text/event-stream"},
               {"Mcp-Session-Id", session_}};
  r.body = Call("hi");
  http::Recorder events;
  transport_.Serve(r, events);
  EXPECT_EQ(events.status, 200);
  EXPECT_EQ(events.Header("Content-Type"), "text/event-stream");
  // The server-sent events framing: an event name, then the JSON-RPC answer on a data line.
  EXPECT_THAT(events.body, ::testing::StartsWith("event: message\ndata: {"));
  EXPECT_THAT(events.body, HasSubstr(R"("structuredContent":{"said":"hi"})"));
}

TEST_F(TransportTest, DeleteEndsTheSession) {
  Initialize();
  http::Request r;
  r.method = "DELETE";
  r.path = "/mcp";
  r.headers = {{"Mcp-Session-Id", session_}};
  http::Recorder w;
  transport_.Serve(r, w);
  EXPECT_EQ(w.status, 200);
  // The fixture still holds the old id, so this post names a session that no longer exists.
  EXPECT_EQ(Post(Call("hi")).status, 404);
}

TEST_F(TransportTest, ACallRunningWhenSealedFinishesAndALaterOneIsRefused) {
  Initialize();
  http::Recorder running;
  // Serve returns only once the tool is released, so the held call runs beside the test.
  std::thread t([&] { running = Post(Call("wait")); });
  {
    std::unique_lock lock(gate_.mu);
    // Sealing before the tool has been entered could refuse this very call, so the test waits
    // until it is running.
    gate_.cv.wait(lock, [&] { return gate_.entered; });
  }
  // From here new calls are refused, while the one already begun goes on; the returned handle
  // waits for it to finish.
  auto drained = working_->Seal();
  Json later = Json::parse(Post(Call("hi", 2)).body);
  EXPECT_EQ(later["error"]["message"], kClosing);
  // The held call keeps the gate from draining, so the wait has to give up when its 50 ms context
  // ends.
  EXPECT_FALSE(drained->Wait(
      base::WithTimeout(base::Context::Background(), std::chrono::milliseconds(50)).first));
  {
    std::lock_guard lock(gate_.mu);
    gate_.open = true;
    gate_.cv.notify_all();
  }
  // The join comes before `running` is read because the other thread writes it.
  t.join();
  EXPECT_EQ(Json::parse(running.body)["result"]["structuredContent"]["said"], "wait");
  // The last call has returned, so even a wait without a deadline comes back.
  EXPECT_TRUE(drained->Wait(base::Context::Background()));
}

TEST(TransportSessions, AnIdleSessionIsDroppedAndTheOldestMakesRoom) {
  // An empty session sends initialize and any other a ping, so one helper both opens sessions and
  // probes whether they live.
  auto post = [](Transport& t, const std::string& session) {
    http::Request r;
    r.method = "POST";
    r.path = "/mcp";
    r.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    if (session.empty())
      r.body = R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})";
    else {
      r.headers.emplace_back("Mcp-Session-Id", session);
      r.body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    }
    http::Recorder w;
    t.Serve(r, w);
    return w;
  };
  // The first ping comes at once and passes; the 40 ms sleep then exceeds the 20 ms idle limit,
  // and the same id is unknown.
  Transport idle(TestServer(), std::make_shared<base::Gate>(),
                 {.idle = std::chrono::milliseconds(20), .most = 8});
  std::string s = std::string(post(idle, "").Header("Mcp-Session-Id"));
  EXPECT_EQ(post(idle, s).status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_EQ(post(idle, s).status, 404);

  Transport few(TestServer(), std::make_shared<base::Gate>(),
                {.idle = std::chrono::minutes(30), .most = 2});
  std::string oldest = std::string(post(few, "").Header("Mcp-Session-Id"));
  // Spaces the sessions in time so that which one is oldest is never a tie.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::string middle = std::string(post(few, "").Header("Mcp-Session-Id"));
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::string newest = std::string(post(few, "").Header("Mcp-Session-Id"));
  // The third initialize succeeded by pushing out the first session, not by being refused: two
  // remain, the middle and the newest.
  EXPECT_EQ(few.Sessions(), 2u);
  EXPECT_EQ(post(few, oldest).status, 404);
  EXPECT_EQ(post(few, middle).status, 200);
  EXPECT_EQ(post(few, newest).status, 200);
}

// A flood of initialize calls takes only its share: from one connection it evicts its own
// sessions, and from many it evicts the sessions nobody uses before those of agents at work.
TEST(TransportSessions, AFloodOfInitializeCallsEvictsItsOwnSessions) {
  // `from` becomes the request's remote address, by which the transport tells connections apart
  // for its per-connection share.
  auto post = [](Transport& t, const std::string& session, const std::string& from) {
    http::Request r;
    r.method = "POST";
    r.path = "/mcp";
    r.remote = from;
    r.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    if (session.empty())
      r.body = R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})";
    else {
      r.headers.emplace_back("Mcp-Session-Id", session);
      r.body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    }
    http::Recorder w;
    t.Serve(r, w);
    return w;
  };
  struct Case {
    std::string name;
    bool one_connection;
  };
  for (const Case& c : {Case{"one connection", true}, Case{"a connection each", false}}) {
    SCOPED_TRACE(c.name);
    // Room for 16 sessions in all, of which one connection may hold 4.
    Transport t(TestServer(), std::make_shared<base::Gate>(),
                {.idle = std::chrono::minutes(30), .most = 16, .per_connection = 4});
    std::vector<std::string> agents;
    for (int i = 0; i < 3; ++i) {
      const std::string from = fmt::format("127.0.0.1:{}", 40000 + i);
      agents.push_back(std::string(post(t, "", from).Header("Mcp-Session-Id")));
      // The ping marks the session as used; a flood session is opened and then left alone, and
      // that difference is what protects the agents.
      ASSERT_EQ(post(t, agents.back(), from).status, 200);
    }
    std::vector<std::string> flood;
    for (int i = 0; i < 1000; ++i) {
      // Either one address for all 1000 calls, or ports 50000 to 50999, so that no connection ever
      // reaches its own share.
      const std::string from = fmt::format("127.0.0.1:{}", c.one_connection ? 50000 : 50000 + i);
      auto w = post(t, "", from);
      ASSERT_EQ(w.status, 200);
      flood.push_back(std::string(w.Header("Mcp-Session-Id")));
    }
    // All three sessions are probed from the first agent's address, which shows that a session is
    // not tied to the connection that opened it.
    for (const auto& s : agents) EXPECT_EQ(post(t, s, "127.0.0.1:40000").status, 200);
    EXPECT_EQ(post(t, flood.back(), "").status, 200) << "the newest of the flood is kept";
    // From one connection the flood keeps its share of 4 beside the 3 agents, 7 in all. From many
    // it fills the table to 16, the 3 agents and 13 of its own.
    EXPECT_EQ(t.Sessions(), c.one_connection ? 3u + 4u : 16u);
  }
}

// --- the guard of a real endpoint --------------------------------------------------------------

// A POST naming `host` in its Host field.
std::string PostTo(const std::string& host, const std::string& path, const std::string& body,
                   const http::Headers& fields) {
  // Written out as raw text so that a test decides the Host field itself instead of a client
  // library filling it in.
  std::string out = "POST " + path + " HTTP/1.1\r\nHost: " + host +
                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  for (const auto& [k, v] : fields) out += k + ": " + v + "\r\n";
  return out + "\r\n" + body;
}

// Listening on every interface, the endpoint is announced where a client can reach it, and that
// address passes its own guard.
TEST(EndpointGuard, AnAddressOfEveryInterfaceIsAnnouncedAsOneThatAnswers) {
  // Port 0 lets the system pick a free one, so the tests do not collide; the real port is read
  // back from Address().
  auto e = Endpoint::ServeHTTP(base::Context::Background(), "0.0.0.0:0", "sesame", {}, TestServer());
  ASSERT_TRUE(e) << e.error().Message();
  const std::string port = (*e)->Address().substr((*e)->Address().rfind(':') + 1);
  EXPECT_EQ((*e)->URL(), "http://127.0.0.1:" + port + "/mcp");
  auto client = http::TestClient::Dial(static_cast<std::uint16_t>(std::stoi(port)));
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->Send(PostTo(
      "127.0.0.1:" + port, "/mcp",
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})",
      {{"Content-Type", "application/json"},
       {"Accept", "application/json, text/event-stream"},
       {"Authorization", "Bearer sesame"}})));
  auto got = client->Read();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200) << got->body;
  EXPECT_TRUE((*e)->Close(base::Context::Background()));
}

TEST(EndpointGuard, DecidesOnTheHeadBeforeTheBody) {
  auto e =
      Endpoint::ServeHTTP(base::Context::Background(), "127.0.0.1:0", "sesame", {}, TestServer());
  ASSERT_TRUE(e) << e.error().Message();
  const std::string host = (*e)->Address();
  const std::uint16_t port =
      static_cast<std::uint16_t>(std::stoi(host.substr(host.rfind(':') + 1)));
  EXPECT_EQ((*e)->URL(), "http://" + host + "/mcp");
  // An initialize needs no session, so every case below can send the same body and only the guard
  // decides the status.
  const std::string init =
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})";
  const http::Headers base = {{"Content-Type", "application/json"},
                              {"Accept", "application/json, text/event-stream"}};
  // Differs from an accepted request in the named respect. The wrong tokens miss by the last
  // letter or by one added, so neither a prefix nor a near match passes; without a token even an
  // unknown path is 401, because the token is judged before the path.
  struct Case {
    std::string name;
    http::Headers fields;
    std::string path = "/mcp";
    int status;
  } cases[] = {
      {.name = "the token", .fields = {{"Authorization", "Bearer sesame"}}, .status = 200},
      {.name = "no token", .fields = {}, .status = 401},
      {.name = "a wrong token", .fields = {{"Authorization", "Bearer sesamf"}}, .status = 401},
      {.name = "a longer token", .fields = {{"Authorization", "Bearer sesame2"}}, .status = 401},
      {.name = "another path",
       .fields = {{"Authorization", "Bearer sesame"}},
       .path = "/other",
       .status = 404},
      {.name = "another path, no token", .fields = {}, .path = "/other", .status = 401},
      {.name = "a foreign origin",
       .fields = {{"Authorization", "Bearer sesame"}, {"Origin", "https://example.com"}},
       .status = 403},
      {.name = "its own origin",
       .fields = {{"Authorization", "Bearer sesame"}, {"Origin", "http://" + host}},
       .status = 200},
  };
  for (const auto& c : cases) {
    // A new connection for each case, so that a refusal cannot affect the next one.
    auto client = http::TestClient::Dial(port);
    ASSERT_TRUE(client);
    http::Headers fields = base;
    fields.insert(fields.end(), c.fields.begin(), c.fields.end());
    ASSERT_TRUE(client->Send(PostTo(host, c.path, init, fields)));
    auto got = client->Read();
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->status, c.status) << c.name << ": " << got->body;
    if (c.status == 401) {
      EXPECT_EQ(got->Header("WWW-Authenticate"), "Bearer realm=\"tarvo\"") << c.name;
      EXPECT_EQ(got->body, "this vault is not open to you") << c.name;
    }
  }
  // A name made to point at this machine is not the address listened on.
  auto client = http::TestClient::Dial(port);
  ASSERT_TRUE(client);
  // The port and the token are right and only the name differs, so the 403 can come from nothing
  // but the Host check.
  ASSERT_TRUE(client->Send("POST /mcp HTTP/1.1\r\nHost: rebound.example:" + std::to_string(port) +
                           "\r\nAuthorization: Bearer sesame\r\nContent-Length: 0\r\n\r\n"));
  auto got = client->Read();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 403);

  EXPECT_TRUE((*e)->Close(base::Context::Background()));
  // Close has returned, so nothing may listen on the port any more and dialling must fail.
  EXPECT_FALSE(http::TestClient::Dial(port, std::chrono::milliseconds(200)));
}

TEST(EndpointGuard, AnEmptyTokenAndAnAddressInUseAreRefused) {
  auto none = Endpoint::ServeHTTP(base::Context::Background(), "127.0.0.1:0", "", {}, TestServer());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "a server an agent can reach needs a token to present");
  auto first =
      Endpoint::ServeHTTP(base::Context::Background(), "127.0.0.1:0", "t", {}, TestServer());
  ASSERT_TRUE(first);
  // The first endpoint is still alive and its Address() carries the port it took, so listening
  // there again must conflict.
  auto second =
      Endpoint::ServeHTTP(base::Context::Background(), (*first)->Address(), "t", {}, TestServer());
  ASSERT_FALSE(second);
  // Only the beginning is compared, as the reason that follows comes from the system and varies
  // with the platform.
  EXPECT_THAT(second.error().Message(),
              ::testing::StartsWith("listen on " + (*first)->Address() + ": "));
}

TEST(EndpointGuard, TheServingContextEndingClosesTheEndpoint) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto e = Endpoint::ServeHTTP(ctx, "127.0.0.1:0", "t", {}, TestServer());
  ASSERT_TRUE(e);
  const std::string addr = (*e)->Address();
  // `e` stays alive until the test ends, so it is the context, not the destructor, that has to
  // free the address.
  cancel();
  // Once closed the address is free to listen on again.
  bool freed = false;
  // The closing happens on another thread, so the test polls, with 200 tries 10 ms apart, about
  // two seconds of waiting.
  for (int i = 0; i < 200 && !freed; ++i) {
    // Scoped to the loop body: an attempt that succeeds gives the address back at the end of its
    // round.
    auto again = Endpoint::ServeHTTP(base::Context::Background(), addr, "t", {}, TestServer());
    freed = static_cast<bool>(again);
    if (!freed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(freed);
}

}  // namespace
}  // namespace tarvo::adapter::mcp
