// The agent tools over a real vault folder and a real index, wired as the program wires them,
// and the endpoint kept in step with the shown vault: its token, its announcement, the switch
// off and on.
#include "container/agents.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "adapter/appstate/vault_registry.hpp"
#include "adapter/filesystem/identity.hpp"
#include "adapter/mcp/core.hpp"
#include "adapter/mcp/vocabulary.hpp"
#include "container/test_home.hpp"

namespace tarvo::container {
namespace {

namespace fs = std::filesystem;
namespace mcp = adapter::mcp;
using base::Context;
using core::domain::Vault;
using ::testing::HasSubstr;

using container::testing::Eventually;

// Gives each test a fresh folder with its own vault list and index. A test first makes its vaults
// with MakeVault and then calls Open, which shows one of them and builds a tool server over it.
// Call and Refusal run tools on that server directly, with no HTTP and no token between; an
// endpoint is started when a test calls on(), or when the session switches vaults.
class AgentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = container::testing::FreshHome("tarvo-agents");
    // Naming the vault list also decides where agents.token and agents.json go: `beside` puts them
    // next to it, so they land in dir_ as well.
    cfg_.RegistryPath = (dir_ / "vaults.json").string();
    cfg_.IndexPath = (dir_ / "cache" / "index.db").string();
    registry_ = adapter::appstate::VaultRegistry::At(cfg_.RegistryPath);
  }
  void TearDown() override {
    // The order matters: the destructor of Reaching takes itself off the session, which belongs to
    // wired_, so it must run while wired_ is alive. The folder goes last, once both have let go of
    // their files.
    reaching_.reset();
    wired_.reset();
    fs::remove_all(dir_);
  }

  Vault MakeVault(const std::string& name, const std::map<std::string, std::string>& notes) {
    return container::testing::ListedVault(*registry_, dir_, name, notes);
  }
  static std::string Read(const fs::path& path) { return container::testing::ReadAll(path); }

  // Opens the vault shown last and builds the tools over it, as the endpoint does.
  void Open(AgentOptions opts = {.addr = "127.0.0.1:0", .off = false}) {
    auto w = Wired::Open(Context::Background(), cfg_);
    ASSERT_TRUE(w) << w.error().Message();
    wired_ = std::move(*w);
    // The empty id stands for the vault shown last, so a test with several vaults has to see to it
    // which one that is.
    auto shown = wired_->Show(Context::Background(), "", [](const std::string&) {});
    ASSERT_TRUE(shown) << shown.error().Message();
    // The session may become ready some time after Show has returned, so this is waited for before
    // a tool is run.
    ASSERT_TRUE(Eventually([&] { return wired_->Session().State().Ready; }));
    reaching_ = std::make_unique<Reaching>(
        Context::Background(), *wired_, opts,
        [this](const std::string& line) {
          // Lines can come from another thread, for example the session's own while it switches
          // vaults, hence the lock here and in Lines().
          std::lock_guard lock(mu_);
          lines_.push_back(line);
        },
        nullptr);
    Vault showing = wired_->Session().Showing();
    // Built once, with the vault shown at this moment. After a switch it still holds that vault,
    // unlike the endpoint, which Reaching builds anew.
    server_ = mcp::New(reaching_->agentCore(showing, showing.Path));
  }

  // Runs a tool: its structured answer, or its refusal.
  base::Result<mcp::Json> Call(const std::string& tool, const mcp::Json& args) {
    const mcp::Tool* t = server_->Tools().Find(tool);
    if (!t) return base::Fail("no tool " + tool);
    return t->Run(Context::Background(), args);
  }
  // A tool that answers where a refusal was expected gives "answered " and its JSON, so the failed
  // comparison prints what the tool said.
  std::string Refusal(const std::string& tool, const mcp::Json& args) {
    auto r = Call(tool, args);
    return r ? "answered " + r->dump() : r.error().Message();
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

  fs::path dir_;
  Config cfg_;
  std::unique_ptr<core::port::VaultRegistry> registry_;
  std::unique_ptr<Wired> wired_;
  std::unique_ptr<Reaching> reaching_;
  std::shared_ptr<const mcp::Server> server_;
  // The output callback writes to these two. They are declared after `reaching_` and would be
  // destroyed before it, so TearDown ends `reaching_` while they still exist.
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(AgentsTest, EveryListedToolHasItsWordsForAConversation) {
  MakeVault("V", {{"a.md", "# A\n\ntext\n"}});
  Open();
  auto words = mcp::Vocabulary(Context::Background(), *server_);
  ASSERT_TRUE(words) << words.error().Message();
  // Equal counts show that no listed tool was left out. The loop then looks for tools that did get
  // an entry but fell to Kind::Outside, as one without a row in the table does. A new tool needs a
  // row there to pass both.
  EXPECT_EQ(words->size(), server_->Tools().All().size());
  for (const auto& [name, w] : *words) {
    EXPECT_NE(w.Is, core::port::Kind::Outside) << name << " has no row in the table";
    EXPECT_FALSE(w.Title.empty()) << name;
  }
  // One entry is compared whole, so a change to any of these fields shows; the ones below are
  // checked for single fields.
  EXPECT_EQ(words->at("note_edit"), (mcp::Words{.Title = "Edit a note",
                                                .About = "path",
                                                .Is = core::port::Kind::Writing,
                                                .Stood = "stood",
                                                .Becomes = "becomes"}));
  EXPECT_EQ(words->at("note_read").About, "paths");
  EXPECT_EQ(words->at("note_read").Inside, "");  // a list of texts, not of records
  EXPECT_EQ(words->at("note_move").Is, core::port::Kind::Moving);
  EXPECT_EQ(words->at("note_search").Is, core::port::Kind::Searching);
  EXPECT_EQ(words->at("vault_forget").Is, core::port::Kind::Removing);
}

TEST_F(AgentsTest, SizesAndCountsAreRefusedBeforeAnythingIsDone) {
  MakeVault("V", {{"a.md", "# A\n\ntext\n"}});
  Open();
  mcp::Json many = mcp::Json::array();
  // One more than the 50 that note_get, note_move and note_remove take. The notes need not exist,
  // as the count is refused before the paths are looked up.
  for (int i = 0; i < 51; ++i) many.push_back("n" + std::to_string(i) + ".md");
  // The same path eleven times: the limit of 10 is on the entries in the list, not on different
  // notes.
  mcp::Json eleven = mcp::Json::array();
  for (int i = 0; i < 11; ++i) eleven.push_back("a.md");
  // On its own this body stays below the limit of 1048576. In the note_create case a link's note
  // adds 600 bytes and the short fields 4 more, which makes 1048604, so the refusal shows that the
  // parts of a call are summed.
  std::string big(1048000, 'x');
  struct Case {
    std::string tool;
    mcp::Json args;
    std::string refusal;
  } cases[] = {
      {"note_search",
       {{"query", "text"}, {"limit", 101}},
       "ask for at most 100 passages at a time"},
      {"note_search",
       {{"query", "text"}, {"kinds", {"note", "Book"}}},
       "\"Book\" is not a sort of file this vault holds: try \"note\" or \"book\""},
      {"note_get", {{"paths", many}}, "ask about at most 50 notes at a time"},
      {"note_read", {{"paths", eleven}}, "read at most 10 notes at a time"},
      {"note_move", {{"paths", many}, {"folder", ""}}, "move at most 50 notes at a time"},
      {"note_remove", {{"paths", many}}, "remove at most 50 notes at a time"},
      {"note_write",
       {{"path", "a.md"}, {"body", std::string(1048577, 'x')}},
       "a body of 1048577 bytes is larger than the 1048576 this writes"},
      {"note_write",
       {{"path", "a.md"}, {"body", "x"}, {"fingerprint", "12-soon"}},
       "\"12-soon\" is not a fingerprint note_read gave out"},
      {"note_create",
       {{"title", "Big"},
        {"body", big},
        {"links", {{{"to", "a"}, {"role", "ref"}, {"note", std::string(600, 'n')}}}}},
       "a call writing 1048604 bytes is more than this carries at once, which is 1048576"},
      {"source_show",
       {{"path", "a.md"}, {"start", -1}, {"length", 0}},
       "a passage begins at or after the start of the text, and its length is zero or more"},
      {"source_read",
       {{"path", "a.md"}, {"start", -1}, {"length", 10}},
       "a run of a.md begins at -1 and is 10 long"},
      {"source_read",
       {{"path", "a.md"}, {"start", 0}, {"length", 16001}},
       "read at most 16000 bytes of a source at a time"},
  };
  for (const auto& c : cases) EXPECT_EQ(Refusal(c.tool, c.args), c.refusal) << c.tool;
  // The refused calls must leave no trace: the note_create case made no file, and a.md is as it
  // was although three note_write and note_remove style cases name a path or a list of them.
  EXPECT_FALSE(fs::exists(dir_ / "V" / "Big.md"));
  EXPECT_EQ(Read(dir_ / "V" / "a.md"), "# A\n\ntext\n");
}

TEST_F(AgentsTest, ReadingSaysWhyANoteWasNotReadAndGoesOn) {
  // The 8 taken off are the 7 bytes of "# Big" with its two newlines and the 1 of the last
  // newline, so big.md has exactly 2000000 bytes. In bad.md, 0xFF and 0xFE are bytes that occur
  // nowhere in valid UTF-8.
  MakeVault("V", {{"a.md", "# A\n\ntext\n"},
                  {"big.md", "# Big\n\n" + std::string(2000000 - 8, 'x') + "\n"},
                  {"bad.md", std::string("# Bad\n\n\xff\xfe\n")}});
  Open();
  // Four paths with four different fates, the readable one placed second, so that the call has to
  // go on after a refusal as well as before one.
  auto r = Call("note_read", {{"paths", {"big.md", "a.md", "gone.md", "bad.md"}}});
  ASSERT_TRUE(r) << r.error().Message();
  // The first entry of "notes" is a.md although big.md was asked for first: a path that could not
  // be read leaves no gap in the list. The refused ones keep the order asked for, big.md before
  // bad.md.
  EXPECT_EQ((*r)["notes"][0]["path"], "a.md");
  EXPECT_EQ((*r)["notes"][0]["body"], "# A\n\ntext\n");
  EXPECT_EQ((*r)["missing"], mcp::Json::array({"gone.md"}));
  EXPECT_EQ((*r)["refused"][0]["why"],
            "it is 2000000 bytes, larger than the 1048576 this reads; open the file instead");
  EXPECT_EQ((*r)["refused"][1]["why"],
            "this file is not text: some of it is not valid UTF-8, so open it as a file");
}

TEST_F(AgentsTest, WritesGuardedByAFingerprintShowAsLiveEdits) {
  Vault v = MakeVault("V", {{"a.md", "# A\n\ntext\n"}});
  Open();
  auto read = Call("note_read", {{"paths", {"a.md"}}});
  ASSERT_TRUE(read);
  // Stands for the file as it is now. It is used twice below: for the first write, while it still
  // fits, and again after two writes, when it must be refused.
  std::string seen = (*read)["notes"][0]["fingerprint"];
  auto first =
      Call("note_write", {{"path", "a.md"}, {"body", "# A\n\none\n"}, {"fingerprint", seen}});
  ASSERT_TRUE(first) << first.error().Message();
  // The fingerprint a write answers with is good for the next write, without reading back.
  auto second =
      Call("note_write",
           {{"path", "a.md"}, {"body", "# A\n\ntwo\n"}, {"fingerprint", (*first)["fingerprint"]}});
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_THAT(Read(fs::path(v.Path) / "a.md"), HasSubstr("# A\n\ntwo\n"));
  // The first fingerprint no longer stands for the file.
  EXPECT_FALSE(Call("note_write", {{"path", "a.md"}, {"body", "x\n"}, {"fingerprint", seen}}));
  // Without one, the write lands on whatever the file holds.
  EXPECT_TRUE(Call("note_write", {{"path", "a.md"}, {"body", "# A\n\nthree\n"}}));
  EXPECT_THAT(Read(fs::path(v.Path) / "a.md"), HasSubstr("three"));
}

TEST_F(AgentsTest, LinksAreWrittenOneNoteAtATimeAndARefusedOneIsReported) {
  Vault v =
      MakeVault("V", {{"a.md", "# A\n"}, {"b.md", "# B\n"}, {"c.md", "# C\n"}, {"d.md", "# D\n"}});
  Open();
  // Four links across two notes, the third with a role that is not known. The answer has an entry
  // for each link in the order asked, so added[2] is the refused one.
  auto r = Call("link_add", {{"links",
                              {{{"from", "a.md"}, {"to", "b"}, {"role", "child"}},
                               {{"from", "d.md"}, {"to", "a"}, {"role", "ref"}},
                               {{"from", "a.md"}, {"to", "c"}, {"role", "nephew"}},
                               {{"from", "a.md"}, {"to", "d"}, {"role", "jump"}}}}});
  ASSERT_TRUE(r) << r.error().Message();
  const auto& added = (*r)["added"];
  ASSERT_EQ(added.size(), 4u);
  EXPECT_FALSE(added[0].contains("refused"));
  EXPECT_FALSE(added[1].contains("refused"));
  EXPECT_TRUE(added[2].contains("refused"));
  EXPECT_FALSE(added[3].contains("refused"));
  std::string a = Read(fs::path(v.Path) / "a.md");
  EXPECT_THAT(a, HasSubstr("to: b"));
  EXPECT_THAT(a, HasSubstr("to: d"));
  // The refused link left nothing in a.md, while "to: d", which came after it in the same call and
  // goes into the same note, was written.
  EXPECT_THAT(a, ::testing::Not(HasSubstr("to: c")));
  EXPECT_THAT(Read(fs::path(v.Path) / "d.md"), HasSubstr("to: a"));

  auto listed = Call("link_list", {{"path", "a.md"}});
  ASSERT_TRUE(listed);
  // The links to b and d; the refused one to c is not counted. The link from d.md is written in
  // that note alone and shows here as a backlink.
  EXPECT_EQ((*listed)["links"].size(), 2u);
  EXPECT_EQ((*listed)["backlinks"][0]["from"], "d.md");
  // The role left out of an update is kept.
  ASSERT_TRUE(Call("link_update", {{"from", "a.md"}, {"to", "b"}, {"label", "kin"}}));
  EXPECT_THAT(Read(fs::path(v.Path) / "a.md"), HasSubstr("label: kin"));
  // Changes a second field by itself; the role given to link_add must still be there afterwards.
  ASSERT_TRUE(Call("link_update", {{"from", "a.md"}, {"to", "b"}, {"type", "family"}}));
  std::string updated = Read(fs::path(v.Path) / "a.md");
  EXPECT_THAT(updated, HasSubstr("type: family"));
  EXPECT_THAT(updated, HasSubstr("role: child"));
  ASSERT_TRUE(Call("link_remove", {{"from", "a.md"}, {"to", "d"}}));
  EXPECT_THAT(Read(fs::path(v.Path) / "a.md"), ::testing::Not(HasSubstr("to: d")));
}

TEST_F(AgentsTest, ProblemsLeaveDanglingLinksOutUnlessAskedFor) {
  MakeVault("V", {{"a.md", "# A\n\nsee [[Nowhere]]\n"}});
  Open();
  // With no checks named, the three listed below run. The vault does have a dangling link, yet no
  // problem is reported, because that check is not among them.
  auto loud = Call("vault_problems", mcp::Json::object());
  ASSERT_TRUE(loud) << loud.error().Message();
  EXPECT_EQ((*loud)["ran"], mcp::Json::array({"parse", "frontmatter", "ambiguous"}));
  EXPECT_TRUE((*loud)["problems"].empty());
  auto dangling = Call("vault_problems", {{"checks", {"dangling"}}});
  ASSERT_TRUE(dangling);
  // Naming checks replaces the usual three and does not add to them.
  EXPECT_EQ((*dangling)["ran"], mcp::Json::array({"dangling"}));
  ASSERT_EQ((*dangling)["problems"].size(), 1u);
  EXPECT_EQ((*dangling)["problems"][0]["path"], "a.md");
  // The target of [[Nowhere]] comes back as an address, since there is no note whose path could be
  // given.
  EXPECT_EQ((*dangling)["problems"][0]["address"], "name://Nowhere");
}

TEST_F(AgentsTest, VaultsAreNeverARootOrTheHomeFolderOrTheOneShown) {
  Vault v = MakeVault("V", {{"a.md", "# A\n"}});
  Open();
  fs::create_directories(dir_ / "elsewhere");
  // A link with a harmless name that leads to the home folder. The refusal has to look at where a
  // path ends up, not at its text, and still names the path as it was given.
  fs::create_symlink(dir_ / "home", dir_ / "elsewhere" / "home-link");
  const std::string home = (dir_ / "home").string();
  EXPECT_EQ(Refusal("vault_add", {{"path", "/"}}),
            "/ is the root of this filesystem, and a vault is a folder somebody keeps notes in");
  EXPECT_EQ(Refusal("vault_add", {{"path", home}}),
            home + " is the person's home directory, and a vault is a folder inside it");
  const std::string link = (dir_ / "elsewhere" / "home-link").string();
  EXPECT_EQ(Refusal("vault_add", {{"path", link}}),
            link + " is the person's home directory, and a vault is a folder inside it");
  EXPECT_EQ(Refusal("vault_add", {{"path", "notes"}}),
            "notes is not an absolute path, and a vault is named by one");
  // With no path the tool would need a folder chooser. None is held in this test, so agentCore's
  // Choosing gives null and the caller is told to name the folder.
  EXPECT_EQ(Refusal("vault_add", mcp::Json::object()),
            "there is nobody here to pick a folder: name the one to add");
  EXPECT_EQ(Refusal("vault_forget", {{"vault", "V"}}), "V is the vault the window is showing");
  EXPECT_EQ(Refusal("vault_forget", {{"vault", ""}}), "name the vault, as vault_list gives it");

  fs::create_directories(dir_ / "W");
  // The folder is called W, so the answer "Other" shows that the name given wins over the folder's
  // own.
  auto added = Call("vault_add", {{"path", (dir_ / "W").string()}, {"name", "Other"}});
  ASSERT_TRUE(added) << added.error().Message();
  EXPECT_EQ((*added)["name"], "Other");
  auto list = Call("vault_list", mcp::Json::object());
  ASSERT_TRUE(list);
  ASSERT_EQ((*list)["vaults"].size(), 2u);
  EXPECT_EQ((*list)["vaults"][0]["id"], v.ID);
  EXPECT_EQ((*list)["vaults"][0]["showing"], true);
  // The key is left out for a vault that is not shown, not set to false.
  EXPECT_FALSE((*list)["vaults"][1].contains("showing"));
  auto forgotten = Call("vault_forget", {{"vault", "Other"}});
  ASSERT_TRUE(forgotten) << forgotten.error().Message();
  EXPECT_EQ((*forgotten)["folder"], (dir_ / "W").string());
  // Forgetting takes the vault off the list; the folder and what is in it stay on the disk.
  EXPECT_TRUE(fs::exists(dir_ / "W"));
}

// A rename is one rule for both doors: whoever renames the vault shown, the session (and with it
// the window's title and every later answer) carries the new name.
TEST_F(AgentsTest, TheVaultShownFollowsARenameAnAgentMakes) {
  Vault v = MakeVault("V", {{"a.md", "# A\n"}});
  Open();
  auto renamed = Call("vault_rename", {{"vault", "V"}, {"name", "Diary"}});
  ASSERT_TRUE(renamed) << renamed.error().Message();
  // The session is asked in two ways, for the vault itself and for the state the window draws
  // from, and both must have the new name.
  EXPECT_EQ(wired_->Session().Showing().Name, "Diary");
  EXPECT_EQ(wired_->Session().State().Vault.Name, "Diary");
  auto got = Call("vault_get", mcp::Json::object());
  ASSERT_TRUE(got) << got.error().Message();
  // The server was built while the vault was still called V. The new name arrives because Showing
  // in agentCore asks the session again and finds the same ID.
  EXPECT_EQ((*got)["name"], "Diary");
  EXPECT_EQ((*got)["id"], v.ID);
}

TEST_F(AgentsTest, ShowingAPassageLightsAtMostEightPlaces) {
  MakeVault("V", {{"a.md", "# A\n\ntext\n"}});
  Open();
  auto places = [](int n) {
    mcp::Json also = mcp::Json::array();
    // The places begin ten bytes apart and a.md has ten bytes, so all but the first begin at or
    // past its end. The call is accepted all the same.
    for (int i = 0; i < n; ++i) also.push_back({{"start", i * 10}, {"length", 5}});
    return also;
  };
  // The passage itself counts as a place: with seven more it makes eight, the most allowed, and
  // with the eight more of the refused call it makes nine.
  auto seven =
      Call("source_show", {{"path", "a.md"}, {"start", 0}, {"length", 4}, {"also", places(7)}});
  ASSERT_TRUE(seven) << seven.error().Message();
  EXPECT_EQ((*seven)["says"], "the note is in front of them, and a note is shown whole");
  EXPECT_EQ(
      Refusal("source_show", {{"path", "a.md"}, {"start", 0}, {"length", 4}, {"also", places(8)}}),
      "light at most 8 places of one document");
  EXPECT_EQ(Refusal("source_show", {{"path", "nothing.pdf"}, {"start", 0}, {"length", 0}}),
            "this vault holds nothing at nothing.pdf");
  EXPECT_EQ(Refusal("note_focus", {{"path", "gone.md"}}), "no note at gone.md");
  auto focus = Call("note_focus", {{"path", "a.md"}});
  ASSERT_TRUE(focus);
  // The title is taken from the heading "# A"; the file's name would give a small "a".
  EXPECT_EQ((*focus)["focused"]["title"], "A");
}

TEST_F(AgentsTest, TheTokenIsMadeOnceAndKeptAndAnEmptyOneIsReplaced) {
  auto first = token(cfg_);
  ASSERT_TRUE(first) << first.error().Message();
  // 32 random bytes are 256 bits; at 6 bits a character that takes 43 characters, with no padding.
  EXPECT_THAT(*first, ::testing::MatchesRegex("[A-Za-z0-9_-]{43}"));
  // The second call finds the file the first one wrote and gives its content back.
  EXPECT_EQ(*token(cfg_), *first);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "agents.token").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Opening with trunc empties the file and keeps it in place, so this tries the empty case in
  // token(), not the missing one.
  std::ofstream(dir_ / "agents.token", std::ios::trunc).flush();
  auto fresh = token(cfg_);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->size(), 43u);
  EXPECT_NE(*fresh, *first);

  // Without a vault list named, the files live in the configuration folder's "tarvo", made 0700.
  Config plain;
  auto path = beside("agents.json", plain);
  ASSERT_TRUE(path);
  // There is no ".config" in the expected path, so the folder comes from $XDG_CONFIG_HOME and not
  // from the fallback below $HOME.
  EXPECT_EQ(*path, (dir_ / "home" / "tarvo" / "agents.json").string());
  ASSERT_EQ(::stat((dir_ / "home" / "tarvo").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(AgentsTest, TheEndpointIsAnnouncedWhileOnAndGoneWhileOff) {
  // This vault is here to be switched to further down.
  Vault other = MakeVault("Other", {{"b.md", "# B\n"}});
  MakeVault("V", {{"a.md", "# A\n"}});
  Open();
  const fs::path announcement = dir_ / "agents.json";
  reaching_->on();
  ASSERT_TRUE(fs::exists(announcement));
  auto a = nlohmann::json::parse(Read(announcement));
  // Open asked for port 0, so the system picks one; the announcement must carry the port really in
  // use.
  EXPECT_THAT(a["url"].get<std::string>(),
              ::testing::MatchesRegex("http://127\\.0\\.0\\.1:[0-9]+/mcp"));
  EXPECT_EQ(a["token"], *token(cfg_));
  EXPECT_THAT(Lines(), ::testing::Contains("agents: " + a["url"].get<std::string>()));
  EXPECT_EQ(wired_->Session().State().Unreachable, "");

  // A switch turns it off for its length and on again, with the same token.
  struct looking final : core::port::SwitchListener {
    fs::path announcement;
    bool off_during = false;
    // This holds only if `reaching_`, which began to listen earlier, in Open, is told first: its
    // off() has then removed the file by the time this runs.
    void Leaving(const Vault&) override { off_during = !fs::exists(announcement); }
    void Arrived(const Vault&) override {}
  } look;
  look.announcement = announcement;
  wired_->Session().Listen(&look);
  // The whole switch, Leaving and Arrived included, is over when Show returns, so the checks below
  // need no waiting.
  ASSERT_TRUE(wired_->Session().Show(Context::Background(), other));
  // The session was given a pointer to a local, so it must let go of it before the test ends.
  wired_->Session().Unlisten(&look);
  EXPECT_TRUE(look.off_during);
  ASSERT_TRUE(fs::exists(announcement));
  // The token comes from agents.token, which outlives the endpoint, so an agent that knows it can
  // use it again after a switch.
  EXPECT_EQ(nlohmann::json::parse(Read(announcement))["token"], a["token"]);
  reaching_->off();
  EXPECT_FALSE(fs::exists(announcement));
}

TEST_F(AgentsTest, AnAgentMovesTheWindowToAnotherVaultAndItsEndpointGoesWithIt) {
  Vault first = MakeVault("First", {{"a.md", "# A\n"}});
  Vault second = MakeVault("Second", {{"b.md", "# B\n"}});
  // Marks First as the vault shown last, since Open names none and would otherwise be free to show
  // Second.
  ASSERT_TRUE(registry_->Opened(first.ID));
  Open();
  ASSERT_EQ(wired_->Session().Showing().ID, first.ID);
  reaching_->on();
  // Kept to tell the new endpoint from the old one after the switch.
  const std::string url = nlohmann::json::parse(Read(dir_ / "agents.json"))["url"];
  EXPECT_EQ(Refusal("vault_open", {{"vault", "First"}}),
            "First is the vault the window is already showing");
  // The tool answers before the window has moved: the switch runs later on a thread of the
  // session, as it closes the endpoint such a request normally comes through. That is why the
  // outcome is waited for below.
  auto opening = Call("vault_open", {{"vault", "Second"}});
  ASSERT_TRUE(opening) << opening.error().Message();
  EXPECT_EQ((*opening)["says"],
            "the window is moving to Second, and this session ends with the vault it was serving");
  ASSERT_TRUE(Eventually([&] { return wired_->Session().Showing().ID == second.ID; }));
  // Served again for the vault that arrived, at a new port, with the same token.
  ASSERT_TRUE(Eventually([&] {
    // The file is missing for a while during the switch, so its existence is tested before it is
    // parsed.
    return fs::exists(dir_ / "agents.json") &&
           nlohmann::json::parse(Read(dir_ / "agents.json"))["url"] != url;
  }));
  EXPECT_EQ(nlohmann::json::parse(Read(dir_ / "agents.json"))["token"], *token(cfg_));
  reaching_->off();
}

TEST_F(AgentsTest, WithAgentsKeptOutNothingListensAndNothingIsWritten) {
  MakeVault("V", {{"a.md", "# A\n"}});
  Open({.addr = "127.0.0.1:0", .off = true});
  reaching_->on();
  EXPECT_FALSE(fs::exists(dir_ / "agents.json"));
  // No token is made either, because serveAgents returns before it asks for one.
  EXPECT_FALSE(fs::exists(dir_ / "agents.token"));
  // Being kept out by choice is not reported as a fault, so the session has no reason to show.
  EXPECT_EQ(wired_->Session().State().Unreachable, "");
  EXPECT_TRUE(Lines().empty());
  // on() did store a stop function, one that does nothing; off() must run it without complaint.
  reaching_->off();
}

}  // namespace
}  // namespace tarvo::container
