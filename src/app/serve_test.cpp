/*
 * Tests browser mode from the inside out. The Door tests hand request heads straight to `Screen`,
 * `Refusal` and `Dressed` without a network, and the later ones start a real `Browser` on a free
 * port and speak raw HTTP to it. Most begin with a trade, since a session can be had in no other
 * way, and each trade changes the secret the next one needs. A handler that counts its calls shows
 * which requests got past the door.
 */
#include "app/serve.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "app/command_line.hpp"
#include "base/http/recorder.hpp"
#include "base/http/test_client.hpp"

namespace tarvo::app {
namespace {

namespace http = base::http;

// 43 letters, as long as the secrets NewSecret makes. A door that starts with it accepts it for
// one trade.
constexpr std::string_view kSecret = "c2HnmnD0DLXtG5HojN8iFCViWDUjy0VnamY0XMJtU8N";

// Makes a request without a body, which is enough because the door decides on the head.
http::Request Head(std::string method, std::string path, http::Headers headers) {
  http::Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.headers = std::move(headers);
  return r;
}

// Trades `secret` at `door`; the session it gave, or empty.
std::string Trade(Door& door, std::string_view secret, std::string host = "127.0.0.1:7718") {
  auto a = door.Screen(
      Head("POST", "/session", {{"Host", host}, {std::string(kSecretField), std::string(secret)}}));
  // Any refusal comes back as an empty session, so a test can check a failed trade by comparing
  // with "".
  if (!a.reply || a.reply->status != 200) return {};
  return nlohmann::json::parse(a.reply->body).value("session", "");
}

TEST(DoorTest, DecidesOnTheHeadWhoComesIn) {
  Door door({"127.0.0.1", "localhost"}, 7718, std::string(kSecret));
  // Traded before the cases run, so they can use a live session; `kSecret` itself is spent by
  // then.
  const std::string session = Trade(door, kSecret);
  ASSERT_EQ(session.size(), 43u);
  using Field = std::pair<std::string, std::string>;
  const Field good_host{"Host", "127.0.0.1:7718"};
  const Field pass{std::string(kSessionField), session};
  // Each case differs from an accepted request in about one thing, so a wrong status points at the
  // check that failed. The cases share one door and none of them trades, so their order does not
  // matter.
  struct Case {
    const char* name;
    std::string method, path;
    http::Headers headers;
    int status;  // 0: let in
    bool lasting = false;
  } cases[] = {
      {"the page, by anyone at the address", "GET", "/", {good_host}, 0},
      {"its built files", "GET", "/built/app-1a2b.js", {good_host}, 0},
      {"HEAD of the page", "HEAD", "/index.html", {good_host}, 0},
      {"host in capitals", "GET", "/", {{"Host", "LOCALHOST:7718"}}, 0},
      {"a call with the session",
       "POST",
       "/tarvo.v1.VaultService/Read",
       {good_host, pass, {"Content-Type", "application/json"}},
       0},
      {"a stream with the session lasts",
       "POST",
       "/tarvo.v1.VaultService/Changes",
       {good_host, pass, {"Content-Type", "application/connect+json"}},
       0,
       true},
      {"a document asset with the session", "GET", "/assets/doc", {good_host, pass}, 0},
      {"a call without a session",
       "POST",
       "/tarvo.v1.VaultService/Read",
       {good_host, {"Content-Type", "application/json"}},
       401},
      {"a made-up session",
       "POST",
       "/tarvo.v1.VaultService/Read",
       {good_host, {std::string(kSessionField), std::string(43, 'A')}},
       401},
      {"the secret is no session",
       "POST",
       "/tarvo.v1.VaultService/Read",
       {good_host, {std::string(kSessionField), std::string(kSecret)}},
       401},
      {"a cookie is no session",
       "POST",
       "/tarvo.v1.VaultService/Read",
       {good_host, {"Cookie", "tarvo-7718=" + session}},
       401},
      {"an asset without a session", "GET", "/assets/doc", {good_host}, 401},
      {"a post to a page path", "POST", "/", {good_host}, 401},
      {"an unknown path", "GET", "/secret.txt", {good_host}, 401},
      {"a rebound name", "GET", "/", {{"Host", "evil.example:7718"}}, 403},
      {"a rebound name with the session",
       "POST",
       "/tarvo.v1.VaultService/Read",
       {{"Host", "evil.example:7718"}, pass},
       403},
      {"another port", "GET", "/", {{"Host", "127.0.0.1:8080"}}, 403},
      {"no host", "GET", "/", {}, 403},
      {"a malformed host", "GET", "/", {{"Host", "[::1:7718"}}, 403},
      {"the page, from its own origin",
       "GET",
       "/",
       {good_host, {"Origin", "http://localhost:7718"}},
       0},
      {"the page, from another site",
       "GET",
       "/built/app-1a2b.js",
       {good_host, {"Origin", "http://evil.example"}},
       403},
      {"a call with the session, from another site",
       "POST",
       "/tarvo.v1.VaultService/Read",
       {good_host, pass, {"Origin", "null"}},
       403},
  };
  for (const auto& c : cases) {
    auto a = door.Screen(Head(c.method, c.path, c.headers));
    // A request let in has no reply, which is counted as 0 to match the table.
    EXPECT_EQ(a.reply ? a.reply->status : 0, c.status) << c.name;
    EXPECT_EQ(a.lasting, c.lasting) << c.name;
  }
}

TEST(DoorTest, ASecretIsGoodForOneTradeAndTheNextIsToldOfAFreshOne) {
  std::vector<std::string> told;
  // The callback runs inside `Screen`, on this thread, so `told` can be read right after each
  // trade.
  Door door({"127.0.0.1"}, 7718, std::string(kSecret),
            [&](const std::string& s) { told.push_back(s); });
  // Neither a wrong secret nor a wrong host may use the secret up: the trade with `kSecret`
  // further down still has to work.
  EXPECT_EQ(Trade(door, "nope"), "");
  EXPECT_EQ(Trade(door, kSecret, "evil.example:7718"), "");
  EXPECT_TRUE(told.empty());

  const std::string first = Trade(door, kSecret);
  ASSERT_FALSE(first.empty());
  ASSERT_EQ(told.size(), 1u);
  // The callback gets the replacement, not the secret just spent, and it is the same one Secret()
  // now returns.
  EXPECT_NE(told[0], kSecret);
  EXPECT_EQ(door.Secret(), told[0]);
  // The printed secret, from the history or a second tab, is worth nothing now.
  auto again = door.Screen(
      Head("POST", "/session",
           {{"Host", "127.0.0.1:7718"}, {std::string(kSecretField), std::string(kSecret)}}));
  ASSERT_TRUE(again.reply);
  EXPECT_EQ(again.reply->status, 403);
  EXPECT_NE(again.reply->body.find("open the newest address tarvo printed"), std::string::npos);
  // A GET of the trade (a link, a prefetch) trades nothing.
  auto get = door.Screen(
      Head("GET", "/session", {{"Host", "127.0.0.1:7718"}, {std::string(kSecretField), told[0]}}));
  // This request carried the right secret and still got 405. That it spent nothing is shown by the
  // next trade, which uses the same `told[0]`.
  EXPECT_EQ(get.reply->status, 405);

  const std::string second = Trade(door, told[0]);
  ASSERT_FALSE(second.empty());
  EXPECT_NE(second, first);
  // A second trade adds a session and leaves the first one valid, so two pages can be open side by
  // side.
  for (const auto& s : {first, second}) {
    auto a = door.Screen(Head("POST", "/tarvo.v1.VaultService/Read",
                              {{"Host", "127.0.0.1:7718"}, {std::string(kSessionField), s}}));
    EXPECT_FALSE(a.reply) << "session " << s;
  }
  // Sessions are kept up to a bound: the oldest goes first.
  for (std::size_t i = 0; i < Door::kMaxSessions; ++i) ASSERT_NE(Trade(door, door.Secret()), "");
  // Two sessions were held before the loop and it adds 64, making 66 for 64 places. The two oldest
  // are dropped, `first` among them.
  auto old = door.Screen(Head("POST", "/tarvo.v1.VaultService/Read",
                              {{"Host", "127.0.0.1:7718"}, {std::string(kSessionField), first}}));
  ASSERT_TRUE(old.reply);
  EXPECT_EQ(old.reply->status, 401);
}

TEST(DoorTest, RefusalsSpeakConnectToCallsAndCarryTheGuardFields) {
  // `status` is what the server refuses with, `http_status` what the caller sees. The stream's
  // body is an envelope: a flag byte of 2, then the length in four bytes, highest first, here 59
  // for the JSON that follows. The string is built with an explicit size of 4 because its zero
  // bytes would otherwise end it.
  struct Case {
    const char* name;
    int status;
    std::string path, type;
    int http_status;
    std::string content_type, body;
  } cases[] = {
      {"unary call, body too large", 413, "/tarvo.v1.VaultService/Write", "application/json", 429,
       "application/json", R"({"code":"resource_exhausted","message":"too big"})"},
      {"unary call, no session", 401, "/tarvo.v1.VaultService/Read", "application/proto", 401,
       "application/json", R"({"code":"unauthenticated","message":"too big"})"},
      {"unary call, too slow", 408, "/tarvo.v1.VaultsService/List", "application/json", 504,
       "application/json", R"({"code":"deadline_exceeded","message":"too big"})"},
      {"stream", 429, "/tarvo.v1.VaultService/Changes", "application/connect+json", 200,
       "application/connect+json",
       std::string("\x02\0\0\0", 4) + static_cast<char>(59) +
           R"({"error":{"code":"resource_exhausted","message":"too big"}})"},
      {"a page", 403, "/", "", 403, "text/plain; charset=utf-8", "403 Forbidden: too big\n"},
  };
  for (const auto& c : cases) {
    auto head = Head("POST", c.path, {{"Content-Type", c.type}});
    // The message is the same for all cases, so the bodies differ only by code and shape.
    auto r = Refusal(c.status, "too big", &head);
    EXPECT_EQ(r.status, c.http_status) << c.name;
    EXPECT_EQ(http::HeaderValue(r.headers, "Content-Type"), c.content_type) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
    EXPECT_EQ(http::HeaderValue(r.headers, "X-Content-Type-Options"), "nosniff") << c.name;
    EXPECT_EQ(http::HeaderValue(r.headers, "Cache-Control"), "no-store") << c.name;
    // Only the beginning is compared, so the policy can change in its details without breaking
    // this test.
    EXPECT_TRUE(http::HeaderValue(r.headers, "Content-Security-Policy").starts_with("default-src"))
        << c.name;
  }
  // Without a head (a header too large to read) there is nothing to tell a call by.
  EXPECT_EQ(Refusal(431, "header too large", nullptr).status, 431);
}

TEST(DoorTest, AnswersAreDressedWhereTheHandlerLeftFieldsOut) {
  auto h = Dressed([](const http::Request& r, http::ResponseWriter& w) {
    http::Headers fields = {{"Content-Type", "text/javascript"}};
    // Only the built file brings its own Cache-Control. It must be kept, while the other path must
    // get the default.
    if (r.path == "/built/app.js") fields.emplace_back("Cache-Control", "max-age=1, immutable");
    w.Start(200, fields);
    w.Finish();
  });
  for (std::string path : {"/built/app.js", "/tarvo.v1.VaultService/Read"}) {
    http::Recorder w;
    h(Head("GET", path, {}), w);
    EXPECT_EQ(w.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(w.Header("Cache-Control"),
              path == "/built/app.js" ? "max-age=1, immutable" : "no-store");
    EXPECT_FALSE(w.Header("Content-Security-Policy").empty());
  }
}

TEST(BrowserModeTest, LoopbackAndWildcardHosts) {
  struct Case {
    std::string host;
    bool loopback, wildcard;
  } cases[] = {
      {"127.0.0.1", true, false},
      {"127.1.2.3", true, false},
      {"localhost", true, false},
      {"LocalHost", true, false},
      {"::1", true, false},
      {"[::1]", true, false},
      {"::ffff:127.0.0.1", true, false},
      {"0.0.0.0", false, true},
      {"", false, true},
      {"::", false, true},
      {"[::]", false, true},
      {"192.168.1.4", false, false},
      {"localhost.evil.example", false, false},
      {"128.0.0.1", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Loopback(c.host), c.loopback) << c.host;
    EXPECT_EQ(Wildcard(c.host), c.wildcard) << c.host;
  }
  auto own = OwnAddresses();
  // Holds on a machine whose loopback interface is up.
  EXPECT_NE(std::find(own.begin(), own.end(), "127.0.0.1"), own.end());
}

TEST(BrowserModeTest, SecretsAreFreshBase64Url) {
  // A set keeps equal strings once, so eight entries at the end mean that no secret was repeated.
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    auto s = NewSecret();
    ASSERT_TRUE(s);
    // 32 bytes are 256 bits, and at 6 bits a letter that takes 42 full letters and one more for
    // the last 4 bits.
    EXPECT_EQ(s->size(), 43u);  // 32 bytes, unpadded
    EXPECT_EQ(
        s->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos);
    seen.insert(*s);
  }
  EXPECT_EQ(seen.size(), 8u);
}

// Answers every request let in with the size of the body it got.
http::Handler Sizes(std::atomic<int>& calls) {
  // Holds the counter by reference, so the counter must outlive the server. It is atomic because
  // the server may call the handler from threads of its own.
  return [&calls](const http::Request& r, http::ResponseWriter& w) {
    ++calls;
    std::string body = std::to_string(r.body.size());
    w.Start(200, {{"Content-Type", "text/plain"}, {"Content-Length", std::to_string(body.size())}});
    w.Write(body);
    w.Finish();
  };
}

// A request with `host` as its only Host field.
std::string Raw(std::string_view method, std::string_view path, std::string_view host,
                const http::Headers& fields, std::string_view body = "") {
  std::string out = fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\n", method, path, host);
  for (const auto& [k, v] : fields) out += fmt::format("{}: {}\r\n", k, v);
  // Content-Length is sent even when it is 0, so the server knows where the request ends.
  return out + fmt::format("Content-Length: {}\r\n\r\n", body.size()) + std::string(body);
}

std::string Printed(std::FILE* f) {
  // Reads from the start each time, so the result is everything printed so far. Reading on to the
  // end of the file leaves the position where the next print appends, and lets the stream go back
  // to writing.
  std::rewind(f);
  std::string out;
  // A line longer than the buffer arrives in pieces, which the loop joins again.
  char buf[512];
  while (std::fgets(buf, sizeof buf, f)) out += buf;
  return out;
}

TEST(BrowserModeTest, OverRealSocketsTheDoorNeverReadsARefusedBody) {
  // Declared before the browser, so it is still there while the server can call the handler.
  std::atomic<int> calls{0};
  std::FILE* out = std::tmpfile();
  // Port 0 takes a free port, which is then read back from Address(). The null stream means no
  // warnings are written.
  auto b = Browser::Listen("127.0.0.1:0", Sizes(calls), out, nullptr);
  ASSERT_TRUE(b) << b.error().Message();
  auto address = (*b)->Address();
  auto port = http::SplitHostPort(address)->second;
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const std::string first = (*b)->Open();
  EXPECT_EQ(Printed(out), "open " + first + " in a browser\n");
  ASSERT_TRUE(first.starts_with("http://" + address + "/#secret=")) << first;
  // The address has no other "=", so everything after the first one is the secret.
  const std::string secret = first.substr(first.find("=") + 1);

  // Each call dials a new connection, so no answer depends on what an earlier one left behind.
  auto ask = [&](std::string bytes) {
    auto c = http::TestClient::Dial(port);
    EXPECT_TRUE(c);
    EXPECT_TRUE(c->Send(bytes));
    return c->Read().value_or(http::TestResponse{});
  };
  // A call without a session, its body never ending: refused on its head alone.
  auto refused = ask(fmt::format(
      "POST /tarvo.v1.VaultService/Write HTTP/1.1\r\nHost: {}\r\nContent-Type: application/json"
      "\r\nTransfer-Encoding: chunked\r\n\r\n400\r\n{}\r\n",
      host, std::string(1024, ' ')));
  // The request announced one chunk of 400 in hexadecimal, which is 1024 bytes, and sent no
  // closing chunk. A server that waited for the whole body would not have answered.
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(
      refused.body,
      R"({"code":"unauthenticated","message":"open the address tarvo printed to use this vault"})");

  auto traded = ask(Raw("POST", "/session", host, {{std::string(kSecretField), secret}}));
  ASSERT_EQ(traded.status, 200) << traded.body;
  EXPECT_EQ(traded.Header("Cache-Control"), "no-store");
  const std::string session = nlohmann::json::parse(traded.body).value("session", "");
  // The trade replaced the secret, so the address to open has changed, and the new one must have
  // been printed on a line of its own.
  EXPECT_NE((*b)->Open(), first);
  EXPECT_EQ(Printed(out),
            "open " + first + " in a browser\nopen " + (*b)->Open() + " in a browser\n");

  // With the session, a body up to the limit passes; one over it is refused in Connect's words.
  const http::Headers call = {{std::string(kSessionField), session},
                              {"Content-Type", "application/json"}};
  // 1 MiB, one byte more, and 6 MiB: all below the limit, and the handler must report each size in
  // full.
  for (std::size_t n : {std::size_t{1} << 20, (std::size_t{1} << 20) + 1, std::size_t{6} << 20}) {
    auto r = ask(Raw("POST", "/tarvo.v1.VaultService/Write", host, call, std::string(n, 'x')));
    EXPECT_EQ(r.status, 200) << n;
    EXPECT_EQ(r.body, std::to_string(n));
  }
  auto c = http::TestClient::Dial(port);
  ASSERT_TRUE(c);
  // Announces 16 MiB and one byte, 16777217, but sends none of it, so the refusal can only come
  // from the declared length.
  auto over = fmt::format(
      "POST /tarvo.v1.VaultService/Write HTTP/1.1\r\nHost: {}\r\n{}: {}\r\n"
      "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n",
      host, kSessionField, session, (16 << 20) + 1);
  ASSERT_TRUE(c->Send(over));
  auto r = c->Read();
  ASSERT_TRUE(r) << r.error().Message();
  // 429 is the HTTP status of "resource_exhausted", the code for a body that is too large.
  EXPECT_EQ(r->status, 429);
  EXPECT_EQ(nlohmann::json::parse(r->body).value("code", ""), "resource_exhausted");
  // The three accepted bodies and nothing else: the call without a session, the trade and the
  // oversized call were answered before the handler.
  EXPECT_EQ(calls.load(), 3);
  (*b)->Shutdown();
  std::fclose(out);
}

TEST(BrowserModeTest, EveryInterfaceStillChecksTheHost) {
  std::atomic<int> calls{0};
  std::FILE* warnings = std::tmpfile();
  // An empty host listens on every interface. With no `out` stream the address is not printed and
  // has to be asked for with Open().
  auto b = Browser::Listen(":0", Sizes(calls), nullptr, warnings);
  ASSERT_TRUE(b) << b.error().Message();
  EXPECT_NE(Printed(warnings).find("opens this vault to the network"), std::string::npos);
  // An address meaning every interface is nothing a browser can open, so "localhost" is shown in
  // its place.
  EXPECT_TRUE((*b)->Open().starts_with("http://localhost:")) << (*b)->Open();
  auto port = http::SplitHostPort((*b)->Address())->second;
  // Each connection is dialled in the same way and only the Host field differs, so that field
  // alone decides. "desk.lan" is refused because a name other than "localhost" is not accepted,
  // whatever it may resolve to.
  for (auto [host, status] : std::vector<std::pair<std::string, int>>{{"127.0.0.1", 200},
                                                                      {"localhost", 200},
                                                                      {"[::1]", 200},
                                                                      {"evil.example", 403},
                                                                      {"desk.lan", 403}}) {
    auto c = http::TestClient::Dial(port);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->Send(fmt::format("GET / HTTP/1.1\r\nHost: {}:{}\r\n\r\n", host, port)));
    EXPECT_EQ(c->Read().value_or(http::TestResponse{}).status, status) << host;
  }
  (*b)->Shutdown();
  std::fclose(warnings);
}

TEST(BrowserModeTest, ListenRefusesABadAddress) {
  std::atomic<int> calls{0};
  // The address cannot be split into host and port, so this fails before a secret is made or a
  // port opened.
  auto bad = Browser::Listen("no port here", Sizes(calls), nullptr, nullptr);
  ASSERT_FALSE(bad);
  // The address as given stands in front of the reason, so the message tells which setting was
  // wrong.
  EXPECT_TRUE(bad.error().Message().starts_with("serve no port here: ")) << bad.error().Message();
}

TEST(BrowserModeTest, CommandLineTakesTheAddress) {
  std::vector<std::string> args{"-serve", "127.0.0.1:7718"};
  auto p = Parse(args);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Serve, "127.0.0.1:7718");
  // Leaving the flag out is no error: parsing succeeds with an empty address.
  EXPECT_EQ(Parse(std::vector<std::string>{})->Serve, "");
  EXPECT_NE(Usage().find("  -serve string\n    \tserve the interface to a browser at this address "
                         "instead of opening a window\n"),
            std::string::npos);
}

}  // namespace
}  // namespace tarvo::app
