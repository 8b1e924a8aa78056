// Conversations with the agent through the endpoint the wiring serves, the agent being our
// stand-in of the outside program: it really calls the vault's tools with the token it is given.
#include "core/usecase/agent/conversations.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "adapter/appstate/vault_registry.hpp"
#include "adapter/filesystem/identity.hpp"
#include "container/agents.hpp"
#include "container/test_home.hpp"

namespace tarvo::container {
namespace {

namespace fs = std::filesystem;
using base::Context;
using container::testing::Eventually;
using core::domain::Vault;
using core::port::Kind;
using core::port::Step;

// Each test runs with a fresh home folder that holds the registry, the index and the agent's run
// records. The order is fixed: a test makes its vaults, adjusts cfg_ if it must, then calls Open,
// and only then may it use wired_ or reaching_.
class ConversationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = container::testing::FreshHome("tarvo-conversations");
    cfg_.RegistryPath = (dir_ / "vaults.json").string();
    cfg_.IndexPath = (dir_ / "cache" / "index.db").string();
    // The agent is an ordinary child process, a Python script, so the tests go through real
    // process start, tool calls and termination.
    cfg_.Agent.Claude.Command = std::vector<std::string>{"python3", TARVO_STAND_IN};
    registry_ = adapter::appstate::VaultRegistry::At(cfg_.RegistryPath);
    fs::create_directories(dir_ / "runs");
    ::setenv("STAND_IN_RECORD", (dir_ / "runs").c_str(), 1);
  }
  void TearDown() override {
    // reaching_ was built on a reference to *wired_, so it goes first. The folder is removed last,
    // when neither is left to use the files in it.
    reaching_.reset();
    wired_.reset();
    ::unsetenv("STAND_IN_RECORD");
    fs::remove_all(dir_);
  }

  Vault MakeVault(const std::string& name, const std::map<std::string, std::string>& notes) {
    return container::testing::ListedVault(*registry_, dir_, name, notes);
  }
  static std::string Read(const fs::path& path) { return container::testing::ReadAll(path); }

  // The assertions here return from Open alone, not from the test that called it. Waiting for
  // Ready means a question is asked of a vault that has been walked, not of one still being
  // indexed.
  void Open() {
    auto w = Wired::Open(Context::Background(), cfg_);
    ASSERT_TRUE(w) << w.error().Message();
    wired_ = std::move(*w);
    ASSERT_TRUE(wired_->Show(Context::Background(), "", [](const std::string&) {}));
    ASSERT_TRUE(Eventually([&] { return wired_->Session().State().Ready; }));
    // Port 0 lets the system choose a free port, so a run does not collide with another server.
    // Lines are collected under mu_, since they may be reported from another thread.
    reaching_ = std::make_unique<Reaching>(
        Context::Background(), *wired_, AgentOptions{.addr = "127.0.0.1:0", .off = false},
        [this](const std::string& line) {
          std::lock_guard lock(mu_);
          lines_.push_back(line);
        },
        nullptr);
    reaching_->on();
  }

  std::vector<pid_t> Children() {
    std::vector<pid_t> pids;
    for (const auto& e : fs::directory_iterator(dir_ / "runs")) {
      auto j = nlohmann::json::parse(Read(e.path()), nullptr, false);
      if (!j.is_discarded()) pids.push_back(j["pid"].get<pid_t>());
    }
    return pids;
  }

  fs::path dir_;
  Config cfg_;
  std::unique_ptr<core::port::VaultRegistry> registry_;
  std::unique_ptr<Wired> wired_;
  std::unique_ptr<Reaching> reaching_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(ConversationsTest, TheAgentSearchesReadsAndEditsTheVaultThroughItsEndpoint) {
  // The front matter ends its lines with \n and the body with \r\n, so an edit that normalised
  // line endings anywhere would show in the comparison below.
  const std::string before = "---\ntitle: A\n---\n# A\r\n\r\nSome old words here, kept.\r\n";
  Vault v = MakeVault("V", {{"notes/a.md", before}, {"b.md", "# B\n\nnothing\n"}});
  Open();
  std::vector<Step> steps;
  auto asked = wired_->Talking().Ask(base::testing::Within(std::chrono::seconds(60)),
                                     {"tools notes/a.md|old words|new words", "notes/a.md", "c1"},
                                     [&](const Step& s) { return steps.push_back(s), true; });
  ASSERT_TRUE(asked) << asked.error().Message();
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back().Is, Kind::Stopped);
  EXPECT_EQ(steps.back().Failed, "");
  // What the agent says may arrive in several pieces, so the pieces are joined before they are
  // compared.
  std::string said;
  for (const auto& s : steps)
    if (s.Is == Kind::Saying) said += s.Text;
  EXPECT_EQ(said, "found 1, edited: yes");
  // Every other byte of the note stays as it was, line endings included; the note was given
  // its identity by the edit.
  std::string after = Read(fs::path(v.Path) / "notes/a.md");
  // The identity differs on each run, so its line is cut out. The pattern takes the line break on
  // both sides and puts one back: "title: A\nid: ...\n---" becomes "title: A\n---".
  after = std::regex_replace(after, std::regex("\nid: [0-9A-Z]{26}\n"), "\n");
  EXPECT_EQ(after, "---\ntitle: A\n---\n# A\r\n\r\nSome new words here, kept.\r\n");
  auto edit = std::ranges::find_if(steps, [](const Step& s) { return s.Is == Kind::Writing; });
  ASSERT_NE(edit, steps.end());
  EXPECT_EQ(edit->Tool, "Edit a note");
  EXPECT_FALSE(wired_->Talking().Answering() == nullptr);
  EXPECT_TRUE(wired_->Talking().Finish(Context::Background(), "c1"));
  // Switching the endpoint off also takes the agent away, which the null below shows.
  reaching_->off();
  EXPECT_EQ(wired_->Talking().Answering(), nullptr);
}

TEST_F(ConversationsTest, LeavingTheVaultEndsItsQuestionsAndNothingIsWrittenAfter) {
  Vault other = MakeVault("Other", {{"b.md", "# B\n"}});
  MakeVault("V", {{"a.md", "# A\n"}});
  Open();
  auto before = wired_->Talking().Answering();
  ASSERT_NE(before, nullptr);
  std::mutex mu;
  std::vector<Step> steps;
  // Written by the asking thread and read here only after join, which orders the two, so it needs
  // no lock. steps is read while the thread runs and does need one.
  base::Status asked = base::Ok();
  // Declared after the variables it captures: if an assertion returns early, the thread is joined
  // before they are destroyed.
  std::jthread asking([&] {
    asked = wired_->Talking().Ask(base::testing::Within(std::chrono::seconds(60)),
                                  {"hang", "", "c1"}, [&](const Step& s) {
                                    std::lock_guard lock(mu);
                                    steps.push_back(s);
                                    return true;
                                  });
  });
  // The first step proves that the question is under way. Without this wait the switch could come
  // before the agent was asked, and nothing would be cut short.
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(mu);
    return !steps.empty();
  }));
  ASSERT_TRUE(wired_->Session().Show(Context::Background(), other));
  asking.join();
  ASSERT_TRUE(asked);
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back().Is, Kind::Stopped);
  EXPECT_EQ(steps.back().Failed, core::usecase::agent::kCutShort);
  // Signal 0 sends nothing and only tests for existence; a negative id means the whole process
  // group. A non-zero result therefore says that no process the child started in its group is left
  // either.
  for (pid_t pid : Children()) EXPECT_NE(::kill(-pid, 0), 0) << "the child's group is gone";
  // The vault then shown has an agent of its own.
  auto after = wired_->Talking().Answering();
  ASSERT_NE(after, nullptr);
  EXPECT_NE(after, before);
  reaching_->off();
}

TEST_F(ConversationsTest, AnEditBeingWrittenIsDrawnOverTheOnePlaceItsOldTextStands) {
  MakeVault("V", {{"once.md", "---\ntitle: Once\n---\n# A\r\n\r\nSome old words here.\n"},
                  {"twice.md", "old words and old words\n"}});
  Open();
  // Only a text that stands in exactly one place can be drawn. twice.md holds it two times and
  // missing.md does not exist, so neither draws anything.
  struct Case {
    std::string path;
    bool drawn;
  } cases[] = {{"once.md", true}, {"twice.md", false}, {"missing.md", false}};
  const std::string becomes = "a new text, longer than the old words were";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Listening starts before the question is asked, so that no drawing is missed. A new listener
    // for each case keeps one case's drawings out of the next.
    auto drawing = wired_->Live().Drawing.listen();
    std::vector<Step> steps;
    ASSERT_TRUE(wired_->Talking().Ask(base::testing::Within(std::chrono::seconds(60)),
                                      {"edit " + c.path + "|old words|" + becomes, "", ""},
                                      [&](const Step& s) { return steps.push_back(s), true; }));
    // An edit the tool could not make does not fail the question: this holds for all three cases.
    EXPECT_EQ(steps.back().Failed, "");
    std::vector<core::domain::Editing> drawn;
    while (auto e = drawing.queue().TryPop()) drawn.push_back(*e);
    EXPECT_EQ(!drawn.empty(), c.drawn);
    for (const auto& e : drawn) {
      // Counted in the body, its line breaks read as one, as the window counts.
      EXPECT_EQ(e.Path, c.path);
      // The body begins after the front matter. "# A" takes 0 to 2, the two line breaks count as 3
      // and 4, and "Some " takes 5 to 9, so "old words" runs from 10 up to but not including 19.
      EXPECT_EQ(e.From, 10);
      EXPECT_EQ(e.To, 19);
      EXPECT_FALSE(e.Done);
      // A drawing may carry just the part of the new text that has arrived so far, so any prefix
      // of it is right.
      EXPECT_TRUE(becomes.starts_with(e.Text)) << e.Text;
    }
  }
  reaching_->off();
}

TEST_F(ConversationsTest, WithNoAgentNamedNoneAnswers) {
  MakeVault("V", {{"a.md", "# A\n"}});
  // Set before Open, which hands cfg_ to the wiring.
  cfg_.Agent.Use = "";
  Open();
  auto asked = wired_->Talking().Ask(Context::Background(), {"talk", "", ""},
                                     [](const Step&) { return true; });
  ASSERT_FALSE(asked);
  EXPECT_TRUE(base::Is(asked.error(), core::usecase::agent::ErrNoAgent));
  EXPECT_EQ(asked.error().Message(), "no agent is set up for this vault");
  EXPECT_EQ(wired_->Session().State().Unreachable, "no agent is named in the settings");
  // No run was recorded, so the question was refused without starting a process.
  EXPECT_TRUE(Children().empty());
  reaching_->off();
}

}  // namespace
}  // namespace tarvo::container
