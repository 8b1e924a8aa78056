/*
 * Runs Hub, and through Embedder::Open the whole fetching of a model, against an HTTP server on
 * loopback. FakeHub keeps repositories in a map; a test puts files there with the faults it wants
 * (a broken answer, a wrong digest, silence), then checks what came back, what lies in the cache
 * folder and which requests were recorded. The server's handler reads and changes the same maps as
 * the test does, so a mutex guards them. The fixture gives each test a new hub and an empty cache
 * folder.
 */
#include "adapter/embed/onnx/hub.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "adapter/embed/onnx/embedder.hpp"
#include "adapter/embed/onnx/test_encoders.hpp"
#include "base/files.hpp"
#include "base/http/server.hpp"

namespace tarvo::adapter::embed::onnx {
namespace {

using base::Context;
namespace fs = std::filesystem;
namespace http = base::http;

// Gives lower-case hex, two digits a byte and so 64 characters, the form in which the listing
// names a digest and HubFile carries it.
std::string Sha256(const std::string& s) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
  std::string hex;
  for (unsigned char c : d) hex += fmt::format("{:02x}", c);
  return hex;
}

// An unreadable file gives an empty string and no failure of its own; it shows only where the
// content is compared.
std::string Slurp(const std::string& path) {
  auto got = base::ReadFile(path);
  return got ? *got : std::string();
}

// How the fake hub serves one file.
struct Served {
  std::string content;
  bool lfs = true;         // listed with its SHA-256
  std::string listed_sha;  // a SHA-256 to list instead of the true one
  // Serve takes one off for each broken answer: with 1, the first download stops half way and the
  // next goes through.
  int breaks = 0;          // answers that stop half way before one goes through
  // When set, a request with a Range gets the whole file with status 200, so the client has to
  // start over.
  bool ignores_range = false;
  bool hangs = false;                 // sends nothing at all
  std::chrono::milliseconds pace{0};  // pause between 32 KiB pieces
};

// A model hub on loopback: the listing API (two entries a page) and file downloads with ranges,
// answering as the files say; it records every request.
class FakeHub {
 public:
  FakeHub() {
    http::ServerOptions options;
    options.grace = std::chrono::milliseconds(100);
    // Port 0 lets the system pick a free port, which is why Base() asks the server for its
    // address.
    auto s = http::Server::Listen(
        "127.0.0.1:0", [this](const http::Request& r, http::ResponseWriter& w) { Serve(r, w); },
        options);
    EXPECT_TRUE(s);
    server_ = std::move(*s);
  }
  std::string Base() const { return "http://" + server_->Address(); }
  // Replaces the whole entry, its count of breaks included, so a test can override a file that
  // SetUp put there.
  void Put(const std::string& repo, const std::string& path, Served f) {
    std::lock_guard lock(mu_);
    files_[repo][path] = std::move(f);
  }
  // Returns a copy made under the lock, so a test can walk it while the server goes on recording.
  std::vector<std::string> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Counts requests that contain `needle` anywhere: "/onnx/model.onnx" also matches a request for
  // "/onnx/model.onnx_data". The lock is left to Requests(), since mu_ cannot be taken twice by
  // one thread.
  int Count(const std::string& needle) {
    int n = 0;
    for (const auto& r : Requests()) n += r.find(needle) != std::string::npos;
    return n;
  }

 private:
  // Tells a listing from a download by the path's prefix. A listing is answered with mu_ held
  // throughout; a download gives the lock up before its body is sent.
  void Serve(const http::Request& r, http::ResponseWriter& w) {
    std::unique_lock lock(mu_);
    // The recorded form is what the tests search for, such as "GET
    // /org/enc/resolve/main/onnx/model.onnx Range:bytes=500-"; query and range appear only when
    // the request has them.
    requests_.push_back(
        r.method + " " + r.path + (r.query.empty() ? "" : "?" + r.query) +
        (r.Header("Range").empty() ? "" : " Range:" + std::string(r.Header("Range"))));
    static const std::string api = "/api/models/";
    if (r.path.starts_with(api)) {
      // /api/models/ORG/NAME/tree/main[/FOLDER]
      std::string rest = r.path.substr(api.size());
      // 10 is the length of "/tree/main". For "org/enc/tree/main/onnx" the match is at 7, so the
      // repository is the first 7 characters and the folder starts at 17 as "/onnx", whose slash
      // then goes.
      auto tree = rest.find("/tree/main");
      std::string repo = rest.substr(0, tree), folder = rest.substr(tree + 10);
      if (folder.starts_with("/")) folder = folder.substr(1);
      if (!files_.count(repo) || tree == std::string::npos)
        return Reply(w, 404, "Repository not found");
      nlohmann::json all = nlohmann::json::array();
      // A set, so a subfolder holding several files is listed once.
      std::set<std::string> dirs;
      for (const auto& [path, f] : files_[repo]) {
        // The path as seen from `folder`, empty for a file outside it. Listing "onnx" turns
        // "onnx/model.onnx" into "model.onnx"; listing the root leaves the slash in, and only the
        // directory "onnx" is reported.
        std::string inside = folder.empty()                   ? path
                             : path.starts_with(folder + "/") ? path.substr(folder.size() + 1)
                                                              : "";
        if (inside.empty()) continue;
        if (auto slash = inside.find('/'); slash != std::string::npos) {
          dirs.insert((folder.empty() ? "" : folder + "/") + inside.substr(0, slash));
          continue;
        }
        nlohmann::json e{
            {"type", "file"}, {"path", path}, {"size", f.content.size()}, {"oid", "abc"}};
        // Only this part carries a SHA-256. The plain "oid" above is a fixed word, so a file with
        // lfs off is listed without a digest to check against.
        if (f.lfs)
          e["lfs"] = {{"oid", f.listed_sha.empty() ? Sha256(f.content) : f.listed_sha},
                      {"size", f.content.size()},
                      {"pointerSize", 134}};
        all.push_back(e);
      }
      for (const auto& d : dirs) all.push_back({{"type", "directory"}, {"path", d}, {"size", 0}});
      // The cursor is the index of a page's first entry. The four files in "onnx" of org/enc make
      // two pages: entries 0 and 1 with a link to cursor=2, then 2 and 3 with no link, since 2 + 2
      // is not below 4.
      std::size_t from = r.query.starts_with("cursor=") ? std::stoul(r.query.substr(7)) : 0;
      nlohmann::json page = nlohmann::json::array();
      for (std::size_t i = from; i < all.size() && i < from + 2; ++i) page.push_back(all[i]);
      http::Headers h{{"Content-Type", "application/json"}};
      if (from + 2 < all.size())
        h.emplace_back("Link",
                       fmt::format("<{}{}?cursor={}>; rel=\"next\"", Base(), r.path, from + 2));
      std::string body = page.dump();
      h.emplace_back("Content-Length", std::to_string(body.size()));
      w.Start(200, h);
      w.Write(body);
      w.Finish();
      return;
    }
    // /ORG/NAME/resolve/main/PATH
    auto at = r.path.find("/resolve/main/");
    if (at == std::string::npos) return Reply(w, 404, "Not found");
    // Leaves out the leading slash, and skips the 14 characters of "/resolve/main/".
    std::string repo = r.path.substr(1, at - 1), path = r.path.substr(at + 14);
    if (!files_.count(repo) || !files_[repo].count(path)) return Reply(w, 404, "Entry not found");
    Served& f = files_[repo][path];
    std::size_t from = 0;
    // Skips the six characters of "bytes="; stoul stops at the dash, so "bytes=500-" gives 500.
    if (auto range = r.Header("Range"); !range.empty() && !f.ignores_range)
      from = std::stoul(std::string(range.substr(6)));
    const bool breaks = f.breaks > 0;
    // Taken off the stored entry, not the copy below, so that the next request sees the lower
    // count.
    if (breaks) --f.breaks;
    // The copy lets the body be sent without the lock: a slow or hanging answer then holds up
    // neither other requests nor the test's own calls, and a Put meanwhile cannot change what is
    // being sent.
    const Served copy = f;
    lock.unlock();
    const std::string& c = copy.content;
    // Promises everything from the starting point even when the answer will break, so the client
    // can tell that the body fell short.
    http::Headers h{{"Content-Length", std::to_string(c.size() - from)}};
    if (from > 0)
      h.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", from, c.size() - 1, c.size()));
    w.Start(from > 0 ? 206 : 200, h);
    // Half of what was asked for, not half of the file: 1000 bytes from 0 stop at 500, and a
    // further break from 500 would stop at 750.
    std::size_t end = breaks ? from + (c.size() - from) / 2 : c.size();
    if (copy.hangs) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock l(m);
      // Nothing notifies this condition and its predicate stays false, so ending the wait is left
      // to the request's context.
      r.ctx.Wait(cv, l, [] { return false; });
      return;
    }
    for (std::size_t i = from; i < end; i += 32 << 10) {
      // A failed write ends the answer, as the rest would reach nobody.
      if (!w.Write(c.substr(i, std::min<std::size_t>(32 << 10, end - i)))) return;
      if (copy.pace.count()) std::this_thread::sleep_for(copy.pace);
    }
    if (!breaks) w.Finish();
    // A broken answer returns short of its length: the server drops the connection.
  }
  static void Reply(http::ResponseWriter& w, int status, const std::string& body) {
    w.Start(status, {{"Content-Length", std::to_string(body.size())}});
    w.Write(body);
    w.Finish();
  }

  // Guards files_ and requests_, which the handler and the test both use.
  std::mutex mu_;
  std::map<std::string, std::map<std::string, Served>> files_;
  std::vector<std::string> requests_;
  // Declared last and so destroyed first, while the mutex and the maps its handler uses still
  // exist.
  std::unique_ptr<http::Server> server_;
};

// Puts up one repository, org/enc, with a real small encoder and files around it that a fetch
// should leave alone. Tests go either through Embedder::Open with Fetching() or straight to a Hub
// with Direct().
class Hubs : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the counter vary the folder between processes and between tests; whatever
    // an earlier run left under the same name is removed before use.
    cache_ = fs::temp_directory_path() /
             fmt::format("tarvo-hub-{}",
                         ::testing::UnitTest::GetInstance()->random_seed() + getpid() + counter_++);
    fs::remove_all(cache_);
    model_ = Slurp(testing::Encoders() + "/minilm/onnx/model.onnx");
    tokenizer_ = Slurp(testing::Encoders() + "/minilm/tokenizer.json");
    // The pause after each 32 KiB piece slows the download, giving the 20 ms progress ticks set in
    // Fetching() time to fire.
    hub_.Put("org/enc", "onnx/model.onnx",
             {.content = model_, .pace = std::chrono::milliseconds(15)});
    hub_.Put("org/enc", "onnx/model.onnx_data", {.content = std::string(1000, 'd')});
    // A second model with weights of its own: the choice of files has to leave out both.
    hub_.Put("org/enc", "onnx/model_q.onnx", {.content = "quantised"});
    hub_.Put("org/enc", "onnx/model_q.onnx_data", {.content = "quantised weights"});
    hub_.Put("org/enc", "tokenizer.json", {.content = tokenizer_, .lfs = false});
    hub_.Put("org/enc", "config.json", {.content = "{}", .lfs = false});
    hub_.Put("org/enc", "1_Pooling/config.json", {.content = "{}", .lfs = false});
  }
  void TearDown() override { fs::remove_all(cache_); }
  Options Fetching() {
    return {.Name = "org/enc",
            .Hub = hub_.Base(),
            .Cache = cache_.string(),
            .Runtime = testing::Runtime(),
            .Stall = std::chrono::seconds(1),
            .Every = std::chrono::milliseconds(20)};
  }
  // With one try a broken answer surfaces as a failed Fetch; with more, Hub retries inside the
  // call. The short pause keeps those retries quick.
  HubOptions Direct(int tries) {
    return {.Base = hub_.Base(),
            .Cache = cache_.string(),
            .Stall = std::chrono::seconds(1),
            .Tries = tries,
            .Pause = std::chrono::milliseconds(10)};
  }
  // Static because GoogleTest builds a new fixture object for each test; a plain member would
  // start at 0 every time.
  static inline int counter_ = 0;
  FakeHub hub_;
  fs::path cache_;
  std::string model_, tokenizer_;
  base::http::Client http_;
};

TEST_F(Hubs, FetchesTheModelAndItsOwnFilesTellingProgressAndNothingTwice) {
  std::mutex mu;
  std::vector<std::pair<std::int64_t, std::int64_t>> told;
  // Progress is told from a thread of its own, hence the lock around the list.
  auto tell = [&](std::int64_t got, std::int64_t of) {
    std::lock_guard lock(mu);
    told.emplace_back(got, of);
  };
  const core::port::EmbeddingModel model{"org/enc", 32, 128, "mean"};
  auto e = Embedder::Open(Context::Background(), model, tell, Fetching());
  ASSERT_TRUE(e) << e.error().Message();
  EXPECT_TRUE((*e)->Embed(Context::Background(), {"fetched from the hub"}));
  EXPECT_EQ(Slurp((*e)->From()), model_);
  EXPECT_EQ(hub_.Count("/resolve/main/onnx/model.onnx"), 2);  // the model and its weights
  EXPECT_EQ(hub_.Count("model_q"), 0);
  // Matches both the file at the root and the one in 1_Pooling; neither may be asked for.
  EXPECT_EQ(hub_.Count("config.json"), 0);
  EXPECT_EQ(hub_.Count("/resolve/main/tokenizer.json"), 1);
  {
    std::lock_guard lock(mu);
    ASSERT_FALSE(told.empty());
    // The model, its 1000 bytes of weights and the root's tokenizer: what is fetched, and nothing
    // that is only listed.
    const std::int64_t total = std::int64_t(model_.size() + 1000 + tokenizer_.size());
    for (std::size_t i = 0; i < told.size(); ++i) {
      EXPECT_EQ(told[i].second, total);
      EXPECT_LE(told[i].first, total);
      if (i > 0) {
        EXPECT_GE(told[i].first, told[i - 1].first);
      }
    }
  }
  for (const auto& p : fs::recursive_directory_iterator(cache_))
    EXPECT_FALSE(p.path().string().ends_with(".incomplete")) << p.path();
  (*e)->Close();

  // Opening again may still list the repository; only requests for file contents, those with
  // "/resolve/", must be absent.
  const auto before = hub_.Requests().size();
  auto again = Embedder::Open(Context::Background(), model, nullptr, Fetching());
  ASSERT_TRUE(again) << again.error().Message();
  for (std::size_t i = before; i < hub_.Requests().size(); ++i)
    EXPECT_EQ(hub_.Requests()[i].find("/resolve/"), std::string::npos) << hub_.Requests()[i];
}

TEST_F(Hubs, ABrokenDownloadResumesWhereItStopped) {
  struct Case {
    const char* name;
    bool ignores_range;
  };
  for (auto [name, ignores] : {Case{"with a range", false}, Case{"from the start again", true}}) {
    SCOPED_TRACE(name);
    // Without this the second case would find the first one's finished file in the cache and
    // download nothing.
    fs::remove_all(cache_);
    hub_.Put("org/enc", "onnx/model.onnx",
             {.content = model_, .breaks = 1, .ignores_range = ignores});
    Hub hub(Direct(3), http_);
    auto got = hub.Fetch(Context::Background(), "org/enc",
                         {"onnx/model.onnx", std::int64_t(model_.size()), Sha256(model_)});
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(Slurp(*got), model_);
  }
  // The break came at half the size, so the resuming request must start there. The log spans both
  // cases, and the second may ask for the same range although the server ignores it, hence "at
  // least".
  EXPECT_GE(hub_.Count(fmt::format("Range:bytes={}-", model_.size() / 2)), 1);
}

TEST_F(Hubs, AFetchThatFailedIsResumedByTheNextOne) {
  hub_.Put("org/enc", "onnx/model.onnx", {.content = model_, .breaks = 1});
  const HubFile file{"onnx/model.onnx", std::int64_t(model_.size()), Sha256(model_)};
  // A single try keeps Hub from resuming within the first call, so the half-finished file must
  // carry over on disk to the second.
  Hub once(Direct(1), http_);
  auto first = once.Fetch(Context::Background(), "org/enc", file);
  ASSERT_FALSE(first);
  const std::string part = once.Folder("org/enc") + "/onnx/model.onnx.incomplete";
  EXPECT_EQ(fs::file_size(part), model_.size() / 2);
  auto second = once.Fetch(Context::Background(), "org/enc", file);
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_EQ(Slurp(*second), model_);
  EXPECT_FALSE(fs::exists(part));
  EXPECT_EQ(hub_.Count(fmt::format("Range:bytes={}-", model_.size() / 2)), 1);
}

TEST_F(Hubs, RefusesDamagedStalledAndStrayFiles) {
  hub_.Put("org/bad", "onnx/model.onnx",
           {.content = "weights", .listed_sha = std::string(64, 'a')});
  hub_.Put("org/stall", "onnx/model.onnx", {.content = std::string(100000, 'w'), .hangs = true});
  Hub hub(Direct(1), http_);
  // The size is right, 7 bytes, so only the digest gives the file away. This first result is
  // ignored: the second fetch must fail too, showing that nothing from the first was taken as
  // good.
  hub.Fetch(Context::Background(), "org/bad", {"onnx/model.onnx", 7, std::string(64, 'a')});
  auto damaged =
      hub.Fetch(Context::Background(), "org/bad", {"onnx/model.onnx", 7, std::string(64, 'a')});
  ASSERT_FALSE(damaged);
  EXPECT_NE(damaged.error().Message().find("onnx/model.onnx arrived damaged"), std::string::npos);
  EXPECT_FALSE(fs::exists(hub.Folder("org/bad") + "/onnx/model.onnx"));
  EXPECT_FALSE(fs::exists(hub.Folder("org/bad") + "/onnx/model.onnx.incomplete"));

  auto stalled = hub.Fetch(Context::Background(), "org/stall", {"onnx/model.onnx", 100000, ""});
  ASSERT_FALSE(stalled);
  EXPECT_TRUE(base::Is(stalled.error(), base::http::ErrUnreached)) << stalled.error().Message();

  // Counted before the refused names, to show below that none of them caused a request.
  const auto before = hub_.Requests().size();
  for (std::string repo : {"../etc", "org/../../x", "/abs", "a/b/c", ""})
    EXPECT_FALSE(hub.List(Context::Background(), repo, "onnx")) << repo;
  for (std::string path : {"../x", "onnx/../../x", "/etc/passwd", "onnx//x"})
    EXPECT_FALSE(hub.Fetch(Context::Background(), "org/enc", {path, 1, ""})) << path;
  EXPECT_EQ(hub_.Requests().size(), before);
}

TEST_F(Hubs, SaysWhatARepositoryLacks) {
  hub_.Put("org/notok", "onnx/model.onnx", {.content = model_});
  // The hub itself lists this name, so the refusal has to come from checking the listing, not the
  // caller's input.
  hub_.Put("org/sly", "onnx/..", {.content = "x"});
  struct Case {
    const char* name;
    std::string repo, file, want;
  };
  // The expected texts follow Locate's checks. The names in the second case come in the map's
  // order and span two pages, so they also show that the listing was read to its end.
  std::vector<Case> cases{
      {"no such repository", "org/none", "",
       "what org/none publishes: the hub has no org/none/onnx (404)"},
      {"no such model file", "org/enc", "other.onnx",
       "org/enc publishes no onnx/other.onnx: it has [model.onnx model.onnx_data model_q.onnx "
       "model_q.onnx_data]"},
      {"no tokenizer", "org/notok", "", "org/notok publishes no tokenizer.json"},
      {"a listed name that steps out", "org/sly", "", "the hub lists a file named"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = Fetching();
    o.Name = c.repo;
    o.File = c.file;
    auto got = Embedder::Open(Context::Background(), {c.repo, 32, 128, "mean"}, nullptr, o);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().Message().find(c.want), std::string::npos) << got.error().Message();
  }
}

}  // namespace
}  // namespace tarvo::adapter::embed::onnx
