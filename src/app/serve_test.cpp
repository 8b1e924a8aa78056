#include "app/serve.hpp"

#include <gtest/gtest.h>

#include <set>

#include "app/command_line.hpp"
#include "base/http/recorder.hpp"

namespace tarvo::app {
namespace {

namespace http = base::http;

constexpr std::string_view kSecret = "c2VjcmV0LXNlY3JldC1zZWNyZXQtc2VjcmV0LXNlY3I";

http::Handler Page() {
  return [](const http::Request&, http::ResponseWriter& w) {
    w.Start(200, {{"Content-Type", "text/html"}});
    w.Write("the page");
    w.Finish();
  };
}

http::Recorder Ask(const http::Handler& h, std::string path, std::string query,
                   http::Headers headers) {
  http::Request r;
  r.method = "GET";
  r.path = std::move(path);
  r.query = std::move(query);
  r.headers = std::move(headers);
  http::Recorder w;
  h(r, w);
  return w;
}

TEST(BrowserGuardTest, LetsInOnlyTheHolderOfTheSecretAtTheServedAddress) {
  auto h = Guarded(Page(), Pass{.secret = std::string(kSecret),
                                .cookie = "tarvo-7718",
                                .hosts = {"127.0.0.1", "localhost"},
                                .port = 7718});
  const std::string good = "tarvo-7718=" + std::string(kSecret);
  struct Case {
    const char* name;
    std::string path, query;
    http::Headers headers;
    int status;
  } cases[] = {
      {"cookie", "/", "", {{"Host", "127.0.0.1:7718"}, {"Cookie", good}}, 200},
      {"cookie among others",
       "/built/app.js",
       "",
       {{"Host", "localhost:7718"}, {"Cookie", "a=1; " + good + "; b=2"}},
       200},
      {"host in capitals", "/", "", {{"Host", "LOCALHOST:7718"}, {"Cookie", good}}, 200},
      {"no cookie", "/", "", {{"Host", "127.0.0.1:7718"}}, 403},
      {"wrong cookie",
       "/",
       "",
       {{"Host", "127.0.0.1:7718"}, {"Cookie", "tarvo-7718=" + std::string(42, 'A')}},
       403},
      {"secret one letter short",
       "/",
       "",
       {{"Host", "127.0.0.1:7718"}, {"Cookie", good.substr(0, good.size() - 1)}},
       403},
      {"cookie of another port",
       "/",
       "",
       {{"Host", "127.0.0.1:7718"}, {"Cookie", "tarvo-7719=" + std::string(kSecret)}},
       403},
      {"rebound name", "/", "", {{"Host", "evil.example:7718"}, {"Cookie", good}}, 403},
      {"other port", "/", "", {{"Host", "127.0.0.1:8080"}, {"Cookie", good}}, 403},
      {"no host", "/", "", {{"Cookie", good}}, 403},
      {"wrong secret", "/", "secret=nope", {{"Host", "127.0.0.1:7718"}}, 403},
      {"secret on another path with no cookie",
       "/x",
       "secret=" + std::string(kSecret),
       {{"Host", "127.0.0.1:7718"}},
       403},
      {"right secret, wrong host",
       "/",
       "secret=" + std::string(kSecret),
       {{"Host", "evil.example:7718"}},
       403},
  };
  for (const auto& c : cases) {
    auto w = Ask(h, c.path, c.query, c.headers);
    EXPECT_EQ(w.status, c.status) << c.name;
    EXPECT_EQ(w.body == "the page", c.status == 200) << c.name;
  }
}

TEST(BrowserGuardTest, SecretTradesForAStrictHttpOnlyCookie) {
  auto h = Guarded(Page(), Pass{.secret = std::string(kSecret),
                                .cookie = "tarvo-7718",
                                .hosts = {"127.0.0.1"},
                                .port = 7718});
  auto w = Ask(h, "/", "secret=" + std::string(kSecret), {{"Host", "127.0.0.1:7718"}});
  EXPECT_EQ(w.status, 303);
  EXPECT_EQ(w.Header("Location"), "/");
  EXPECT_EQ(w.Header("Set-Cookie"),
            "tarvo-7718=" + std::string(kSecret) + "; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(w.body, "");
}

TEST(BrowserGuardTest, EveryInterfaceAllowsAnyNameButStillWantsTheCookie) {
  auto h = Guarded(Page(), Pass{.secret = std::string(kSecret), .cookie = "c", .port = 80});
  EXPECT_EQ(Ask(h, "/", "", {{"Host", "desk.lan"}, {"Cookie", "c=" + std::string(kSecret)}}).status,
            200);
  EXPECT_EQ(Ask(h, "/", "", {{"Host", "desk.lan"}}).status, 403);
  EXPECT_EQ(Ask(h, "/", "", {{"Host", "[::1]:80"}, {"Cookie", "c=" + std::string(kSecret)}}).status,
            200);
}

TEST(BrowserModeTest, LoopbackHosts) {
  struct Case {
    std::string host;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},        {"127.1.2.3", true}, {"localhost", true},
      {"LocalHost", true},        {"::1", true},       {"[::1]", true},
      {"::ffff:127.0.0.1", true}, {"0.0.0.0", false},  {"", false},
      {"192.168.1.4", false},     {"::", false},       {"localhost.evil.example", false},
      {"128.0.0.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Loopback(c.host), c.loopback) << c.host;
}

TEST(BrowserModeTest, SecretsAreFreshBase64Url) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    auto s = NewSecret();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->size(), 43u);  // 32 bytes, unpadded
    EXPECT_EQ(
        s->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos);
    seen.insert(*s);
  }
  EXPECT_EQ(seen.size(), 8u);
}

TEST(BrowserModeTest, ListensAndSaysWhereToOpen) {
  auto b = Browser::Listen("127.0.0.1:0", Page(), nullptr);
  ASSERT_TRUE(b) << b.error().Message();
  auto address = (*b)->Address();
  EXPECT_TRUE(address.starts_with("127.0.0.1:")) << address;
  EXPECT_NE(address, "127.0.0.1:0");
  EXPECT_TRUE((*b)->Open().starts_with("http://" + address + "/?secret=")) << (*b)->Open();
  (*b)->Shutdown();

  auto bad = Browser::Listen("no port here", Page(), nullptr);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().starts_with("serve no port here: ")) << bad.error().Message();
}

TEST(BrowserModeTest, CommandLineTakesTheAddress) {
  std::vector<std::string> args{"-serve", "127.0.0.1:7718"};
  auto p = Parse(args);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Serve, "127.0.0.1:7718");
  EXPECT_EQ(Parse(std::vector<std::string>{})->Serve, "");
  EXPECT_NE(Usage().find("  -serve string\n    \tserve the interface to a browser at this address "
                         "instead of opening a window\n"),
            std::string::npos);
}

}  // namespace
}  // namespace tarvo::app
