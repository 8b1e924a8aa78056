/*
 * Drives the HTTP server through real loopback sockets and checks what a peer sees: framing,
 * keep-alive, refusals, deadlines, caps and shutdown. The tests start a server on a free port,
 * dial it with a raw client, send bytes and compare the answer, often with an echoing handler that
 * shows how the request arrived. Handlers run on the server's threads, so they report back through
 * atomics, events and a mutex. What a handler captures by reference is declared before the server:
 * locals are destroyed in reverse order, and the server's destructor waits for its handlers before
 * those captures go away.
 */
#include "base/http/server.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "base/http/test_client.hpp"
#include "base/sync.hpp"

namespace tarvo::base::http {
namespace {

using namespace std::chrono_literals;

// Port 0 lets tests run side by side without agreeing on a port; callers learn the real one from
// Port().
std::unique_ptr<Server> Serve(Handler h, ServerOptions options = {}) {
  auto s = Server::Listen("127.0.0.1:0", std::move(h), options);
  // The streamed message is evaluated only when the check fails, so error() is not asked of a
  // successful result.
  EXPECT_TRUE(s.has_value()) << s.error().Message();
  return std::move(*s);
}

TestClient Dial(const Server& s) {
  auto c = TestClient::Dial(s.Port());
  EXPECT_TRUE(c.has_value()) << c.error().Message();
  return std::move(*c);
}

// Answers with what it was asked, so a test can see how the request arrived.
void Echo(const Request& r, ResponseWriter& w) {
  // The peer's address is reduced to yes or no because its port differs from run to run, which
  // would make the body impossible to compare. A field that was not sent shows as an empty value,
  // as in "x= ".
  std::string body = fmt::format("{} {} ?{} x={} remote={} [{}]", r.method, r.path, r.query,
                                 r.Header("x-thing"), r.remote.empty() ? "no" : "yes", r.body);
  // Giving the exact length keeps the answer out of chunked framing, so tests of streaming need a
  // handler of their own.
  w.Start(200, {{"Content-Type", "text/plain"}, {"Content-Length", std::to_string(body.size())}});
  w.Write(body);
  w.Finish();
}

TEST(ServerTest, AnswersRequestsOnOneKeptConnection) {
  auto server = Serve(Echo);
  auto c = Dial(*server);
  // Three rounds on one socket show that the server consumes exactly one request each time; a
  // leftover byte of "hello" would spoil the next request line.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(c.Send(RequestText("POST", "/a/b%20c?q=1&r", "hello", {{"X-Thing", "7"}})));
    auto r = c.Read();
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(r->status, 200);
    // The path stays percent-encoded, the query is split off at the question mark, and the field
    // sent as "X-Thing" is found under "x-thing", so lookup ignores case.
    EXPECT_EQ(r->body, "POST /a/b%20c ?q=1&r x=7 remote=yes [hello]");
    EXPECT_EQ(r->Header("Connection"), "");
  }
  // Two requests sent back to back are both answered, in order.
  ASSERT_TRUE(c.Send(RequestText("GET", "/one", "") + RequestText("GET", "/two", "")));
  // Both requests left in one send, so the server may already hold the second while it answers the
  // first and must not lose it.
  auto one = c.Read();
  auto two = c.Read();
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->body, "GET /one ? x= remote=yes []");
  EXPECT_EQ(two->body, "GET /two ? x= remote=yes []");
  // "Connection: close" is honoured.
  ASSERT_TRUE(c.Send(RequestText("GET", "/last", "", {{"Connection", "close"}})));
  auto last = c.Read();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->Header("Connection"), "close");
  EXPECT_TRUE(c.PeerClosed());
}

TEST(ServerTest, ReportsTheBoundAddressAndRefusesBadOnes) {
  auto server = Serve(Echo);
  EXPECT_NE(server->Port(), 0);
  EXPECT_EQ(server->Address(), fmt::format("127.0.0.1:{}", server->Port()));

  // The first server still holds this port, so a second bind to the same address has to fail, and
  // the message must name the address.
  auto taken = Server::Listen(server->Address(), Echo);
  ASSERT_FALSE(taken.has_value());
  EXPECT_NE(taken.error().Message().find("listen 127.0.0.1:"), std::string::npos);

  // In turn: no port, a port that is not a number, a port above 65535, an IPv6 host without
  // brackets, a bracket never closed, and a name under the reserved "invalid" domain, which does
  // not resolve.
  for (std::string_view bad : {"127.0.0.1", "127.0.0.1:http", "127.0.0.1:70000", "::1:80",
                               "[::1:80", "no.such.host.invalid:80"}) {
    EXPECT_FALSE(Server::Listen(bad, Echo).has_value()) << bad;
  }
  // Only the parser is called here, so the check does not depend on the machine having IPv6. The
  // brackets are stripped from the host.
  auto v6 = SplitHostPort("[::1]:8080");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->first, "::1");
  EXPECT_EQ(v6->second, 8080);
}

// The listening socket of `server`, found among the process's descriptors by its port.
int ListeningSocket(const Server& server) {
  // Starts past the three standard streams. A socket numbered 1024 or higher is not found and
  // gives -1.
  for (int fd = 3; fd < 1024; ++fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    int listening = 0;
    socklen_t m = sizeof listening;
    // Closed descriptors and those that are not sockets fail the call. The family is checked
    // before the port is read, since the structure has the IPv4 layout.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0 || a.sin_family != AF_INET) continue;
    // An accepted connection has the same local port as the socket that accepted it, so the port
    // alone does not single out the listener.
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &m) != 0 || !listening) continue;
    if (ntohs(a.sin_port) == server.Port()) return fd;
  }
  return -1;
}

TEST(ServerTest, SaysOnceWhenItStopsTakingConnectionsByItself) {
  std::atomic<int> told{0};
  std::string why;
  base::Event said;
  ServerOptions o;
  o.trouble = [&](const Error& e) {
    // The post-increment yields the old count, so just the first call writes `why`. The event
    // fires after that write, so the test reads the finished string once its wait returns.
    if (told++ == 0) why = e.Message();
    said.Fire();
  };
  auto server = Serve(Echo, o);
  int fd = ListeningSocket(*server);
  ASSERT_GE(fd, 0);
  // A listening socket shut down answers every accept with an error of its own.
  ASSERT_EQ(::shutdown(fd, SHUT_RDWR), 0);
  // The wait is bounded, so a server that never reports fails the test after five seconds instead
  // of hanging it.
  auto [ctx, cancel] = WithTimeout(Context::Background(), 5s);
  ASSERT_TRUE(said.Wait(ctx));
  cancel();
  EXPECT_NE(why.find("accept connections"), std::string::npos) << why;
  server->Shutdown();
  // Read after Shutdown, so a second report made while stopping would be counted too.
  EXPECT_EQ(told.load(), 1);

  // Stopping on purpose tells nothing.
  std::atomic<int> quiet{0};
  ServerOptions q;
  q.trouble = [&](const Error&) { ++quiet; };
  Serve(Echo, q)->Shutdown();
  EXPECT_EQ(quiet.load(), 0);
}

TEST(ServerTest, StreamsChunksAsTheHandlerWritesThem) {
  // Holds the handler between its two chunks. If the server buffered the answer until the end, the
  // client would wait for "one" while the handler waited for the client.
  Event first_read;
  auto server = Serve([&](const Request& r, ResponseWriter& w) {
    w.Start(200, {{"Content-Type", "text/plain"}});
    w.Write("one");
    first_read.Wait(r.ctx);  // the peer has the first chunk before there is a second
    w.Write("");             // nothing to send: must not end the stream
    w.Write("two");
    w.Finish();
  });
  auto c = Dial(*server);
  ASSERT_TRUE(c.Send(RequestText("GET", "/stream", "")));
  auto head = c.ReadHead();
  ASSERT_TRUE(head);
  EXPECT_EQ(head->Header("Transfer-Encoding"), "chunked");
  auto one = c.ReadChunk();
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, "one");
  first_read.Fire();
  EXPECT_EQ(c.ReadChunk().value_or("?"), "two");
  // The empty chunk is the end marker of a chunked body. The fallback "?" keeps a failed read from
  // passing as that marker.
  EXPECT_EQ(c.ReadChunk().value_or("?"), "");
  // The connection carries on after a streamed answer.
  first_read.Fire();
  ASSERT_TRUE(c.Send(RequestText("GET", "/again", "")));
  auto again = c.Read();
  ASSERT_TRUE(again);
  // The whole-answer read joins the chunks, and the empty write again leaves no trace.
  EXPECT_EQ(again->body, "onetwo");
}

TEST(ServerTest, PeerLeavingMidStreamEndsTheContextAndWrites) {
  Event ended;
  std::atomic<bool> write_failed{false};
  auto server = Serve([&](const Request& r, ResponseWriter& w) {
    w.Start(200, {});
    w.Write("first");
    Event never;
    // Nothing fires this event, so the wait can end only through the request's context.
    never.Wait(r.ctx);  // a stream waiting for something to say
    write_failed = !w.Write("after");
    ended.Fire();
  });
  auto c = Dial(*server);
  ASSERT_TRUE(c.Send(RequestText("GET", "/s", "")));
  ASSERT_TRUE(c.ReadHead());
  // Reading the first chunk proves that the answer is under way, so the close lands in mid-stream
  // and not before the handler ran.
  ASSERT_EQ(c.ReadChunk().value_or(""), "first");
  c.Close();
  // The handler stores its result before firing, so the flag can be read right after this wait.
  ended.Wait();
  EXPECT_TRUE(write_failed);
}

TEST(ServerTest, OpenStreamsDoNotStarveShortCalls) {
  std::atomic<int> open{0};
  auto server = Serve(
      [&](const Request& r, ResponseWriter& w) {
        if (r.path == "/stream") {
          ++open;
          w.Start(200, {});
          Event never;
          never.Wait(r.ctx);
          return w.Finish();
        }
        Echo(r, w);
      },
      {.io_threads = 1});
  std::vector<TestClient> streams;
  // Eight blocked handlers face a single network thread. If handlers ran on that thread, the first
  // stream would already stop the second from being answered.
  for (int i = 0; i < 8; ++i) {
    streams.push_back(Dial(*server));
    ASSERT_TRUE(streams.back().Send(RequestText("GET", "/stream", "")));
    ASSERT_TRUE(streams.back().ReadHead());
  }
  // No wait is needed: the handler counts itself before it starts its answer, and the client has
  // read all eight heads.
  EXPECT_EQ(open.load(), 8);
  auto c = Dial(*server);
  ASSERT_TRUE(c.Send(RequestText("GET", "/short", "")));
  auto r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST(ServerTest, RefusesBodiesOverTheLimitWithoutReadingThem) {
  std::atomic<int> calls{0};
  auto server = Serve(
      [&](const Request& r, ResponseWriter& w) {
        ++calls;
        Echo(r, w);
      },
      {.body_limit = 1024});
  {
    auto c = Dial(*server);
    // Only the head is sent: the refusal must not wait for the promised body.
    ASSERT_TRUE(c.Send("POST /big HTTP/1.1\r\nHost: t\r\nContent-Length: 5000\r\n\r\n"));
    auto r = c.Read();
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->status, 413);
    EXPECT_EQ(r->Header("Connection"), "close");
  }
  {
    auto c = Dial(*server);
    std::string chunked = "POST /big HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Chunk sizes are hexadecimal, so "200" announces 512 bytes. The running total goes 512, 1024,
    // 1536: the second chunk just reaches the limit of 1024 and the third passes it. No final
    // chunk is sent, so the refusal cannot depend on seeing the end.
    for (int i = 0; i < 3; ++i) chunked += "200\r\n" + std::string(512, 'x') + "\r\n";
    ASSERT_TRUE(c.Send(chunked));
    auto r = c.Read();
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->status, 413);
  }
  {
    // A client that waits for "100 Continue" learns of the refusal before sending.
    auto c = Dial(*server);
    // The request announces four bytes but carries none. Four is within the limit, so the interim
    // answer is 100, and the body goes out only after it has been read.
    ASSERT_TRUE(c.Send(
        RequestText("POST", "/ok", "", {{"Content-Length", "4"}, {"Expect", "100-continue"}})));
    auto interim = c.ReadHead();
    ASSERT_TRUE(interim);
    EXPECT_EQ(interim->status, 100);
    ASSERT_TRUE(c.Send("body"));
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "POST /ok ? x= remote=yes [body]");
  }
  // The one call is the accepted request; neither refused body reached the handler.
  EXPECT_EQ(calls.load(), 1);
}

TEST(ServerTest, BodiesUpToTheLimitPassUnderTheDefaultOptions) {
  std::atomic<std::size_t> got{0};
  auto server = Serve([&](const Request& r, ResponseWriter& w) {
    got = r.body.size();
    w.Start(204, {});
  });
  constexpr std::size_t kMiB = 1 << 20;
  // The default limit is 16 << 20, or 16777216 bytes, and it is inclusive: that length passes and
  // 16777217 is refused.
  struct Case {
    std::size_t length;
    int status;
  } cases[] = {
      {kMiB - 1, 204}, {kMiB, 204},         {kMiB + 1, 204},
      {16 * kMiB, 204}, {16 * kMiB + 1, 413},
  };
  for (const auto& k : cases) {
    // Cleared for each case, so a refused request must leave it at 0 and cannot pass on the size
    // stored by the case before.
    got = 0;
    auto c = Dial(*server);
    // The head is written by hand so that it can promise a length without the body following it.
    std::string head = fmt::format("POST /n HTTP/1.1\r\nHost: t\r\nContent-Length: {}\r\n\r\n",
                                   k.length);
    ASSERT_TRUE(c.Send(head));
    // A refusal comes before any body is sent; a body within the limit is read whole.
    if (k.status != 413) {
      ASSERT_TRUE(c.Send(std::string(k.length, 'x')));
    }
    auto r = c.Read();
    ASSERT_TRUE(r) << k.length << ": " << r.error().Message();
    EXPECT_EQ(r->status, k.status) << k.length;
    EXPECT_EQ(got.load(), k.status == 204 ? k.length : 0) << k.length;
  }
}

// A body that never ends: the head, then a chunk now and then for as long as the test runs.
std::string EndlessHead(std::string_view path, const Headers& fields = {}) {
  // The result carries one four-byte chunk and no closing empty chunk, so a server that waits for
  // the whole body would not get to answer. Callers may append further chunks to it.
  std::string h = fmt::format("POST {} HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n", path);
  for (const auto& [k, v] : fields) h += fmt::format("{}: {}\r\n", k, v);
  return h + "\r\n" + "4\r\nmore\r\n";
}

TEST(ServerTest, TheScreenDecidesOnTheHeadBeforeAnyBodyIsRead) {
  std::atomic<int> calls{0};
  ServerOptions o;
  o.screen = [](const Request& head) -> Admission {
    // Runs on a network thread, where the header's contract says the body is still unread.
    EXPECT_TRUE(head.body.empty());
    if (head.Header("X-Pass") != "yes")
      return {.reply = Reply{.status = 401, .headers = {{"X-Why", "no pass"}}, .body = "no"}};
    return {};
  };
  auto server = Serve(
      [&](const Request& r, ResponseWriter& w) {
        ++calls;
        Echo(r, w);
      },
      o);
  {
    auto c = Dial(*server);
    ASSERT_TRUE(c.Send(EndlessHead("/x")));
    auto r = c.Read();
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(r->Header("X-Why"), "no pass");
    EXPECT_EQ(r->Header("Connection"), "close");
    EXPECT_EQ(r->body, "no");
  }
  {
    // Pipelined requests behind a refused one are never looked at.
    auto c = Dial(*server);
    ASSERT_TRUE(c.Send(RequestText("GET", "/a", "") +
                       RequestText("GET", "/b", "", {{"X-Pass", "yes"}})));
    // An empty response takes the place of a failed read, so the comparison fails instead of
    // reading a missing value.
    EXPECT_EQ(c.Read().value_or(TestResponse{}).status, 401);
    EXPECT_TRUE(c.PeerClosed());
  }
  auto c = Dial(*server);
  ASSERT_TRUE(c.Send(RequestText("POST", "/in", "body", {{"X-Pass", "yes"}})));
  EXPECT_EQ(c.Read().value_or(TestResponse{}).body, "POST /in ? x= remote=yes [body]");
  // The request for "/b" carried a valid pass, so it would have been counted had the server gone
  // on past the refused "/a".
  EXPECT_EQ(calls.load(), 1);
}

TEST(ServerTest, TheServersOwnRefusalsAreWordedByTheHook) {
  ServerOptions o;
  o.body_limit = 10;
  o.header_limit = 2048;
  // The body joins the three arguments, so one comparison checks them all. A null head, given when
  // the header could not be read, shows as "-".
  o.refusal = [](int status, std::string_view why, const Request* head) {
    return Reply{.status = status,
                 .headers = {{"Content-Type", "application/json"}},
                 .body = fmt::format("{}|{}|{}", status, head ? head->path : "-", why)};
  };
  auto server = Serve(Echo, o);
  // A declared length is known up front, so the first message can name 11 bytes. The chunked body
  // has no declared total: it holds 4 bytes, then hexadecimal 10, which is 16, making 20 against a
  // limit of 10, and the message names only the limit. The last two fail before a head exists.
  struct Case {
    std::string bytes;
    std::string body;
  } cases[] = {
      {RequestText("POST", "/big", std::string(11, 'x')),
       "413|/big|request body too large: 11 bytes, the limit is 10"},
      {EndlessHead("/chunked") + "10\r\n" + std::string(16, 'y') + "\r\n",
       "413|/chunked|request body too large: the limit is 10"},
      {"GET / HTTP/1.1\r\nX: " + std::string(4000, 'a') + "\r\n\r\n",
       "431|-|request header too large"},
      {"NOT HTTP\r\n\r\n", "400|-|malformed request: bad target"},
  };
  for (const auto& k : cases) {
    auto c = Dial(*server);
    ASSERT_TRUE(c.Send(k.bytes));
    auto r = c.Read();
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->body, k.body);
    EXPECT_EQ(r->Header("Content-Type"), "application/json");
  }
}

TEST(ServerTest, EveryWaitOnThePeerHasADeadline) {
  ServerOptions o;
  // All four deadlines are short, so each block below has to leave the peer waiting in just one
  // phase to show which one ended it.
  o.idle_timeout = 200ms;
  o.header_timeout = 200ms;
  o.body_timeout = 200ms;
  o.write_timeout = 200ms;
  std::atomic<bool> write_failed{false};
  Event flood_over;
  auto server = Serve(
      [&](const Request& r, ResponseWriter& w) {
        if (r.path != "/flood") return Echo(r, w);
        w.Start(200, {});
        std::string block(1 << 20, 'x');
        // Writes until one fails. The client reads nothing, so the socket buffers fill up and a
        // write then waits until its deadline passes.
        while (w.Write(block)) {
        }
        write_failed = true;
        flood_over.Fire();
      },
      o);
  {
    // Idle after an answer: closed without a word.
    auto c = Dial(*server);
    ASSERT_TRUE(c.Send(RequestText("GET", "/", "")));
    ASSERT_TRUE(c.Read());
    EXPECT_TRUE(c.PeerClosed());
  }
  {
    // The silent wait also applies to a new connection that has not yet sent its first request.
    auto c = Dial(*server);  // never says a thing
    EXPECT_TRUE(c.PeerClosed());
  }
  {
    // A header trickling in (the attack of a byte now and then) is cut off.
    auto c = Dial(*server);
    // The blank line that ends a header is missing. Since a request has begun, the peer is told
    // 408, unlike an idle one, which is just closed.
    ASSERT_TRUE(c.Send("GET / HTTP/1.1\r\nHost: t\r\n"));
    auto r = c.Read();
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->status, 408);
  }
  {
    auto c = Dial(*server);
    // Three of the promised 100 bytes arrive, so here the body deadline runs out.
    ASSERT_TRUE(c.Send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\nabc"));
    auto r = c.Read();
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->status, 408);
  }
  {
    // A peer that stops taking an answer is taken to be gone: the handler's writes fail.
    auto c = Dial(*server);
    ASSERT_TRUE(c.Send(RequestText("GET", "/flood", "")));
    flood_over.Wait();
    EXPECT_TRUE(write_failed);
  }
}

TEST(ServerTest, IdleConnectionsMakeRoomAndStreamsAreCappedBelowTheThreads) {
  ServerOptions o;
  o.max_connections = 4;
  o.max_lasting = 2;
  // The screen marks a request as lasting from its path alone; the handler below must treat the
  // same path as the stream for the counts to agree.
  o.screen = [](const Request& head) { return Admission{.lasting = head.path == "/stream"}; };
  std::atomic<int> open{0};
  auto server = Serve(
      [&](const Request& r, ResponseWriter& w) {
        if (r.path != "/stream") return Echo(r, w);
        ++open;
        w.Start(200, {});
        w.Write("open");
        Event never;
        never.Wait(r.ctx);
      },
      o);
  // Four idle connections fill every place; a fifth still gets its answer, and the oldest idle
  // one made room for it.
  std::vector<TestClient> idle;
  // The order matters: the first one dialled has waited longest and is the one expected to be
  // closed.
  for (int i = 0; i < 4; ++i) idle.push_back(Dial(*server));  // taken in this order
  auto fresh = Dial(*server);
  ASSERT_TRUE(fresh.Send(RequestText("GET", "/fresh", "")));
  EXPECT_EQ(fresh.Read().value_or(TestResponse{}).status, 200);
  EXPECT_TRUE(idle.front().PeerClosed());

  // Two streams take every lasting place: a third is refused, a short call goes on.
  std::vector<TestClient> streams;
  // The places are already full, so these newcomers rely on older connections that are still
  // waiting for a request. Reading each head makes sure that a stream holds its lasting place
  // before the next one is tried.
  for (int i = 0; i < 2; ++i) {
    streams.push_back(Dial(*server));
    ASSERT_TRUE(streams.back().Send(RequestText("GET", "/stream", "")));
    ASSERT_TRUE(streams.back().ReadHead());
  }
  auto third = Dial(*server);
  ASSERT_TRUE(third.Send(RequestText("GET", "/stream", "")));
  EXPECT_EQ(third.Read().value_or(TestResponse{}).status, 429);
  auto shorter = Dial(*server);
  ASSERT_TRUE(shorter.Send(RequestText("GET", "/short", "")));
  EXPECT_EQ(shorter.Read().value_or(TestResponse{}).status, 200);
  // The third stream was refused before its handler ran, so it was not counted.
  EXPECT_EQ(open.load(), 2);
}

TEST(ServerTest, MalformedRequestsGetAnAnswerNotAHang) {
  auto server = Serve(Echo, {.header_limit = 4096});
  struct Case {
    std::string bytes;
    int status;
  };
  // In turn: a bad request line, a field without a colon, a length that is not a number, a chunk
  // size that is not hexadecimal, and a field of 8000 bytes against a header limit of 4096.
  std::vector<Case> cases = {
      {"NOT HTTP AT ALL\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nBad Header\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nHost: t\r\nContent-Length: x\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"GET / HTTP/1.1\r\nX-Long: " + std::string(8000, 'a') + "\r\n\r\n", 431},
  };
  for (const auto& k : cases) {
    auto c = Dial(*server);
    ASSERT_TRUE(c.Send(k.bytes));
    auto r = c.Read();
    ASSERT_TRUE(r) << k.bytes.substr(0, 40) << ": " << r.error().Message();
    EXPECT_EQ(r->status, k.status) << k.bytes.substr(0, 40);
    // After a malformed request the server cannot tell where the next one would begin, so the
    // connection must not be kept.
    EXPECT_TRUE(c.PeerClosed());
  }
  // A connection cut in the middle of a request costs nothing but itself.
  {
    auto c = Dial(*server);
    ASSERT_TRUE(c.Send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\nabc"));
    c.Close();
  }
  auto c = Dial(*server);
  ASSERT_TRUE(c.Send(RequestText("GET", "/fine", "")));
  EXPECT_EQ(c.Read().value_or(TestResponse{}).status, 200);
}

TEST(ServerTest, FramesWhateverTheHandlerLeavesUndone) {
  // Each path leaves out or breaks a different part of answering, and the server has to complete
  // the framing itself. Paths not named here fall through to the 204 at the end.
  auto server = Serve([](const Request& r, ResponseWriter& w) {
    if (r.path == "/silent") return;  // never answers
    if (r.path == "/throws") throw std::runtime_error("boom");
    if (r.path == "/finish-only") return w.Finish();
    if (r.path == "/short") {
      // Promises ten bytes and delivers three.
      w.Start(200, {{"Content-Length", "10"}});
      w.Write("abc");
      return w.Finish();
    }
    if (r.path == "/injected") {
      w.Start(200,
              {{"X-Ok", "fine"}, {"X-Bad", "a\r\nSet-Cookie: evil=1"}, {"Content-Length", "2"}});
      w.Write("ok");
      return;  // left for the server to finish
    }
    w.Start(204, {});
  });
  auto c = Dial(*server);
  // All these requests share one connection, so an answer framed wrongly would also upset the
  // reads after it. The flag passed to Read says that no body follows a HEAD answer, whatever its
  // length field says.
  auto ask = [&](std::string_view path, std::string_view method = "GET") {
    EXPECT_TRUE(c.Send(RequestText(method, path, "")));
    auto r = c.Read(method == "HEAD");
    EXPECT_TRUE(r) << path;
    return r.value_or(TestResponse{});
  };
  EXPECT_EQ(ask("/silent").status, 500);
  EXPECT_EQ(ask("/throws").status, 500);
  auto finish_only = ask("/finish-only");
  EXPECT_EQ(finish_only.status, 200);
  EXPECT_EQ(finish_only.Header("Content-Length"), "0");
  auto injected = ask("/injected");
  EXPECT_EQ(injected.body, "ok");
  EXPECT_EQ(injected.Header("X-Ok"), "fine");
  // The field whose value holds a line break is left out whole, so neither it nor the text after
  // the break shows up as a field, while its neighbours are still sent.
  EXPECT_EQ(injected.Header("X-Bad"), "");
  EXPECT_EQ(injected.Header("Set-Cookie"), "");
  EXPECT_EQ(ask("/no-content").status, 204);
  // A HEAD answer carries the fields but no body: the next answer reads cleanly.
  auto head = ask("/injected", "HEAD");
  EXPECT_EQ(head.Header("Content-Length"), "2");
  EXPECT_EQ(ask("/finish-only").status, 200);
  // A body shorter than promised cannot be mistaken for a whole one: the connection ends.
  EXPECT_TRUE(c.Send(RequestText("GET", "/short", "")));
  // The parts are read one by one because a read of the whole answer would wait for ten bytes.
  auto r = c.ReadHead();
  ASSERT_TRUE(r);
  EXPECT_EQ(c.ReadBytes(3).value_or(""), "abc");
  EXPECT_TRUE(c.PeerClosed());
}

TEST(ServerTest, Http10ClientsGetAnAnswerEndedByClosing) {
  auto server = Serve([](const Request&, ResponseWriter& w) {
    w.Start(200, {});
    w.Write("streamed");
    w.Finish();
  });
  auto c = Dial(*server);
  ASSERT_TRUE(c.Send("GET / HTTP/1.0\r\n\r\n"));
  auto r = c.Read();
  ASSERT_TRUE(r);
  // Chunked framing does not exist in HTTP/1.0, so the end of a body without a length can only be
  // marked by closing the connection.
  EXPECT_EQ(r->Header("Transfer-Encoding"), "");
  EXPECT_EQ(r->body, "streamed");
}

TEST(ServerTest, ShutdownEndsStreamsAndIdleConnectionsAndWaitsForHandlers) {
  std::atomic<int> running{0};
  std::atomic<int> returned{0};
  Event started;
  auto server = Serve([&](const Request& r, ResponseWriter& w) {
    w.Start(200, {});
    // Fires on the second arrival, so both handlers are surely running when Shutdown begins.
    if (++running == 2) started.Fire();
    Event never;
    never.Wait(r.ctx);
    // Here the context ended through Shutdown and not through a lost peer, so within the grace
    // period this write must still get through.
    w.Write("ended");  // the stream may still say its last words
    ++returned;
  });
  auto s1 = Dial(*server);
  auto s2 = Dial(*server);
  auto idle = Dial(*server);
  ASSERT_TRUE(s1.Send(RequestText("GET", "/1", "")));
  ASSERT_TRUE(s2.Send(RequestText("GET", "/2", "")));
  started.Wait();
  server->Shutdown();
  EXPECT_EQ(returned.load(), 2);  // every handler returned before Shutdown did
  for (auto* c : {&s1, &s2}) {
    auto r = c->Read();
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->body, "ended");  // the stream was closed properly, with its last chunk
  }
  EXPECT_TRUE(idle.PeerClosed());
  // The listening socket is gone, so the old port refuses new connections.
  EXPECT_FALSE(TestClient::Dial(server->Port()).has_value());
  server->Shutdown();  // twice is fine
}

// Bytes waiting for their peers are bounded in all: past the bound, the reader that has kept
// its bytes waiting longest is dropped, and the others go on.
TEST(ServerTest, PastTheUnsentBoundTheSlowestReaderIsDropped) {
  // One block is 32 MiB and the bound below is 48 MiB. A single waiting block fits; the second
  // brings the total to 64 MiB and forces a drop. The write timeout is set to ten seconds so that
  // the bound, and not the deadline, is what ends the slow reader.
  constexpr std::size_t kBlock = 32 << 20;  // far more than the sockets' buffers take
  std::atomic<int> failed{0};
  std::mutex mu;
  std::vector<std::string> dropped;
  Event first_waiting;
  auto server = Serve(
      [&](const Request& r, ResponseWriter& w) {
        w.Start(200, {});
        std::string block(kBlock, 'x');
        // Fired before the write, because Write does not return while the peer leaves its block
        // untaken. The test therefore adds a short sleep to let the block be handed over first,
        // which makes it the one waiting longest.
        if (r.path == "/first") first_waiting.Fire();
        if (!w.Write(block)) {
          ++failed;
          std::lock_guard lock(mu);
          dropped.push_back(r.path);
        }
      },
      {.write_timeout = 10s, .max_unsent = kBlock + kBlock / 2});
  auto slow = Dial(*server);
  ASSERT_TRUE(slow.Send(RequestText("GET", "/first", "")));
  first_waiting.Wait();
  std::this_thread::sleep_for(50ms);  // its block is handed to the network and waits
  auto next = Dial(*server);
  ASSERT_TRUE(next.Send(RequestText("GET", "/second", "")));
  auto head = next.ReadHead();
  ASSERT_TRUE(head) << head.error().Message();
  // The second block is taken whole as one chunk, so dropping the first reader has not harmed this
  // answer.
  auto body = next.ReadChunk();
  ASSERT_TRUE(body) << body.error().Message();
  EXPECT_TRUE(slow.PeerClosed());
  EXPECT_EQ(failed, 1);
  // Handlers add to the list from their own threads, so the test reads it under the same lock.
  std::lock_guard lock(mu);
  EXPECT_EQ(dropped, std::vector<std::string>{"/first"});
}

TEST(ServerTest, ShutdownClosesAPeerThatStopsReadingAfterTheGrace) {
  std::atomic<bool> write_failed{false};
  Event writing;
  auto server = Serve(
      [&](const Request&, ResponseWriter& w) {
        w.Start(200, {});
        writing.Fire();
        std::string block(1 << 20, 'x');
        // The write deadline keeps its default of 30 seconds, so with a grace of 50 ms it is
        // Shutdown closing the connection that should end this loop.
        while (w.Write(block)) {
        }
        write_failed = true;
      },
      {.grace = 50ms});
  auto c = Dial(*server);
  ASSERT_TRUE(c.Send(RequestText("GET", "/flood", "")));
  writing.Wait();  // the client never reads: the handler's writes block once buffers fill
  server->Shutdown();
  // Shutdown returns only after the handler has, so the flag is final here and needs no further
  // wait.
  EXPECT_TRUE(write_failed);
}

}  // namespace
}  // namespace tarvo::base::http
