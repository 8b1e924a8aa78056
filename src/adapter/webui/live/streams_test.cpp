/*
 * Drives the live streams end to end: a value is told to Live, and the test reads the message that
 * a page would receive. The first group serves calls in-process, with a thread running the handler
 * and a queue carrying its writes back to the test. The second group opens the same methods
 * through a loopback HTTP server. Both use one fixture, whose Live is registered on a fresh
 * service for each test. Because handlers run on other threads, a test first waits for an opening
 * message or a listener count before it tells anything.
 */
#include "adapter/webui/live/streams.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "adapter/webui/connect/code.hpp"
#include "adapter/webui/connect/wire.hpp"
#include "base/http/recorder.hpp"
#include "base/http/server.hpp"
#include "base/http/test_client.hpp"
#include "tarvo/v1/vault.pb.h"
#include "base/test_waits.hpp"

namespace tarvo::adapter::webui::live {
namespace {

using namespace std::chrono_literals;
using connect::Envelope;
using connect::EnvelopeReader;
using connect::kFlagEndStream;
using core::domain::Editing;
using core::domain::Place;
namespace v1 = tarvo::v1;

constexpr std::string_view kStream = "application/connect+proto";

using base::testing::Eventually;
using base::testing::Within;

// One stream call served in-process on a thread of its own; its envelopes arrive one by one.
class Streaming {
 public:
  // Starts the call at once; the body is one envelope around an empty request message. The thread
  // keeps a reference to `service`, so the service must outlive this object.
  Streaming(const connect::Service& service, std::string_view method) {
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    cancel_ = cancel;
    request_.method = "POST";
    request_.path = fmt::format("/tarvo.v1.VaultService/{}", method);
    request_.headers = {{"Content-Type", std::string(kStream)}};
    request_.body = Envelope(0, "");
    request_.ctx = ctx;
    // Hands each write to the reading test without blocking the handler. Next reads one envelope
    // from each queued piece, so it relies on the handler writing one whole envelope at a time.
    recorder_.on_write = [this](std::string_view bytes) {
      return got_.TryPush(std::string(bytes));
    };
    thread_ = std::jthread([this, &service] {
      service.Serve(request_, recorder_);
      // Wakes a waiting Next once the handler has returned. What was written earlier can still be
      // read, which is how Ended finds the closing envelope after End.
      got_.Close();
    });
  }
  // The handler thread uses the request, the recorder and the queue, so it must finish before they
  // are destroyed. Joining without the cancel could wait forever, as a live stream runs until its
  // call ends.
  ~Streaming() { End(); }

  // The next message; nothing when the stream ended (or nothing came for 10 s).
  template <typename M>
  std::optional<M> Next() {
    auto bytes = got_.Pop(Within(10s));
    if (!bytes) return std::nullopt;
    EnvelopeReader r(*bytes, 1 << 20);
    auto e = r.Next();
    EXPECT_TRUE(e && *e);
    // The closing envelope carries the stream's status instead of a message, so the status is kept
    // for Ended and the caller gets nothing.
    if (!e || !*e || ((*e)->flags & kFlagEndStream)) {
      if (e && *e) end_ = connect::ParseEndStream((*e)->payload);
      return std::nullopt;
    }
    M m;
    EXPECT_TRUE(m.ParseFromString(std::string((*e)->payload)));
    return m;
  }
  // Looks at this moment only: it does not wait, and a message may still arrive just after it.
  bool Quiet() { return got_.Size() == 0; }
  // Ends the call as a page going away would, and waits for the handler.
  void End() {
    // The cancel has to come before the join, as it is what wakes a handler waiting on its queue.
    // The joinable check lets the destructor call End again after a test has done so.
    cancel_();
    if (thread_.joinable()) thread_.join();
  }
  // How the stream ended, once it has.
  std::optional<base::Status> Ended() {
    // Steps past messages left unread, whatever stream they came from; the type named here serves
    // only to parse them. When the messages run out with no closing envelope, the result is empty.
    while (!end_ && Next<v1::ChangesResponse>()) {
    }
    return end_;
  }

 private:
  base::CancelFunc cancel_;
  base::http::Request request_;
  base::http::Recorder recorder_;
  base::Queue<std::string> got_{1024};
  std::optional<base::Status> end_;
  // Declared last, so it is destroyed before the members its thread uses.
  std::jthread thread_;
};

class StreamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = connect::Service::Make("tarvo.v1.VaultService");
    ASSERT_TRUE(made);
    service_.emplace(std::move(*made));
    auto st = RegisterLiveStreams(*service_, live_);
    ASSERT_TRUE(st) << st.error().Message();
  }

  // Answers a flush request as a page does, through the unary method, so the reading of `owed` is
  // tested too. The status is 200 even for a token that no page holds.
  void Flushed(const std::string& token, v1::Owed owed) {
    v1::FlushedRequest req;
    req.set_token(token);
    req.set_owed(owed);
    base::http::Request r;
    r.method = "POST";
    r.path = "/tarvo.v1.VaultService/Flushed";
    r.headers = {{"Content-Type", "application/proto"}};
    r.body = req.SerializeAsString();
    base::http::Recorder w;
    service_->Serve(r, w);
    EXPECT_EQ(w.status, 200) << w.body;
  }

  // Declared before the service so that it is destroyed after it, since the registered handlers
  // hold a reference to it.
  Live live_;
  std::optional<connect::Service> service_;
};

TEST_F(StreamsTest, RegistersOnlyOnTheVaultService) {
  auto other = connect::Service::Make("tarvo.v1.ThemeService");
  ASSERT_TRUE(other);
  EXPECT_FALSE(RegisterLiveStreams(*other, live_));
  // The first registration was made in SetUp, so the method names already have handlers.
  EXPECT_FALSE(RegisterLiveStreams(*service_, live_));  // twice
}

TEST_F(StreamsTest, ChangesBeginsWithAnEmptyMessage) {
  Streaming s(*service_, "Changes");
  auto first = s.Next<v1::ChangesResponse>();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->ByteSizeLong(), 0u);
  // The handler starts listening before it sends the empty message, so once that message has been
  // read a notice told here cannot miss the listener.
  live_.Listeners.tell(Changed{.Paths = {"a.md", "b.md"}});
  live_.Moved(base::Context::Background(), {.From = "c.md", .To = "d/c.md"});
  auto paths = s.Next<v1::ChangesResponse>();
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->paths_size(), 2);
  EXPECT_EQ(paths->paths(1), "b.md");
  EXPECT_FALSE(paths->reload());
  auto moved = s.Next<v1::ChangesResponse>();
  ASSERT_TRUE(moved);
  ASSERT_EQ(moved->renamed_size(), 1);
  EXPECT_EQ(moved->renamed(0).from(), "c.md");
  EXPECT_EQ(moved->renamed(0).to(), "d/c.md");
  EXPECT_EQ(moved->paths_size(), 0);
}

TEST_F(StreamsTest, EditingBeginsWithAnEmptyMessage) {
  Streaming s(*service_, "Editing");
  auto first = s.Next<v1::EditingResponse>();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->ByteSizeLong(), 0u);
  live_.Editing(
      base::Context::Background(),
      Editing{.Change = "01J", .Path = "n.md", .From = 3, .To = 5, .Text = "héllo", .Done = true});
  auto e = s.Next<v1::EditingResponse>();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->change(), "01J");
  EXPECT_EQ(e->path(), "n.md");
  EXPECT_EQ(e->from(), 3);
  EXPECT_EQ(e->to(), 5);
  EXPECT_EQ(e->text(), "héllo");
  EXPECT_TRUE(e->done());
}

TEST_F(StreamsTest, FocusSendsNothingUntilAPlaceIsTold) {
  Streaming s(*service_, "Focus");
  // Focus sends no opening message, so the listener count is the only sign that the handler is
  // ready. A place told earlier could reach nobody.
  ASSERT_TRUE(Eventually([&] { return live_.Watching.listeners() == 1; }));
  EXPECT_TRUE(s.Quiet());
  live_.Focus(base::Context::Background(),
              Place{.Path = "b.pdf", .Start = 10, .Length = 4, .Also = {{20, 2}, {30, 1}}});
  auto f = s.Next<v1::FocusResponse>();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->path(), "b.pdf");
  EXPECT_EQ(f->start(), 10);
  EXPECT_EQ(f->length(), 4);
  ASSERT_EQ(f->also_size(), 2);
  EXPECT_EQ(f->also(1).start(), 30);
  EXPECT_EQ(f->also(1).length(), 1);
}

// Whichever stream it is, the end of its call ends it and takes its listener away.
TEST_F(StreamsTest, EveryStreamEndsWithItsCallAndLeavesNoListener) {
  struct Case {
    const char* method;
    // Counts what the stream holds. For Follow two counts are added, so the sum falls to 0 only
    // when both its page and its Watching listener are gone.
    std::function<std::size_t()> listening;
  };
  const Case cases[] = {
      {"Changes", [&] { return live_.Listeners.listeners(); }},
      {"Focus", [&] { return live_.Watching.listeners(); }},
      {"Editing", [&] { return live_.Drawing.listeners(); }},
      {"Quitting", [&] { return live_.Leaving.pages(); }},
      {"Follow", [&] { return live_.Leaving.pages() + live_.Watching.listeners(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    Streaming s(*service_, c.method);
    ASSERT_TRUE(Eventually([&] { return c.listening() >= 1; }));
    s.End();
    // End has joined the handler's thread, so the count is final and needs no waiting.
    EXPECT_EQ(c.listening(), 0u);
    auto end = s.Ended();
    ASSERT_TRUE(end);
    // A cancelled call ends with its context's error, not with success.
    ASSERT_FALSE(*end);
    EXPECT_EQ(connect::CodeOf(end->error()), connect::Code::kCanceled);
  }
  live_.Listeners.tell(Changed{.Reload = true});  // offers nothing to anyone
}

// One stream for all four: their first messages, then each notice as its own stream sends it.
TEST_F(StreamsTest, FollowCarriesTheFourStreams) {
  Streaming s(*service_, "Follow");
  // These three come in a fixed order because the call's thread sends them before it starts the
  // feeders. Focus has no opening message here either.
  auto changes = s.Next<v1::FollowResponse>();
  auto editing = s.Next<v1::FollowResponse>();
  auto hello = s.Next<v1::FollowResponse>();
  ASSERT_TRUE(changes && editing && hello);
  EXPECT_TRUE(changes->has_changes());
  EXPECT_EQ(changes->changes().ByteSizeLong(), 0u);
  EXPECT_TRUE(editing->has_editing());
  ASSERT_TRUE(hello->has_quitting());
  EXPECT_FALSE(hello->quitting().flush());

  // Each notice is read back before the next is told. The audiences are fed by separate threads,
  // so the expected order must not depend on which of them runs first.
  live_.Listeners.tell(Changed{.Paths = {"a.md"}});
  auto c = s.Next<v1::FollowResponse>();
  ASSERT_TRUE(c && c->has_changes());
  EXPECT_EQ(c->changes().paths(0), "a.md");
  live_.Focus(base::Context::Background(), Place{.Path = "b.pdf", .Start = 1, .Length = 2});
  auto f = s.Next<v1::FollowResponse>();
  ASSERT_TRUE(f && f->has_focus());
  EXPECT_EQ(f->focus().path(), "b.pdf");
  live_.Editing(base::Context::Background(), Editing{.Change = "01J", .Path = "n.md", .Text = "x"});
  auto e = s.Next<v1::FollowResponse>();
  ASSERT_TRUE(e && e->has_editing());
  EXPECT_EQ(e->editing().change(), "01J");
  auto round = live_.Leaving.ask();
  auto q = s.Next<v1::FollowResponse>();
  ASSERT_TRUE(q && q->has_quitting());
  EXPECT_TRUE(q->quitting().flush());
  EXPECT_EQ(q->quitting().token(), hello->quitting().token());
  Flushed(hello->quitting().token(), v1::OWED_WRITTEN);
  EXPECT_TRUE(round->fired().written);
}

TEST_F(StreamsTest, QuittingGivesATokenThenFlushRequests) {
  Streaming page(*service_, "Quitting");
  auto hello = page.Next<v1::QuittingResponse>();
  ASSERT_TRUE(hello);
  EXPECT_FALSE(hello->flush());
  ASSERT_FALSE(hello->token().empty());

  auto round = live_.Leaving.ask();
  auto flush = page.Next<v1::QuittingResponse>();
  ASSERT_TRUE(flush);
  EXPECT_TRUE(flush->flush());
  EXPECT_EQ(flush->token(), hello->token());

  // A page that opens its stream while the round is current is asked at once.
  Streaming late(*service_, "Quitting");
  auto late_hello = late.Next<v1::QuittingResponse>();
  ASSERT_TRUE(late_hello);
  EXPECT_FALSE(late_hello->flush());
  EXPECT_NE(late_hello->token(), hello->token());
  auto late_flush = late.Next<v1::QuittingResponse>();
  ASSERT_TRUE(late_flush);
  EXPECT_TRUE(late_flush->flush());
  EXPECT_EQ(late_flush->token(), late_hello->token());

  // One of the two pages has now answered, and the asking sent under an unknown token must not
  // count. The round therefore reports no questions, and it reports written once the late page has
  // answered too.
  Flushed(hello->token(), v1::OWED_WRITTEN);
  Flushed("no such page", v1::OWED_ASKING);
  EXPECT_FALSE(round->fired().questions);
  Flushed(late_hello->token(), v1::OWED_UNSPECIFIED);  // counts as written
  EXPECT_TRUE(round->fired().written);
}

TEST_F(StreamsTest, SettlingOverTheStreams) {
  Streaming page(*service_, "Quitting");
  auto hello = page.Next<v1::QuittingResponse>();
  ASSERT_TRUE(hello);
  // Runs on another thread because settling waits for the page's answer, which this test has to
  // send meanwhile.
  auto settle = [&] {
    return std::async(std::launch::async,
                      [&] { return settling(Within(60s), live_.Leaving, live_.Writing); });
  };

  auto refused = settle();
  // Reading the flush request first proves that the round has begun, so the answer that follows
  // belongs to it.
  ASSERT_TRUE(page.Next<v1::QuittingResponse>());
  Flushed(hello->token(), v1::OWED_ASKING);
  EXPECT_FALSE(refused.get());

  // The same page now turns its asking into written, under the token it already holds, and
  // answering returns true.
  auto answered =
      std::async(std::launch::async, [&] { return answering(Within(60s), live_.Leaving); });
  Flushed(hello->token(), v1::OWED_WRITTEN);
  EXPECT_TRUE(answered.get());

  auto settled = settle();
  ASSERT_TRUE(page.Next<v1::QuittingResponse>());
  Flushed(hello->token(), v1::OWED_WRITTEN);
  EXPECT_TRUE(settled.get());
  // A settle that succeeds leaves the write gate sealed, so no new write may enter.
  EXPECT_FALSE(live_.Writing.Enter());
}

// Over the real loopback server.
class StreamsOverHttpTest : public StreamsTest {
 protected:
  // The base SetUp must run first, as the handler is taken from the service it makes. Port 0 lets
  // the system choose a free port, which Open then asks the server for.
  void SetUp() override {
    StreamsTest::SetUp();
    auto server = base::http::Server::Listen("127.0.0.1:0", service_->Handler());
    ASSERT_TRUE(server) << server.error().Message();
    server_ = std::move(*server);
  }
  // Takes the server down while the service and Live behind its handler still exist.
  void TearDown() override { server_.reset(); }

  // A client with the stream `method` open and its head read.
  base::http::TestClient Open(std::string_view method) {
    auto c = base::http::TestClient::Dial(server_->Port());
    EXPECT_TRUE(c);
    EXPECT_TRUE(c->Send(
        base::http::RequestText("POST", fmt::format("/tarvo.v1.VaultService/{}", method),
                                Envelope(0, ""), {{"Content-Type", std::string(kStream)}})));
    auto head = c->ReadHead();
    EXPECT_TRUE(head);
    if (head) {
      EXPECT_EQ(head->status, 200);
    }
    return std::move(*c);
  }

  template <typename M>
  std::optional<M> Next(base::http::TestClient& c) {
    // Expects a chunk to hold one whole envelope and reads only the first. A closing envelope
    // gives nothing, and its status is not kept.
    auto chunk = c.ReadChunk();
    EXPECT_TRUE(chunk);
    if (!chunk) return std::nullopt;
    EnvelopeReader r(*chunk, 1 << 20);
    auto e = r.Next();
    EXPECT_TRUE(e && *e);
    if (!e || !*e || ((*e)->flags & kFlagEndStream)) return std::nullopt;
    M m;
    EXPECT_TRUE(m.ParseFromString(std::string((*e)->payload)));
    return m;
  }

  std::unique_ptr<base::http::Server> server_;
};

TEST_F(StreamsOverHttpTest, TwoPagesSeeTheSameNotice) {
  auto one = Open("Changes");
  auto two = Open("Changes");
  ASSERT_TRUE(Next<v1::ChangesResponse>(one));  // the stream stands: the listener is registered
  ASSERT_TRUE(Next<v1::ChangesResponse>(two));
  // Both opening messages have been read, so both listeners are in place and the count can be
  // checked directly.
  EXPECT_EQ(live_.Listeners.listeners(), 2u);
  live_.Listeners.tell(Changed{.Paths = {"a.md"}});
  for (auto* c : {&one, &two}) {
    auto m = Next<v1::ChangesResponse>(*c);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->paths_size(), 1);
    EXPECT_EQ(m->paths(0), "a.md");
  }
}

TEST_F(StreamsOverHttpTest, APageGoingAwayEndsItsStreams) {
  auto changes = Open("Changes");
  auto quitting = Open("Quitting");
  ASSERT_TRUE(Next<v1::ChangesResponse>(changes));
  auto hello = Next<v1::QuittingResponse>(quitting);
  ASSERT_TRUE(hello);
  EXPECT_EQ(live_.Leaving.pages(), 1u);
  changes.Close();
  quitting.Close();
  // The server notices a closed connection on its own threads, so the counts fall some time after
  // Close returns and have to be waited for.
  EXPECT_TRUE(Eventually([&] { return live_.Listeners.listeners() == 0; }));
  EXPECT_TRUE(Eventually([&] { return live_.Leaving.pages() == 0; }));
  // With the page gone, nothing holds a settle.
  EXPECT_TRUE(settling(Within(60s), live_.Leaving, live_.Writing));
}

}  // namespace
}  // namespace tarvo::adapter::webui::live
