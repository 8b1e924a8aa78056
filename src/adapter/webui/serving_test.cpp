#include "adapter/webui/serving.hpp"

#include <gtest/gtest.h>
#include <strings.h>

#include <chrono>
#include <map>
#include <stdexcept>
#include <string>

#include "adapter/pages/pages.hpp"
#include "adapter/webui/connect/service.hpp"
#include "base/http/recorder.hpp"
#include "tarvo/v1/vaults.pb.h"

namespace tarvo::adapter::webui {
namespace {

namespace http = base::http;
using namespace std::chrono;

// The default body "{}" is an empty message in JSON, which a unary method can parse when the test
// does not care about its fields.
http::Request Post(std::string path, std::string body = "{}") {
  http::Request r;
  r.method = "POST";
  r.path = std::move(path);
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

http::Request Get(std::string path) {
  http::Request r;
  r.method = "GET";
  r.path = std::move(path);
  return r;
}

// Runs the handler to its end before returning, so the recorder holds the complete answer.
http::Recorder Serve(const http::Handler& h, const http::Request& r) {
  http::Recorder w;
  h(r, w);
  return w;
}

// Each route answers with its own name, so a test sees where a request went.
http::Handler Named(std::string name) {
  // The name is captured by value because the handler outlives this call's parameter.
  return [name](const http::Request&, http::ResponseWriter& w) {
    w.Start(200, {{"Content-Type", "text/plain"}});
    w.Write(name);
    w.Finish();
  };
}

Routes AllNamed() {
  return Routes{.VaultsService = Named("vaults"),
                .VaultService = Named("vault"),
                .AgentService = Named("agent"),
                .ThemeService = Named("theme"),
                .Asset = Named("asset"),
                .Window = Named("window"),
                .Pages = Named("pages")};
}

// Covers the borders of each rule: prefixes match only from the start of the path and with their
// closing slash, while the start page paths match only in full. So "/assets/" is an asset but
// "/assets" is a page file, and "/index.htm" is not the start page.
TEST(ServingTest, RoutesEachPathToItsHandler) {
  auto serving = Serving(AllNamed());
  struct Case {
    std::string path;
    std::string to;
  } cases[] = {
      {"/tarvo.v1.VaultsService/List", "vaults"},
      {"/tarvo.v1.VaultService/Read", "vault"},
      {"/tarvo.v1.VaultService/", "vault"},
      {"/tarvo.v1.AgentService/Ask", "agent"},
      {"/tarvo.v1.ThemeService/Themes", "theme"},
      {"/assets/doc/1.jpg", "asset"},
      {"/assets/", "asset"},
      {"", "window"},
      {"/", "window"},
      {"/index.html", "window"},
      {"/index.htm", "pages"},
      {"/built/app.js", "pages"},
      {"/assets", "pages"},
      {"/tarvo.v1.VaultService", "pages"},  // no slash after the service: not the service
      {"/tarvo.v1.OtherService/X", "pages"},
      {"/x/tarvo.v1.VaultService/Read", "pages"},
  };
  // The requests are POSTs even for pages and assets, since routing looks at the path alone.
  for (const auto& c : cases) {
    auto w = Serve(serving, Post(c.path));
    EXPECT_EQ(w.body, c.to) << c.path;
    EXPECT_EQ(w.Header("Content-Security-Policy"), kContentSecurityPolicy) << c.path;
  }
}

TEST(ServingTest, ListOfVaultsReachesTheVaultsServiceNotTheVaultService) {
  auto vaults = connect::Service::Make("tarvo.v1.VaultsService");
  ASSERT_TRUE(vaults);
  ASSERT_TRUE((vaults->Unary<v1::VaultsServiceListRequest, v1::VaultsServiceListResponse>(
      "List", [](const connect::Call&, const v1::VaultsServiceListRequest&) {
        v1::VaultsServiceListResponse out;
        out.set_showing("from the vaults service");
        return base::Result<v1::VaultsServiceListResponse>(out);
      })));
  Routes routes;
  routes.VaultsService = vaults->Handler();
  routes.VaultService = Named("vault");
  auto w = Serve(Serving(std::move(routes)), Post("/tarvo.v1.VaultsService/List"));
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, R"({"showing":"from the vaults service"})");
}

// With no routes given, the service handlers still tell a known method (501) from an unknown one
// (404).
TEST(ServingTest, MissingServicesAnswerUnimplementedForTheirMethods) {
  auto serving = Serving(Routes{});
  struct Case {
    std::string path;
    int status;
    std::string code;
  } cases[] = {
      {"/tarvo.v1.VaultService/State", 501, "unimplemented"},
      {"/tarvo.v1.VaultsService/List", 501, "unimplemented"},
      {"/tarvo.v1.ThemeService/Themes", 501, "unimplemented"},
      {"/tarvo.v1.AgentService/Finish", 501, "unimplemented"},
      {"/tarvo.v1.VaultService/NoSuchMethod", 404, "not_found"},
  };
  for (const auto& c : cases) {
    auto w = Serve(serving, Post(c.path));
    EXPECT_EQ(w.status, c.status) << c.path;
    // The code is looked for in the body because a 404 from the page files would have the same
    // status but no Connect error; finding "not_found" shows that the service itself answered.
    EXPECT_NE(w.body.find(R"("code":")" + c.code + '"'), std::string::npos)
        << c.path << ": " << w.body;
    EXPECT_EQ(w.Header("Content-Security-Policy"), kContentSecurityPolicy) << c.path;
  }
  // A server stream says so in its end-of-stream message.
  auto req = Post("/tarvo.v1.VaultService/Tasks", std::string("\0\0\0\0\x02{}", 7));
  // The streaming content type goes with the enveloped body above: one flag byte, four bytes of
  // big-endian length (2), then the two bytes "{}", which makes 7. The length is passed explicitly
  // because the string would otherwise end at its first zero byte.
  req.headers = {{"Content-Type", "application/connect+json"}};
  auto w = Serve(serving, req);
  // A Connect stream has sent its status before its outcome is known, so even a failure arrives
  // with 200 and the error in the body.
  EXPECT_EQ(w.status, 200);
  EXPECT_NE(w.body.find(R"("code":"unimplemented")"), std::string::npos) << w.body;
}

// Only `Pages` is given, so the start page has to come through the fallback from `Window` to the
// page files.
TEST(ServingTest, StartPageIsTheBuiltIndexUntilOneIsGiven) {
  const std::string index = "<!doctype html><title>tarvo</title>";
  // A fixed time keeps the tree the same on each run.
  auto tree = pages::Tree::Of({{"index.html", index}, {"built/app.js", "let a = 1;"}},
                              sys_seconds{seconds{1'700'000'000}});
  auto serving = Serving(Routes{.Pages = pages::Pages(tree)});
  for (std::string path : {"/", "/index.html"}) {
    auto w = Serve(serving, Get(path));
    EXPECT_EQ(w.status, 200) << path;
    EXPECT_EQ(w.body, index) << path;
    EXPECT_EQ(w.Header("Content-Type"), "text/html; charset=utf-8") << path;
    EXPECT_EQ(w.Header("Content-Security-Policy"), kContentSecurityPolicy) << path;
  }
  auto script = Serve(serving, Get("/built/app.js"));
  EXPECT_EQ(script.body, "let a = 1;");
  auto missing = Serve(serving, Get("/built/none.js"));
  // The 404 comes from the page files here, not from Serving, and must carry the policy all the
  // same.
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.Header("Content-Security-Policy"), kContentSecurityPolicy);
  // No asset handler yet: 404, with the policy.
  auto asset = Serve(serving, Get("/assets/doc.pdf"));
  EXPECT_EQ(asset.status, 404);
  EXPECT_EQ(asset.Header("Content-Security-Policy"), kContentSecurityPolicy);
}

// Each handler treats the writer differently: it sets a rival policy, skips the start, does
// nothing or throws. The first three keep a 200, the last two become the 500 that Serving sends
// itself.
TEST(ServingTest, PolicyOnEveryAnswerWhateverTheHandlerDid) {
  struct Case {
    std::string name;
    http::Handler handler;
    int status;
  } cases[] = {
      {"sets its own policy",
       [](const http::Request&, http::ResponseWriter& w) {
         // Lower case on purpose, to show that the replacement ignores the case of the name.
         w.Start(200, {{"content-security-policy", "default-src *"}});
         w.Finish();
       },
       200},
      {"writes without starting",
       [](const http::Request&, http::ResponseWriter& w) { w.Write("x"); }, 200},
      {"finishes without starting",
       [](const http::Request&, http::ResponseWriter& w) { w.Finish(); }, 200},
      {"never answers", [](const http::Request&, http::ResponseWriter&) {}, 500},
      {"throws", [](const http::Request&, http::ResponseWriter&) { throw std::runtime_error("x"); },
       500},
  };
  for (auto& c : cases) {
    auto w = Serve(Serving(Routes{.Pages = c.handler}), Get("/page"));
    EXPECT_EQ(w.status, c.status) << c.name;
    int policies = 0;
    // Walks the raw header list instead of asking for one value, so that a duplicate under another
    // spelling would be counted.
    for (const auto& [name, value] : w.headers)
      if (strcasecmp(name.c_str(), "Content-Security-Policy") == 0) {
        ++policies;
        EXPECT_EQ(value, kContentSecurityPolicy) << c.name;
      }
    EXPECT_EQ(policies, 1) << c.name;
  }
}

}  // namespace
}  // namespace tarvo::adapter::webui
