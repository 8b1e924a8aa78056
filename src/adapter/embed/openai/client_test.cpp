/*
 * Runs the client against a scripted HTTP service on loopback and checks what it sends, what it
 * returns, how long it waits and how it words its errors. FakeService takes one scripted answer
 * per request and records the request; Make builds a client pointed at it, with small batches and,
 * if asked, a Pause that records waits instead of sleeping. Tests therefore read three things: the
 * result of Embed, the requests seen and the waits seen. The service's handler and the test share
 * state under a mutex.
 */
#include "adapter/embed/openai/client.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/http/server.hpp"

namespace tarvo::adapter::embed::openai {
namespace {

using base::Context;
using std::chrono::milliseconds;
namespace http = base::http;
using Json = nlohmann::json;

constexpr const char* kKey = "sk-test-0123456789abcdef";
// Must match the length of the vectors that Serve builds, as the client refuses another width.
constexpr int kDims = 4;

// What the fake service does with one request.
enum class Answer {
  // The first seven, down to kInfinite, pass through the default branch of Serve and answer 200
  // with vectors, whole or altered. The others are answered inside its switch, before the
  // request's body is parsed.
  kGood,
  kReversed,
  kMissing,
  kOutOfRange,
  kTwice,
  kNarrow,
  kInfinite,
  kGarbage,
  kHang,
  k429After3,
  k429,
  k500,
  k503,
  k400,
  k401EchoingKey,
  k404,
  k429Dated,
};

// An OpenAI-compatible embeddings service on loopback. Each request takes the next scripted
// answer (the last one repeats). A good answer's vector i is (position of the text in the
// whole call, length of the text, 1, 0), so the order is visible after normalising.
class FakeService {
 public:
  // The script needs at least one answer, because Serve reads its front without checking. The
  // handler captures `this`, so the object must stay where it is while the server lives.
  explicit FakeService(std::vector<Answer> script) : script_(script.begin(), script.end()) {
    http::ServerOptions o;
    o.grace = milliseconds(100);
    auto s = http::Server::Listen(
        "127.0.0.1:0", [this](const http::Request& r, http::ResponseWriter& w) { Serve(r, w); }, o);
    EXPECT_TRUE(s);
    server_ = std::move(*s);
  }
  std::string Base() const { return "http://" + server_->Address() + "/v1"; }
  // Returns a copy made under the lock, so the caller can inspect it while the handler goes on
  // recording.
  std::vector<http::Request> Seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  void Serve(const http::Request& r, http::ResponseWriter& w) {
    Answer a;
    std::size_t offset;
    {
      // Recording the request, taking its answer and reading the offset happen under one lock; the
      // answer is written after it is released. Requests to a wrong path are recorded and use up
      // an answer too.
      std::lock_guard lock(mu_);
      seen_.push_back(r);
      a = script_.front();
      // The last answer stays in place, so a script of one entry serves any number of requests.
      if (script_.size() > 1) script_.pop_front();
      offset = offset_;
    }
    auto reply = [&](int status, std::string body, http::Headers h = {}) {
      h.emplace_back("Content-Length", std::to_string(body.size()));
      w.Start(status, h);
      w.Write(body);
      w.Finish();
    };
    if (r.path != "/v1/embeddings" || r.method != "POST") return reply(404, "no such path");
    switch (a) {
      case Answer::k429After3:
        return reply(429, "slow down", {{"Retry-After", "3"}});
      case Answer::k429:
        // The blanks around the words give the client's trimming something to remove, and no
        // Retry-After is sent, so the client has to use its own delay.
        return reply(429, "  slow down  ");
      case Answer::k429Dated: {
        // An HTTP date has whole seconds, so the fraction is lost and the wait the client works
        // out is somewhat under 30 s. The test therefore checks a range.
        const auto at = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() +
                                                             std::chrono::seconds(30));
        char date[64];
        std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&at));
        return reply(429, "later", {{"Retry-After", date}});
      }
      case Answer::k500:
        return reply(500, "oops");
      case Answer::k503:
        return reply(503, "busy");
      case Answer::k400:
        return reply(400, "{\"error\": \"input too long\"}");
      case Answer::k401EchoingKey:
        // Sends the whole Authorization value back, so the client's error would contain the key if
        // it were not replaced.
        return reply(401, "invalid key " + std::string(r.Header("Authorization")));
      case Answer::k404:
        return reply(404, "model not found");
      case Answer::kGarbage:
        // Status 200 with a body that is not JSON, which the client treats as temporary.
        return reply(200, "<html>gateway</html>");
      case Answer::kHang: {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock l(m);
        // The predicate stays false, so the wait can end only through the request's context. The
        // handler then returns without having answered.
        r.ctx.Wait(cv, l, [] { return false; });
        return;
      }
      default:
        break;
    }
    const Json in = Json::parse(r.body);
    const auto& texts = in["input"];
    Json data = Json::array();
    for (std::size_t i = 0; i < texts.size(); ++i) {
      // The position counts from 1 across the whole call: after a first batch of two texts, the
      // next batch starts at 3. The constant 1 keeps the vector's length above zero.
      Json v = {double(offset + i + 1), double(texts[i].get<std::string>().size()), 1.0, 0.0};
      // Drops the last of four values, which leaves a width of 3.
      if (a == Answer::kNarrow) v.erase(3);
      // 1e39 fits a double but not a float, so it survives the JSON and must be caught by the
      // client's bound. It needs a request of at least two texts.
      if (a == Answer::kInfinite && i == 1) v[2] = 1e39;
      data.push_back({{"object", "embedding"}, {"index", i}, {"embedding", v}});
    }
    if (a == Answer::kReversed) std::reverse(data.begin(), data.end());
    // This and the kTwice change below touch the second entry, so they too need at least two texts
    // in the request.
    if (a == Answer::kMissing) data.erase(data.begin() + 1);
    if (a == Answer::kOutOfRange) data[0]["index"] = 5;
    if (a == Answer::kTwice) data[1]["index"] = 0;
    {
      // The offset moves on only when vectors are about to be sent, so a batch that was refused
      // and is retried keeps its positions. It moves before the reply, because the client may send
      // its next batch as soon as it has the answer.
      std::lock_guard lock(mu_);
      offset_ += texts.size();
    }
    reply(200, Json{{"object", "list"}, {"data", data}, {"model", in["model"]}}.dump(),
          {{"Content-Type", "application/json"}});
  }

  std::mutex mu_;
  std::deque<Answer> script_;
  std::size_t offset_ = 0;
  std::vector<http::Request> seen_;
  // Declared last and so destroyed first, while the mutex, the script and the record that its
  // handler uses still exist.
  std::unique_ptr<http::Server> server_;
};

// Holds the delays passed to Pause, in order. It must outlive the client, whose Pause keeps a
// pointer to it.
struct Waits {
  std::mutex mu;
  std::vector<milliseconds> seen;
};

// The address, name, key and printed form are set here whatever `extra` holds; its other fields
// are kept. Without `waits` the client really sleeps between attempts.
std::unique_ptr<Client> Make(const std::string& base, Waits* waits = nullptr, Options extra = {}) {
  Options o = extra;
  o.BaseURL = base;
  o.Name = "svc";
  o.Key = kKey;
  o.Printed = "service svc at " + base + ", key present";
  // The default of 32000 is taken to mean that the test chose no limit, and becomes 20 so that
  // short texts already fill a batch.
  if (o.BatchCharacters == 32000) o.BatchCharacters = 20;
  if (waits)
    o.Pause = [waits](const Context&, milliseconds d) {
      std::lock_guard lock(waits->mu);
      waits->seen.push_back(d);
      return base::Ok();
    };
  auto c = Client::New({"svc", kDims, 512, "mean"}, o);
  EXPECT_TRUE(c) << c.error().Message();
  return std::move(*c);
}

TEST(Service, SendsBatchesByCharactersAndReturnsUnitVectorsInOrder) {
  // A reversed answer must give the same result as an ordered one, since the client goes by index.
  // Here it changes just the first request, the one with two texts.
  for (Answer a : {Answer::kGood, Answer::kReversed}) {
    // With the trailing slash the path must still be /v1/embeddings; the fake answers any other
    // with 404.
    for (std::string slash : {"", "/"}) {
      FakeService svc({a});
      auto c = Make(svc.Base() + slash);
      // 20 characters a request: [12 + 8], [3], [20], [1].
      const std::vector<std::string> texts{"twelve chars", "eight ch", "one",
                                           "a text of twenty-two", "x"};
      auto got = c->Embed(Context::Background(), texts);
      ASSERT_TRUE(got) << got.error().Message();
      ASSERT_EQ(got->size(), texts.size());
      for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto& v = (*got)[i];
        const double n = double(texts[i].size());
        // Length of the raw vector (position, size, 1, 0). For the first text that is the root of
        // 1 + 144 + 1, about 12.083, so the expected values are about 0.0828 and 0.9931.
        const double len = std::sqrt(double(i + 1) * double(i + 1) + n * n + 1);
        EXPECT_NEAR(v[0], double(i + 1) / len, 1e-6) << i;
        EXPECT_NEAR(v[1], n / len, 1e-6) << i;
      }
      auto seen = svc.Seen();
      ASSERT_EQ(seen.size(), 4u);
      const Json first = Json::parse(seen[0].body);
      EXPECT_EQ(first, (Json{{"model", "svc"},
                             {"input", {"twelve chars", "eight ch"}},
                             {"encoding_format", "float"}}));
      EXPECT_EQ(seen[0].Header("Authorization"), std::string("Bearer ") + kKey);
      EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");
      // No texts give an empty result, not an error.
      EXPECT_TRUE(c->Embed(Context::Background(), {})->empty());
    }
  }
}

TEST(Service, RetriesWhatMayPassWaitingAsTheServiceAsks) {
  struct Case {
    const char* name;
    std::vector<Answer> script;
    std::vector<milliseconds> waits;  // zero: a wait taken from a date, checked by range
  };
  // The first delay is 10 ms in each case. In the second case the 3 s named by the service replace
  // it, and the following 429 names nothing, so the wait is twice 3 s.
  std::vector<Case> cases{
      {"doubling from the first delay",
       {Answer::k500, Answer::k503, Answer::kGood},
       {milliseconds(10), milliseconds(20)}},
      {"Retry-After seconds, then doubled",
       {Answer::k429After3, Answer::k429, Answer::kGood},
       {milliseconds(3000), milliseconds(6000)}},
      {"a garbled answer is tried again", {Answer::kGarbage, Answer::kGood}, {milliseconds(10)}},
      {"Retry-After as a date", {Answer::k429Dated, Answer::kGood}, {milliseconds(0)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService svc(c.script);
    Waits waits;
    auto client = Make(svc.Base(), &waits, {.Delay = milliseconds(10)});
    // Both texts fit one batch, so all recorded waits belong to one series of attempts.
    auto got = client->Embed(Context::Background(), {"a", "b"});
    ASSERT_TRUE(got) << got.error().Message();
    ASSERT_EQ(waits.seen.size(), c.waits.size());
    for (std::size_t i = 0; i < c.waits.size(); ++i) {
      if (c.waits[i].count() == 0) {
        // The lower bound leaves 5 s for the lost fraction and a slow machine; the upper one is
        // the 30 s that the fake added.
        EXPECT_GT(waits.seen[i], milliseconds(25000));
        EXPECT_LE(waits.seen[i], milliseconds(30000));
      } else {
        EXPECT_EQ(waits.seen[i], c.waits[i]);
      }
    }
  }
}

TEST(Service, GivesUpAfterFiveAttempts) {
  FakeService svc({Answer::k503});
  Waits waits;
  auto client = Make(svc.Base(), &waits, {.Delay = milliseconds(10)});
  auto got = client->Embed(Context::Background(), {"a"});
  ASSERT_FALSE(got);
  // The count stands in front of the last failure's own words, which is the last of five equal
  // ones here.
  EXPECT_EQ(got.error().Message(), "5 attempts: 503 Service Unavailable: busy");
  EXPECT_EQ(svc.Seen().size(), 5u);
  // Five attempts have four waits between them, each double the one before, and none follows the
  // fifth.
  EXPECT_EQ(waits.seen, (std::vector<milliseconds>{milliseconds(10), milliseconds(20),
                                                   milliseconds(40), milliseconds(80)}));
}

// Refusals and answers that will not get better fail at once, in words that never hold the key.
TEST(Service, FailsAtOnceOnWhatNeverPasses) {
  struct Case {
    const char* name;
    Answer answer;
    std::string want;
    // True for refusals by HTTP status, which wrap ErrRejected; false for a 200 answer whose
    // vectors fail a check.
    bool rejected;
  };
  std::vector<Case> cases{
      {"400", Answer::k400,
       "the service rejected the request as malformed, which is the batching rule to fix: "
       "{\"error\": \"input too long\"}",
       true},
      {"401 repeating the key", Answer::k401EchoingKey,
       "the service rejected the request with 401 Unauthorized: invalid key Bearer [key]", true},
      {"404", Answer::k404, "the service rejected the request with 404 Not Found: model not found",
       true},
      {"one vector short", Answer::kMissing, "vector 1 is missing from the answer", false},
      {"an index out of range", Answer::kOutOfRange, "vector 5 of 2 is out of range", false},
      {"one index twice", Answer::kTwice, "vector 0 arrived twice", false},
      {"another width", Answer::kNarrow, "svc returned 3 dimensions, configured as 4", false},
      {"a value beyond floats", Answer::kInfinite,
       "vector 1 holds a value that is no finite number", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService svc({c.answer});
    Waits waits;
    auto client = Make(svc.Base(), &waits);
    // Two texts are required: several of the altered answers change or drop the second vector, and
    // "5 of 2" in the expected words counts them.
    auto got = client->Embed(Context::Background(), {"a", "b"});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.want);
    EXPECT_EQ(base::Is(got.error(), ErrRejected), c.rejected);
    EXPECT_EQ(got.error().Message().find(kKey), std::string::npos);
    // One request and no recorded wait prove that nothing was tried again.
    EXPECT_EQ(svc.Seen().size(), 1u);
    EXPECT_TRUE(waits.seen.empty());
  }
}

TEST(Service, ANeverAnsweringServiceTimesOutAndACancelStopsTheWaits) {
  FakeService hung({Answer::kHang});
  // Each attempt may take 300 ms, so both end by timeout; the pause of 10 ms between them is
  // really slept.
  auto client = Make(hung.Base(), nullptr,
                     {.Attempts = 2, .Delay = milliseconds(10), .Timeout = milliseconds(300)});
  auto got = client->Embed(Context::Background(), {"a"});
  ASSERT_FALSE(got);
  // The cause must remain recognisable under the "2 attempts" wrapping.
  EXPECT_TRUE(base::Is(got.error(), base::http::ErrUnreached)) << got.error().Message();
  EXPECT_TRUE(got.error().Message().starts_with("2 attempts: ")) << got.error().Message();
  EXPECT_EQ(got.error().Message().find(kKey), std::string::npos);

  // Nothing listening at all: a failure to reach the service, tried again.
  std::string closed;
  {
    // The inner scope ends the service, while the copied address lives on for the client to try.
    FakeService gone({Answer::kGood});
    closed = gone.Base();
  }
  auto unreached = Make(closed, nullptr, {.Attempts = 2, .Delay = milliseconds(10)})
                       ->Embed(Context::Background(), {"a"});
  ASSERT_FALSE(unreached);
  EXPECT_TRUE(base::Is(unreached.error(), base::http::ErrUnreached));

  FakeService busy({Answer::k503});
  auto [ctx, cancel] = base::WithTimeout(Context::Background(), milliseconds(200));
  // The 503 comes at once and the first wait would last 60 s, so the 200 ms context ends during
  // that wait. Its error comes back as it is, in place of the service's 503.
  auto waiting = Make(busy.Base(), nullptr, {.Delay = milliseconds(60'000)})->Embed(ctx, {"a"});
  ASSERT_FALSE(waiting);
  EXPECT_TRUE(base::Is(waiting.error(), base::ErrDeadlineExceeded));
}

TEST(Service, RefusesToStartWithoutWhatItNeeds) {
  struct Case {
    const char* name;
    core::port::EmbeddingModel model;
    Options options;
    std::string want;
  };
  // Nothing needs to listen at this address, since New sends no request.
  const Options good{.BaseURL = "http://127.0.0.1:9", .Name = "svc", .Key = kKey};
  // Changes a copy, so each case built with it lacks one thing and the message can be tied to
  // that. The missing width is set in the model instead, with the options left whole.
  auto with = [&](auto change) {
    Options o = good;
    change(o);
    return o;
  };
  std::vector<Case> cases{
      {"no address",
       {"m", 4, 8, ""},
       with([](Options& o) { o.BaseURL.clear(); }),
       "no base URL for the embedding service"},
      {"no name",
       {"m", 4, 8, ""},
       with([](Options& o) { o.Name.clear(); }),
       "no model name for the embedding service"},
      {"no width",
       {"m", 0, 8, ""},
       good,
       "svc: dimensions must be known before a vector is stored"},
      {"no key",
       {"m", 4, 8, ""},
       with([](Options& o) {
         o.Key.clear();
         o.Printed = "service svc at http://127.0.0.1:9, key absent";
       }),
       "no key in the configuration or the environment: service svc at http://127.0.0.1:9, key "
       "absent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Client::New(c.model, c.options);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.want);
  }
  // The message is checked above; this checks that the error can also be recognised by identity.
  EXPECT_TRUE(base::Is(
      Client::New({"m", 4, 8, ""}, with([](Options& o) { o.Key.clear(); })).error(), ErrNoKey));
}

}  // namespace
}  // namespace tarvo::adapter::embed::openai
