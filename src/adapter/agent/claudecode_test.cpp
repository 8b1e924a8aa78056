#include "adapter/agent/claudecode.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "base/test_waits.hpp"

namespace tarvo::adapter::agent {
namespace {

namespace fs = std::filesystem;
using core::port::Kind;
using core::port::Step;
using namespace std::chrono_literals;

// The process id keeps test programs running side by side apart, and the clock count does the same
// for calls within one process. Whoever asks for the folder removes it.
fs::path freshFolder(const std::string& name) {
  fs::path p = fs::temp_directory_path() /
               fmt::format("tarvo-claudecode-{}-{}-{}", name, ::getpid(),
                           std::chrono::steady_clock::now().time_since_epoch().count());
  fs::create_directories(p);
  return p;
}

// The mode replaces whatever the umask gave the new file, so a test can decide exactly whether the
// file counts as runnable. The script inside is never run here.
void touch(const fs::path& p, fs::perms mode) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "#!/bin/sh\n";
  fs::permissions(p, mode);
}

// The stand-in's own record of one run: its arguments, environment, folder and group.
// The one asked `asked` when it is given, else any.
nlohmann::json recorded(const fs::path& folder, const std::string& asked = "") {
  for (const auto& e : fs::directory_iterator(folder)) {
    std::ifstream in(e.path());
    std::stringstream s;
    s << in.rdbuf();
    // Parsing without exceptions turns a record that is still being written into a discarded
    // value. It is skipped like a foreign file, so a caller that polls simply finds it on a later
    // try.
    auto j = nlohmann::json::parse(s.str(), nullptr, false);
    if (j.is_discarded() || !j.contains("argv")) continue;
    auto argv = j["argv"].get<std::vector<std::string>>();
    // The question is the argument right after `-p`. Both iterators are checked before the
    // dereference, since a record may lack the flag or end with it.
    auto p = std::ranges::find(argv, "-p");
    if (asked.empty() || (p != argv.end() && p + 1 != argv.end() && *(p + 1) == asked)) return j;
  }
  // This is a JSON null, which callers test with `is_null()` before they index into it.
  return {};
}

// Signal 0 delivers nothing and only asks whether the process exists. ESRCH is required because a
// failure such as EPERM would mean that it still does.
bool gone(pid_t pid) {
  // Neither running nor left unreaped: a zombie of ours would still have its /proc entry.
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Gives each test its own vault, record and private folders, so what is found in them can only
// come from that test's runs. Settings that an agent copies hold a callback into the fixture, so
// agents must not outlive it; as locals of the test body they don't.
class ClaudeCodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = freshFolder("vault");
    record_ = freshFolder("record");
    private_ = freshFolder("private");
    ::setenv("STAND_IN_RECORD", record_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("STAND_IN_RECORD");
    // With an error code, a folder that can't be removed doesn't throw out of the teardown.
    std::error_code ec;
    for (const auto& p : {root_, record_, private_}) fs::remove_all(p, ec);
  }

  Settings settings() {
    Settings s;
    s.Command = {"python3", TARVO_STAND_IN};
    s.Root = root_.string();
    s.Tools = {"http://127.0.0.1:9/mcp", "secret-token-123"};
    s.Allowed = {std::string(kToolPrefix) + "*"};
    // Keys are full tool names, prefix included. `paths` is a list, which makes the step name its
    // first entry and count the others. WebSearch is left out of the vocabulary on purpose of
    // contrast: it is shown as `Outside` under its own name.
    s.Vocabulary["mcp__tarvo__note_read"] = {
        .Title = "Read notes", .About = "paths", .Is = Kind::Looking};
    s.Vocabulary["mcp__tarvo__note_write"] = {
        .Title = "Write a note", .About = "path", .Is = Kind::Writing};
    // Only this entry names the fields for the old and new text, which a live edit needs before it
    // can be drawn.
    s.Vocabulary["mcp__tarvo__note_edit"] = {.Title = "Edit a note",
                                             .About = "path",
                                             .Is = Kind::Writing,
                                             .Stood = "stood",
                                             .Becomes = "becomes"};
    // Shorter than the default of 2 seconds to keep the tests quick. The "stubborn" row measures
    // against this same 300 ms, so change both together.
    s.Grace = 300ms;
    s.Private = private_.string();
    s.Trouble = [this](const base::Error& e) { troubles_.push_back(e.Message()); };
    return s;
  }

  // Every step of a run of `asked` until its queue closes.
  std::vector<Step> all(Agent& a, const std::string& asked, const std::string& conversation = "") {
    // One deadline covers the start and every wait for a step, so a child that hangs ends the loop
    // instead of blocking the test.
    auto ctx = base::testing::Within(30s);
    auto w = a.Take(ctx, {asked, "", conversation});
    // `ASSERT_TRUE` needs a function that returns void, so this expects and then leaves by hand
    // with no steps.
    EXPECT_TRUE(w.has_value()) << (w ? "" : w.error().Message());
    if (!w) return {};
    std::vector<Step> steps;
    while (auto s = (*w)->Next(ctx)) steps.push_back(*s);
    return steps;
  }

  fs::path root_, record_, private_;
  std::vector<std::string> troubles_;
};

std::vector<Kind> kinds(const std::vector<Step>& steps) {
  std::vector<Kind> k;
  for (const auto& s : steps) k.push_back(s.Is);
  return k;
}

// Names are compared whole: `CLAUDECODE` goes but `CLAUDECODE_X` stays. A variable with an empty
// value is still removed, an entry without an equals sign is kept, and the order of the rest is
// unchanged.
TEST(ClaudeCodeWords, TheEnvironmentLosesOnlyTheVariablesOfAnAgentThatStartedUs) {
  EXPECT_EQ(Environment({"PATH=/bin", "CLAUDECODE=1", "CLAUDECODE_X=2", "CLAUDE_PID=4", "NOEQUALS",
                         "CLAUDE_EFFORT=", "HOME=/h"}),
            (std::vector<std::string>{"PATH=/bin", "CLAUDECODE_X=2", "NOEQUALS", "HOME=/h"}));
}

// An unfinished value gives as much as has arrived: `{"path":"notes/a.` gives `notes/a.`. A key
// cut short, or one with no colon after it, gives nothing, and so does a value that has only been
// opened; the caller can't tell these apart. Escapes come back decoded.
TEST(ClaudeCodeWords, AFieldIsGlimpsedFromInputStillArriving) {
  struct Case {
    std::string field, partial, want;
  } cases[] = {
      {"path", R"({"path": "notes/a.md", "stood": "x)", "notes/a.md"},
      {"path", R"({"path":"notes/a.)", "notes/a."},
      {"path", R"({"pa)", ""},
      {"path", R"({"path" 3)", ""},
      {"stood", R"({"path":"a","stood":"say \"hi\" now)", "say \"hi\" now"},
      {"stood", R"({"stood":"line\nnext)", "line\nnext"},
      // A piece that ends inside an escape or a letter of several bytes gives what came before.
      {"stood", R"({"stood":"caf\u00)", "caf"},
      {"stood", "{\"stood\":\"caf\xC3", "caf"},
      {"becomes", R"({"becomes":"")", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Glimpsed(c.field, c.partial), c.want) << c.partial;
}

// The steps build on one another: each adds a candidate that ranks above the one found before, so
// their order matters. PATH beats `.local/bin`, which beats the folder of a node version.
TEST(ClaudeCodeWords, TheProgramIsFoundOnThePathThenInTheUsualPlaces) {
  fs::path home = freshFolder("home"), bin = freshFolder("bin");
  touch(home / ".local/bin/claude", fs::perms::owner_read | fs::perms::owner_write);
  touch(home / ".nvm/versions/node/v20/bin/claude", fs::perms::owner_all);
  // Without execute bits the first place is passed over for the wildcard one.
  EXPECT_EQ(Installed("/nowhere", home.string()),
            (home / ".nvm/versions/node/v20/bin/claude").string());
  fs::permissions(home / ".local/bin/claude", fs::perms::owner_all);
  EXPECT_EQ(Installed("/nowhere", home.string()), (home / ".local/bin/claude").string());
  touch(bin / "claude", fs::perms::owner_all);
  EXPECT_EQ(Installed("/nowhere:" + bin.string(), home.string()), (bin / "claude").string());
  // With neither PATH nor home to search, the answer depends on the machine, so the expected value
  // is worked out here.
  EXPECT_EQ(Installed("", ""),
            fs::exists("/usr/local/bin/claude") ? "/usr/local/bin/claude" : "claude");
  fs::remove_all(home);
  fs::remove_all(bin);
}

TEST_F(ClaudeCodeTest, TheCommandLineCarriesTheFlagsAndNeverTheToken) {
  Settings s = settings();
  s.Model = "opus";
  Agent a(s);
  auto args = a.Arguments({"what links here?", "notes/a.md", ""}, "/run/x/tools.json");
  // The whole list is compared, so order counts too. `30` comes from leaving `Turns` at 0, and
  // `Manners` is called for its text, whose wording the two checks below look at.
  std::vector<std::string> want = {"python3",
                                   TARVO_STAND_IN,
                                   "-p",
                                   "what links here?",
                                   "--output-format",
                                   "stream-json",
                                   "--verbose",
                                   "--include-partial-messages",
                                   "--strict-mcp-config",
                                   "--mcp-config",
                                   "/run/x/tools.json",
                                   "--tools",
                                   "WebSearch,WebFetch",
                                   "--permission-mode",
                                   "dontAsk",
                                   "--max-turns",
                                   "30",
                                   "--append-system-prompt",
                                   Manners("notes/a.md"),
                                   "--setting-sources",
                                   "",
                                   "--model",
                                   "opus",
                                   "--allowedTools",
                                   "mcp__tarvo__*"};
  EXPECT_EQ(args, want);
  EXPECT_THAT(Manners("notes/a.md"),
              ::testing::HasSubstr("The note in front of them is at notes/a.md."));
  EXPECT_THAT(Manners(""), ::testing::Not(::testing::HasSubstr("in front of them is")));

  // The running child: its folder is the vault, its group its own, and the token only in a file
  // that only this user can read, gone once the run is over.
  ::setenv("CLAUDECODE", "1", 1);
  auto ctx = base::testing::Within(30s);
  // This question keeps the child alive, so its configuration file can be examined while it is in
  // use.
  auto w = a.Take(ctx, {"hang", "", ""});
  ::unsetenv("CLAUDECODE");
  ASSERT_TRUE(w.has_value());
  ASSERT_TRUE((*w)->Next(ctx).has_value());  // the stand-in is thinking
  auto run = recorded(record_);
  ASSERT_FALSE(run.is_null());
  EXPECT_EQ(run["cwd"], root_.string());
  // A process whose group id equals its own id leads that group, which is what lets a signal to
  // `-pid` reach all of it.
  EXPECT_EQ(run["pgid"], run["pid"]);
  EXPECT_FALSE(run["env"].contains("CLAUDECODE"));
  const std::string dumped = run["argv"].dump();
  EXPECT_EQ(dumped.find("secret-token-123"), std::string::npos);
  auto argv = run["argv"].get<std::vector<std::string>>();
  auto at = std::ranges::find(argv, "--mcp-config");
  ASSERT_NE(at, argv.end());
  fs::path config = *(at + 1);
  struct stat st {};
  ASSERT_EQ(::stat(config.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(config.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(config.parent_path().parent_path(), private_);
  std::ifstream in(config);
  std::stringstream text;
  text << in.rdbuf();
  // The first comparison ties the file to `Servers`; the next pins the exact text, so a change in
  // `Servers` itself shows up as well.
  EXPECT_EQ(text.str(), Servers({"http://127.0.0.1:9/mcp", "secret-token-123"}));
  EXPECT_EQ(text.str(), R"({"mcpServers":{"tarvo":{"type":"http","url":"http://127.0.0.1:9/mcp",)"
                        R"("headers":{"Authorization":"Bearer secret-token-123"}}}})");
  EXPECT_TRUE((*w)->Stop().has_value());
  // Checked at once, without polling: by the time `Stop` returns, the folder must be removed and
  // the child reaped.
  EXPECT_FALSE(fs::exists(config.parent_path()));
  EXPECT_TRUE(gone(run["pid"].get<pid_t>()));
}

// Every behaviour of the stand-in, good and bad: what the window is shown, how the run ends, and
// that nothing of the child is left behind.
TEST_F(ClaudeCodeTest, EveryBehaviourEndsWithTheChildAndItsGroupReaped) {
  // In a row that is stopped, `starts` lists the steps to read before stopping; in the others it
  // is only the beginning of what must come. An empty list in a stopped row means that the child
  // says nothing before the stop.
  struct Case {
    std::string asked;
    bool stop;                 // stopped from outside once it has started
    std::vector<Kind> starts;  // the first kinds of step
    std::string failed;        // the last step's failure when it ends by itself
    std::string said;          // what it says, all pieces together
  } cases[] = {
      {"talk",
       false,
       {Kind::Thinking, Kind::Saying, Kind::Saying, Kind::Looking},
       "",
       "Hello, reading.All read."},
      {"toolfail", false, {Kind::Thinking, Kind::Looking}, "the tool failed", ""},
      {"garbage", false, {Kind::Thinking, Kind::Saying}, "", "still here"},
      {"huge", false, {Kind::Thinking, Kind::Saying}, "", "after the long line"},
      {"quick", false, {}, "", ""},
      {"crash", false, {}, "the stand-in fell over", ""},
      {"novault", false, {}, "the agent was started without this vault", ""},
      {"grandchild", false, {Kind::Saying}, "", "left one behind"},
      {"deep", false, {Kind::Thinking, Kind::Saying}, "", "after the deep line"},
      {"bigcall", false, {Kind::Thinking, Kind::Writing, Kind::Writing}, "", ""},
      {"hang", true, {Kind::Thinking}, "", ""},
      {"silent", true, {}, "", ""},
      {"stubborn", true, {}, "", ""},
  };
  // The rows run at once, each with an agent of its own.
  auto check = [&](const Case& c) {
    // Rows fail in any order, so each message carries the name of its question.
    SCOPED_TRACE(c.asked);
    std::mutex mu;
    std::vector<std::string> troubles;
    // Each row counts troubles of its own, as the fixture's list would mix those of rows running
    // together.
    Settings settled = settings();
    settled.Trouble = [&](const base::Error& e) {
      std::lock_guard lock(mu);
      troubles.push_back(e.Message());
    };
    Agent a(settled);
    auto ctx = base::testing::Within(30s);
    auto w = a.Take(ctx, {c.asked, "", ""});
    ASSERT_TRUE(w.has_value());
    std::vector<Step> steps;
    auto began = std::chrono::steady_clock::now();
    if (c.stop) {
      for (const Kind k : c.starts) {
        auto s = (*w)->Next(ctx);
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(s->Is, k);
      }
      // "silent" and "stubborn" send no step, so their record is the only sign that the child is
      // up.
      ASSERT_TRUE(base::testing::Eventually([&] { return !recorded(record_, c.asked).is_null(); }));
      // Restarted here so that the time measured is that of the stop, without the child's start.
      began = std::chrono::steady_clock::now();
      EXPECT_TRUE((*w)->Stop().has_value());
      EXPECT_FALSE((*w)->Next(ctx).has_value()) << "nothing is sent after a stop";
    } else {
      while (auto s = (*w)->Next(ctx)) steps.push_back(*s);
      ASSERT_FALSE(steps.empty());
      EXPECT_EQ(steps.back().Is, Kind::Stopped);
      EXPECT_EQ(steps.back().Failed, c.failed);
      auto k = kinds(steps);
      // Must come first: the range built below would run past the end of a shorter list.
      ASSERT_GE(k.size(), c.starts.size());
      EXPECT_EQ(std::vector<Kind>(k.begin(), k.begin() + c.starts.size()), c.starts);
      // Steps of 200 bytes up to 1,600 make 8, and growing by an eighth from there to about 2 MiB
      // takes some 61 more, well under the limit. A step for every 200 bytes would make over
      // 10,000.
      if (c.asked == "bigcall") {
        // A step at the start, every 200 bytes and then every eighth more, and at the end.
        EXPECT_LT(k.size(), 100u);
        // The last step is `Stopped`, so the one before it is the call's final `Writing` step,
        // which must count the whole input: 2,097,182 bytes.
        EXPECT_EQ(steps[k.size() - 2].About, "big.md");
        EXPECT_EQ(steps[k.size() - 2].Written, 2 * 1024 * 1024 + 30);
      }
      std::string said;
      for (const auto& s : steps) {
        if (s.Is == Kind::Saying) said += s.Text;
      }
      // Joining the pieces catches text that was lost as well as text sent twice.
      EXPECT_EQ(said, c.said);
    }
    auto took = std::chrono::steady_clock::now() - began;
    if (c.asked == "stubborn") {
      EXPECT_GE(took, 300ms) << "SIGTERM is given its grace";
    }
    {
      std::lock_guard lock(mu);
      // The condition groups as `(crash or toolfail) ? 1 : 0`. "novault" also ends with a failure
      // in its last step, yet is expected to report no trouble.
      EXPECT_EQ(troubles.size(), c.asked == "crash" || c.asked == "toolfail" ? 1u : 0u);
    }
    // The rows share one record folder, so the question is needed to find the right record.
    auto run = recorded(record_, c.asked);
    ASSERT_FALSE(run.is_null());
    const auto pid = run["pid"].get<pid_t>();
    EXPECT_TRUE(gone(pid));
    // Polled, unlike the child itself: a killed grandchild is reaped by another process, and until
    // then the group still exists.
    EXPECT_TRUE(base::testing::Eventually([&] { return ::kill(-pid, 0) != 0; }, 3s))
        << "the child's group is gone";
  };
  // Declared after `cases` and `check`, so it is destroyed first and joins every thread while what
  // they refer to is still there.
  std::vector<std::jthread> rows;
  for (const auto& c : cases) rows.emplace_back(check, std::cref(c));
}

TEST_F(ClaudeCodeTest, AToolCallShowsWhatItIsAboutWhileItsInputArrives) {
  Agent a(settings());
  auto steps = all(a, "talk");
  std::vector<Step> reads, outside;
  for (const auto& s : steps) {
    if (s.Is == Kind::Looking) reads.push_back(s);
    if (s.Is == Kind::Outside) outside.push_back(s);
  }
  ASSERT_GE(reads.size(), 2u);
  // The first step goes out when the call begins, before any of its input has arrived.
  EXPECT_EQ(reads.front().Written, 0);
  EXPECT_EQ(reads.back().About, "notes/a.md and 2 more");
  EXPECT_EQ(reads.back().Tool, "Read notes");
  EXPECT_EQ(reads.back().Call, "call-1");
  // Counts the bytes of the raw JSON input, 41 here, and not those of the paths inside it.
  EXPECT_EQ(
      reads.back().Written,
      static_cast<int64_t>(std::string(R"({"paths": ["notes/a.md", "b.md", "c.md"]})").size()));
  ASSERT_FALSE(outside.empty());
  EXPECT_EQ(outside.back().Tool, "WebSearch");
  EXPECT_EQ(std::ranges::count(kinds(steps), Kind::Answered), 2);
}

TEST_F(ClaudeCodeTest, AConversationResumesItsSessionUntilItIsFinished) {
  Agent a(settings());
  auto first = all(a, "talk", "c1");
  ASSERT_FALSE(first.empty());
  const std::string session = a.Carrying("c1");
  ASSERT_FALSE(session.empty());
  auto second = all(a, "talk", "c1");
  ASSERT_GE(second.size(), 2u);
  EXPECT_EQ(second[1].Text, "Resumed " + session + ". ");
  EXPECT_EQ(a.Carrying("c1"), session);

  // One question at a time in a conversation.
  auto ctx = base::testing::Within(30s);
  // Left running so that the next question meets a conversation that is busy.
  auto running = a.Take(ctx, {"hang", "", "c1"});
  ASSERT_TRUE(running.has_value());
  auto again = a.Take(ctx, {"talk", "", "c1"});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Message(), "this conversation is being answered already");

  // Finishing stops what runs and forgets the session.
  EXPECT_TRUE(a.Finish(ctx, "c1").has_value());
  // No step of this work has been read yet, so one still waiting in the queue would fail this.
  EXPECT_FALSE((*running)->Next(ctx).has_value());
  EXPECT_EQ(a.Carrying("c1"), "");
  auto third = all(a, "talk", "c1");
  ASSERT_GE(third.size(), 2u);
  // The plain greeting, in place of "Resumed", shows that a new session was begun.
  EXPECT_EQ(third[1].Text, "Hello");
  // Finishing no conversation, or one that never asked anything, succeeds and does nothing that
  // shows.
  EXPECT_TRUE(a.Finish(ctx, "").has_value());
  EXPECT_TRUE(a.Finish(ctx, "never-asked").has_value());
}

TEST_F(ClaudeCodeTest, TakingFailsWithoutToolsWhileClosingAndWithoutTheProgram) {
  auto ctx = base::testing::Within(30s);
  Settings none = settings();
  // The address is still set: a missing token alone is enough to be refused.
  none.Tools.Token = "";
  EXPECT_EQ(Agent(none).Take(ctx, {"talk", "", ""}).error().Message(), "no tools to give an agent");

  Settings missing = settings();
  missing.Command = {"/nonexistent/claude"};
  auto started = Agent(missing).Take(ctx, {"talk", "", ""});
  ASSERT_FALSE(started.has_value());
  // A program that can't be started is reported by `Take` itself, not by a later step.
  EXPECT_EQ(started.error().Message(), "start /nonexistent/claude: no such file or directory");
  EXPECT_TRUE(fs::is_empty(private_)) << "its private folder went with it";

  Agent a(settings());
  // `Close` must end this work before a new one is refused, and the work can still be asked for
  // steps afterwards.
  auto running = a.Take(ctx, {"hang", "", ""});
  ASSERT_TRUE(running.has_value());
  EXPECT_TRUE(a.Close().has_value());
  EXPECT_FALSE((*running)->Next(ctx).has_value());
  EXPECT_EQ(a.Take(ctx, {"talk", "", ""}).error().Message(), "this agent is closing");
}

TEST_F(ClaudeCodeTest, TheCallersEndStopsTheRun) {
  Agent a(settings());
  // Only `Take` gets this context. The waits below use others, so a `Next` that returns nothing
  // does so because the run ended.
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto w = a.Take(ctx, {"hang", "", ""});
  ASSERT_TRUE(w.has_value());
  ASSERT_TRUE((*w)->Next(base::testing::Within(30s)).has_value());
  cancel();
  EXPECT_FALSE((*w)->Next(base::testing::Within(30s)).has_value());
  auto run = recorded(record_);
  // Cancelling doesn't wait for the child as `Stop` does, hence the polling. 5 seconds leaves room
  // for the 300 ms grace and the 2 seconds the output may take to close.
  EXPECT_TRUE(base::testing::Eventually([&] { return gone(run["pid"].get<pid_t>()); }, 5s));
}

TEST_F(ClaudeCodeTest, AnEditBeingWrittenIsDrawnOnceItsOldTextIsFoundAtAPace) {
  Settings s = settings();
  // These are declared before the agent, so they outlive it and the callbacks that refer to them.
  std::mutex mu;
  std::vector<core::domain::Editing> told;
  std::vector<std::chrono::steady_clock::time_point> at;
  // The range is half open: "old words" is 9 bytes, so it stands at 10 to 19.
  s.Drafts.Where = [](const base::Context&, const std::string& path, const std::string& stood) {
    EXPECT_EQ(path, "notes/a.md");
    EXPECT_EQ(stood, "old words") << "only the whole old text is looked for";
    return Drafting::Found{10, 19, true};
  };
  // Text and time are stored under one lock, so `at[i]` is when `told[i]` arrived.
  s.Drafts.Tell = [&](const base::Context&, const core::domain::Editing& e) {
    std::lock_guard lock(mu);
    told.push_back(e);
    at.push_back(std::chrono::steady_clock::now());
  };
  Agent a(s);
  const std::string becomes = "a much longer text that replaces the old words entirely";
  auto steps = all(a, "edit notes/a.md|old words|" + becomes);
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back().Failed, "");
  std::lock_guard lock(mu);
  ASSERT_FALSE(told.empty());
  for (std::size_t i = 0; i < told.size(); ++i) {
    EXPECT_EQ(told[i].Path, "notes/a.md");
    EXPECT_EQ(told[i].From, 10);
    EXPECT_EQ(told[i].To, 19);
    EXPECT_EQ(told[i].Change, "call-e");
    EXPECT_FALSE(told[i].Done);
    // Each drawing shows the new text as far as it has come, so it must be a beginning of the
    // whole.
    EXPECT_TRUE(becomes.starts_with(told[i].Text)) << told[i].Text;
    if (i > 0) {
      // Compares arrival times of neighbouring drawings, so pieces that come faster than this must
      // be drawn together.
      EXPECT_GE(at[i] - at[i - 1], 45ms);
    }
  }
  auto edits = std::ranges::count_if(steps, [](const Step& x) { return x.Is == Kind::Writing; });
  EXPECT_GE(edits, 2);
  EXPECT_EQ(steps[steps.size() - 2].At.Path, "notes/a.md");
}

}  // namespace
}  // namespace tarvo::adapter::agent

namespace tarvo::adapter::agent {
namespace {

// Only where the real program is installed: every flag we pass is one its help lists. Only its
// help is asked for; its own service is never reached.
TEST(ClaudeCodeInstalled, ItsHelpListsEveryFlagWePass) {
  // Either variable may be unset, and a string can't be built from a null pointer.
  const char* path = std::getenv("PATH");
  const char* home = std::getenv("HOME");
  const std::string program = Installed(path ? path : "", home ? home : "");
  // The bare name is what `Installed` falls back to when it finds no file.
  if (program == "claude") GTEST_SKIP() << "the coding agent is not installed here";
  const std::string command = "'" + program + "' --help 2>&1";
  FILE* p = ::popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string help;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) help.append(buf, n);
  ::pclose(p);
  // No folder or endpoint is set, as `Arguments` only builds the list and starts nothing.
  Settings s;
  s.Command = {program};
  // Flags for the model and the allowed tools depend on these settings, so both are filled in to
  // have them checked too.
  s.Model = "m";
  s.Allowed = {"mcp__tarvo__*"};
  for (const auto& a : Agent(s).Arguments({"q", "", ""}, "/x/tools.json")) {
    // Values, the question and the program's path don't begin with a dash and are passed over.
    if (!a.starts_with("-")) continue;
    EXPECT_NE(help.find(a), std::string::npos) << a;
  }
}

}  // namespace
}  // namespace tarvo::adapter::agent
