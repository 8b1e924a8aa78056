// The session of the vault shown over real vault folders and a real index file: opening,
// switching, settling; and the vault services' methods answered through the Connect service.
#include "core/usecase/vault/shown.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "adapter/appstate/vault_registry.hpp"
#include "adapter/filesystem/identity.hpp"
#include "adapter/pdf/test_pdf.hpp"
#include "adapter/webui/connect/code.hpp"
#include "adapter/webui/connect/service.hpp"
#include "adapter/webui/connect/wire.hpp"
#include "adapter/webui/vault_service.hpp"
#include "adapter/webui/vaults_service.hpp"
#include "base/http/recorder.hpp"
#include "base/utf.hpp"
#include "container/test_home.hpp"
#include "container/wired.hpp"
#include "core/epub/test_zip.hpp"
#include "core/usecase/vault/errors.hpp"

namespace tarvo::adapter::webui {
namespace {

namespace fs = std::filesystem;
using base::Context;
using core::domain::Vault;
using ::testing::HasSubstr;

using container::testing::Eventually;

// Every test works on real folders under its own home. Vaults are made and listed first, then Open
// builds the wiring over the same registry file. Much of the work happens on background threads,
// so results are awaited with Eventually rather than read straight after the call that causes
// them.
class ShownTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = container::testing::FreshHome("tarvo-shown");
    ::setenv("XDG_DOCUMENTS_DIR", (dir_ / "docs").c_str(), 1);
    cfg_.RegistryPath = (dir_ / "vaults.json").string();
    cfg_.IndexPath = (dir_ / "cache" / "index.db").string();
    cfg_.Embedding.Indexing.Use = "";  // words and names only, unless a test places a model
    registry_ = appstate::VaultRegistry::At(cfg_.RegistryPath);
  }
  void TearDown() override {
    // api_ was made from the wiring's window, so it is dropped before wired_; the folder goes
    // last, when nothing follows it any more.
    api_.reset();
    wired_.reset();
    fs::remove_all(dir_);
  }

  // A vault folder with an identity and `notes` notes, listed in the registry.
  Vault MakeVault(const std::string& name, int notes) {
    fs::path root = dir_ / name;
    fs::create_directories(root);
    // A folder needs an identity of its own to count as a known vault. The registry entry below
    // carries the same id, which is what a later switch compares.
    auto id = filesystem::Identity(filesystem::Options{})
                  .Ensure(root.string(), std::chrono::system_clock::now());
    EXPECT_TRUE(id) << id.error().Message();
    for (int i = 0; i < notes; ++i)
      Write(root, "n" + std::to_string(i) + ".md", "# Note " + std::to_string(i) + "\n\ntext\n");
    Vault v{*id, name, root.string()};
    EXPECT_TRUE(registry_->Save(v));
    return v;
  }
  // Creates missing parent folders, and writes in binary so the bytes on disk are those given. The
  // temporary stream closes at the end of its statement, so the file is complete on return.
  static void Write(const fs::path& root, const std::string& path, const std::string& text) {
    fs::create_directories((root / path).parent_path());
    std::ofstream(root / path, std::ios::binary) << text;
  }
  static std::string Read(const fs::path& root, const std::string& path) {
    std::ifstream in(root / path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // May be called again within a test. The earlier wiring is taken down before the next is built,
  // so the two never use the index file together. A failure is returned, not asserted, because
  // some tests expect one.
  base::Status Open(std::string_view asked = "", std::vector<core::usecase::vault::Job> jobs = {}) {
    api_.reset();
    wired_.reset();
    auto w = container::Wired::Open(Context::Background(), cfg_);
    if (!w) return base::Fail(w.error());
    wired_ = std::move(*w);
    auto shown = wired_->Show(
        Context::Background(), asked,
        [this](const std::string& line) {
          std::lock_guard lock(mu_);
          lines_.push_back(line);
        },
        std::move(jobs));
    if (!shown) return shown;
    // Reached only when a vault is shown, so after a failed Open there is no api_ to use.
    api_.emplace(wired_->Window());
    return base::Ok();
  }
  core::usecase::vault::Shown& Session() { return wired_->Session(); }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // The number of notes the index knows for this vault. An index that cannot be read counts as 0,
  // so after a close the tests look at the error itself instead.
  size_t Indexed(const Vault& v) {
    auto known = wired_->Notes().Fingerprints(Context::Background(), v.ID);
    return known ? known->size() : 0;
  }
  bool Ready() {
    return Eventually([&] { return Session().State().Ready; });
  }

  fs::path dir_;
  container::Config cfg_;
  std::unique_ptr<core::port::VaultRegistry> registry_;
  std::unique_ptr<container::Wired> wired_;
  std::optional<API> api_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(ShownTest, OpensTheVaultShownLastScansItAndFollowsIt) {
  MakeVault("Alpha", 3);
  Vault beta = MakeVault("Beta", 2);
  // With no vault asked for, the one last opened is shown. Beta is marked so, although Alpha was
  // listed before it.
  ASSERT_TRUE(registry_->Opened(beta.ID));
  ASSERT_TRUE(Open());

  EXPECT_EQ(Session().Showing(), beta);
  ASSERT_TRUE(Ready());
  EXPECT_EQ(Indexed(beta), 2u);
  EXPECT_THAT(Lines(), ::testing::Contains("Beta: 2 notes"));
  EXPECT_EQ(Session().State().Failed, "");
  // Empty means that the folder is being watched, which the last step of this test depends on.
  EXPECT_EQ(Session().State().Unwatched, "");
  // The walk is over, and the books (none) are read after it.
  EXPECT_TRUE(Eventually([&] { return wired_->Tasks().Current().empty(); }));

  // The follower keeps the index in step with the folder.
  Write(beta.Path, "later.md", "# Later\n");
  EXPECT_TRUE(Eventually([&] { return Indexed(beta) == 3; }));
}

TEST_F(ShownTest, ReadsTheBooksAfterTheNotesAndFollowsThemWhileOpen) {
  Vault v = MakeVault("Shelf", 1);
  pdf::testing::PdfBuilder pdf;
  pdf.AddPage(pdf::testing::Lines({"Winter", "the quiet lantern of long books in winter light"}));
  Write(v.Path, "books/lantern.pdf", pdf.Build());
  // The books and notes whose passages hold the typed word, each named once. Tests compare the
  // whole set, so a passage from an unexpected source is noticed.
  auto pages = [&](const std::string& typed) {
    auto found = wired_->Passages().Lexical(Context::Background(), v.ID, typed, {}, 10, false);
    EXPECT_TRUE(found) << found.error().Message();
    std::set<std::string> sources;
    if (found)
      for (const auto& p : *found) sources.insert(p.Source);
    return sources;
  };
  ASSERT_TRUE(Open());
  // The book is read after the notes, in the background, so the first search may well come too
  // early.
  ASSERT_TRUE(Eventually([&] { return !pages("lantern").empty(); }));
  EXPECT_THAT(pages("lantern"), ::testing::ElementsAre("books/lantern.pdf"));
  EXPECT_TRUE(Eventually([&] {
    auto lines = Lines();
    return std::find(lines.begin(), lines.end(), "Shelf: 1 books, 2 chunks") != lines.end();
  })) << ::testing::PrintToString(Lines());

  // A book added while the vault is open is read; one deleted leaves the index.
  std::string body = "<h1>Rivers</h1><p>";
  for (int i = 0; i < 40; ++i) body += "the heron waits by the river ";
  Write(v.Path, "books/rivers.epub", core::epub::testing::BookOf({body + "</p>"}));
  // Equality with the whole set, not mere presence: the new book is found and no other source
  // holds the word.
  EXPECT_TRUE(
      Eventually([&] { return pages("heron") == std::set<std::string>{"books/rivers.epub"}; }));
  fs::remove(fs::path(v.Path) / "books/lantern.pdf");
  EXPECT_TRUE(Eventually([&] { return pages("lantern").empty(); }));
  EXPECT_TRUE(Eventually([&] { return wired_->Tasks().Current().empty(); }));
}

TEST_F(ShownTest, ChoosesTheVaultAskedForOrFails) {
  Vault alpha = MakeVault("Alpha", 1);
  Vault beta = MakeVault("Beta", 1);
  ASSERT_TRUE(registry_->Opened(alpha.ID));

  // The name matches whatever its case, and asking for a vault outranks the one last opened, which
  // is Alpha here.
  ASSERT_TRUE(Open("beta"));
  EXPECT_EQ(Session().Showing(), beta);
  EXPECT_EQ((*registry_->Last())->ID, beta.ID) << "recorded as the vault opened";

  // No fallback to the last vault: an unknown name fails the opening.
  auto unknown = Open("gamma");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(base::Is(unknown.error(), core::usecase::vault::ErrUnknown))
      << unknown.error().Message();
}

// With an empty registry, the vault is made in the documents folder, which the fixture points into
// its own home.
TEST_F(ShownTest, MakesAFirstVaultWhenNoneIsKnown) {
  ASSERT_TRUE(Open());
  const Vault v = Session().Showing();
  EXPECT_EQ(v.Name, "tarvo");
  EXPECT_EQ(v.Path, (dir_ / "docs" / "tarvo").string());
  EXPECT_TRUE(fs::is_directory(dir_ / "docs" / "tarvo" / ".tarvo"));
  // The line about the new vault comes before any other, so it is the first one whatever the scan
  // reports later.
  EXPECT_EQ(Lines().at(0), "tarvo: a vault to write in, at " + v.Path);
  EXPECT_EQ((*registry_->All()).size(), 1u);
  ASSERT_TRUE(Ready());
}

TEST_F(ShownTest, ShowsAnotherVaultAndBack) {
  Vault alpha = MakeVault("Alpha", 3);
  Vault beta = MakeVault("Beta", 2);
  ASSERT_TRUE(Open("Alpha"));
  ASSERT_TRUE(Ready());
  // What the pages are told: a page listening on the change notices.
  auto page = wired_->Live().Listeners.listen();
  // Drains the page's queue, so each call gives the notices since the call before. That is what
  // lets the last check speak of one step alone.
  auto reloads = [&] {
    std::vector<bool> told;
    while (auto m = page.queue().TryPop()) told.push_back(m->Reload);
    return told;
  };

  ASSERT_TRUE(Session().Show(Context::Background(), beta));
  EXPECT_EQ(Session().Showing(), beta);
  ASSERT_TRUE(Ready());
  EXPECT_EQ(Indexed(beta), 2u);
  EXPECT_EQ((*registry_->Last())->ID, beta.ID);

  ASSERT_TRUE(Session().Show(Context::Background(), alpha));
  EXPECT_EQ(Session().Showing(), alpha);
  ASSERT_TRUE(Ready());
  // One reload for each of the two switches, and no other notice in between.
  EXPECT_EQ(reloads(), (std::vector<bool>{true, true}));

  // Showing the vault already shown changes nothing.
  ASSERT_TRUE(Session().Show(Context::Background(), alpha));
  EXPECT_TRUE(reloads().empty());

  // Only the vault shown is followed.
  Write(beta.Path, "unseen.md", "# Unseen\n");
  // Alpha's note is written second, so its arrival in the index marks a moment at which Beta's
  // note has already been lying in its folder for a while.
  Write(alpha.Path, "seen.md", "# Seen\n");
  EXPECT_TRUE(Eventually([&] { return Indexed(alpha) == 4; }));
  // Still the two notes from Beta's own scan.
  EXPECT_EQ(Indexed(beta), 2u);
}

// A job the wiring adds runs for each vault shown, is woken by what happens to that vault, and
// has ended before the next vault's job starts.
TEST_F(ShownTest, AddedJobsRunForTheVaultShownAndEndWithIt) {
  // The log records when a job starts, is woken and ends. Comparing it as a whole checks the order
  // across two vaults, not just that each event occurred.
  MakeVault("Alpha", 1);
  Vault beta = MakeVault("Beta", 1);
  std::mutex mu;
  std::vector<std::string> seen;  // "+Name", "woken Name", "-Name", in order
  auto log = [&](std::string line) {
    std::lock_guard lock(mu);
    seen.push_back(std::move(line));
  };
  auto job = [&](const Context& ctx, core::usecase::vault::Visit& v, base::Wakes& woken) {
    log("+" + v.Vault.Name);
    // Wait returns the wakes as bits, and only a change of notes is logged. It also returns when
    // the context ends, which the loop condition then notices, so the closing line is still
    // written.
    while (!ctx.Done())
      if (woken.Wait(ctx) & core::usecase::vault::kNotesChanged) log("woken " + v.Vault.Name);
    log("-" + v.Vault.Name);
  };
  auto seenNow = [&] {
    std::lock_guard lock(mu);
    return seen;
  };
  ASSERT_TRUE(Open("Alpha", {job}));
  ASSERT_TRUE(Ready());
  // A wake raised by hand, so the test does not depend on the folder watcher.
  Session().Wrote();
  // The wake must be logged before the switch, or Alpha's job could end without having seen it.
  ASSERT_TRUE(Eventually([&] { return seenNow().size() >= 2; }));
  ASSERT_TRUE(Session().Show(Context::Background(), beta));
  ASSERT_TRUE(Eventually([&] { return seenNow().size() >= 4; }));
  // "-Alpha" stands before "+Beta", so the two jobs did not overlap.
  EXPECT_EQ(seenNow(), (std::vector<std::string>{"+Alpha", "woken Alpha", "-Alpha", "+Beta"}));
  ASSERT_TRUE(Session().Close());
  // Read without waiting: Close returns only after the job has ended.
  EXPECT_EQ(seenNow().back(), "-Beta");
}

// Two ways for a listed folder to stop being the vault: it is gone, or it carries another
// identity. Neither switch may disturb the vault on show.
TEST_F(ShownTest, AFolderThatIsNoLongerTheVaultLeavesThePreviousShown) {
  Vault alpha = MakeVault("Alpha", 2);
  Vault beta = MakeVault("Beta", 1);
  Vault gamma = MakeVault("Gamma", 1);
  ASSERT_TRUE(Open("Alpha"));
  ASSERT_TRUE(Ready());

  fs::remove_all(beta.Path);
  auto gone = Session().Show(Context::Background(), beta);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(base::Is(gone.error(), core::usecase::vault::ErrUnreadable));
  EXPECT_THAT(gone.error().Message(), HasSubstr("this folder cannot be read as a vault: "));

  // The folder and its note stay, but a new identity is made in place of the old one. The path
  // still matches the registry while the id no longer does.
  fs::remove_all(fs::path(gamma.Path) / ".tarvo");
  ASSERT_TRUE(filesystem::Identity(filesystem::Options{})
                  .Ensure(gamma.Path, std::chrono::system_clock::now()));
  auto other = Session().Show(Context::Background(), gamma);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().Message(), "this folder cannot be read as a vault: " + gamma.Path +
                                         " is no longer the vault Gamma");

  EXPECT_EQ(Session().Showing(), alpha);
  EXPECT_TRUE(Session().State().Ready) << "the shown vault was never left";
  // Being shown is not enough; Alpha must still be followed. Its two notes and this one make 3.
  Write(alpha.Path, "still.md", "# Still followed\n");
  EXPECT_TRUE(Eventually([&] { return Indexed(alpha) == 3; }));
}

TEST_F(ShownTest, SettledWindowRefusesSwitches) {
  MakeVault("Alpha", 1);
  Vault beta = MakeVault("Beta", 1);
  ASSERT_TRUE(Open("Alpha"));
  // Settling succeeds at once here, as no page holds anything unwritten. From then on even a valid
  // switch is refused, so the vault cannot change under a window that is closing.
  EXPECT_TRUE(Session().Settle(Context::Background()));
  auto refused = Session().Show(Context::Background(), beta);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Is(refused.error(), core::usecase::vault::ErrGoing));
}

TEST_F(ShownTest, CloseEndsAScanInFlightAndTheIndex) {
  // Enough notes that the scan is likely still running when Close is called. For the same reason
  // the test does not wait for Ready.
  Vault big = MakeVault("Big", 1500);
  ASSERT_TRUE(Open("Big"));
  ASSERT_TRUE(Session().Close());
  EXPECT_TRUE(Session().Close()) << "a second close does nothing";
  // The session ends before the index it writes to is closed; the query below then fails instead
  // of giving an empty answer.
  ASSERT_TRUE(wired_->Close());
  auto after = wired_->Notes().Fingerprints(Context::Background(), big.ID);
  EXPECT_FALSE(after) << "the index is closed";

  // Opening again resumes from what the cut-short scan saved and finishes it.
  ASSERT_TRUE(Open("Big"));
  ASSERT_TRUE(Ready());
  // The full count, whatever part of the scan had been saved before the close: no note is lost or
  // counted twice.
  EXPECT_EQ(Indexed(big), 1500u);
}

// The vault service over the open vault, called through the Connect service.
class VaultServiceTest : public ShownTest {
 protected:
  // Builds the request by hand and passes it straight to the service, so status, body and
  // streaming can be examined without a socket.
  void Serve(std::string_view method, std::string_view type, std::string body,
             base::http::Recorder& w) {
    base::http::Request r;
    r.method = "POST";
    r.path = "/tarvo.v1.VaultService/" + std::string(method);
    r.headers = {{"Content-Type", std::string(type)}};
    r.body = std::move(body);
    service_->Serve(r, w);
  }
  // Must follow a successful Open, since it binds the methods to *api_. Another Open replaces
  // api_, after which the service would have to be registered again.
  void Register() {
    auto made = connect::Service::Make("tarvo.v1.VaultService");
    ASSERT_TRUE(made);
    service_.emplace(std::move(*made));
    ASSERT_TRUE(RegisterVaultService(*service_, *api_));
  }
  std::optional<connect::Service> service_;
};

TEST_F(VaultServiceTest, StateAndOpeningDescribeTheShownVault) {
  Vault alpha = MakeVault("Alpha", 2);
  ASSERT_TRUE(Open("Alpha"));
  Register();
  ASSERT_TRUE(Ready());

  base::http::Recorder state;
  Serve("State", "application/json", "{}", state);
  EXPECT_EQ(state.status, 200);
  auto json = nlohmann::json::parse(state.body);
  EXPECT_EQ(json.value("name", ""), "Alpha");
  EXPECT_EQ(json.value("path", ""), alpha.Path);
  EXPECT_EQ(json.value("ready", false), true);
  // A field with an empty value is left out of the JSON, so its absence means that nothing failed.
  EXPECT_FALSE(json.contains("failed"));

  base::http::Recorder opening;
  Serve("Opening", "application/json", "{}", opening);
  EXPECT_EQ(opening.status, 200) << opening.body;
  // Either of the two notes may be the opening one; the test does not fix which.
  EXPECT_THAT(nlohmann::json::parse(opening.body)["note"].value("path", ""),
              ::testing::MatchesRegex("n[01]\\.md"));

  base::http::Recorder names;
  Serve("Names", "application/json", R"({"query":"Note 1"})", names);
  EXPECT_EQ(nlohmann::json::parse(names.body)["found"][0]["note"].value("path", ""), "n1.md")
      << names.body;

  base::http::Recorder blank;
  // A query of spaces alone is no error: it gives an empty message, which is written as {}.
  Serve("Search", "application/json", R"({"query":"  "})", blank);
  EXPECT_EQ(blank.status, 200);
  EXPECT_EQ(blank.body, "{}");
}

TEST_F(VaultServiceTest, ALocalModelMakesVectorsInTheBackgroundAndAnswersByMeaning) {
  // The generated MiniLM-shaped encoder (random weights, 32 wide), read from a folder.
  cfg_.Embedding.Model = {
      .Name = "minilm-test", .Dimensions = 32, .MaxTokens = 128, .Pooling = "mean"};
  // With downloading off, the encoder is read from its folder and the test needs no network.
  cfg_.Embedding.Indexing = {.Use = "local",
                             .Local = {.Name = "minilm-test",
                                       .Dir = std::string(TARVO_ENCODERS) + "/minilm",
                                       .File = "onnx/model.onnx",
                                       .Download = false}};
  // No generated notes, only the two below, so the nearest passage can be foretold.
  Vault v = MakeVault("Shelf", 0);
  Write(v.Path, "birds.md", "# Birds\n\nA grey heron stood in the shallows.\n");
  Write(v.Path, "fish.md", "# Fish\n\nTrout rise at dusk under the bridge.\n");
  ASSERT_TRUE(Open("Shelf"));
  Register();
  auto call = [&](std::string_view method, const std::string& request) {
    base::http::Recorder w;
    Serve(method, "application/json", request, w);
    EXPECT_EQ(w.status, 200) << w.body;
    return nlohmann::json::parse(w.body);
  };
  // Every window gets its vector (after the books are read), and State says so.
  ASSERT_TRUE(Eventually([&] {
    // The counts are 64-bit numbers, which protobuf's JSON form writes as strings. The defaults
    // "0" and "" differ on purpose: two missing counts do not pass for equal ones.
    auto state = call("State", "{}");
    return state.value("embedding", false) && state.value("chunks", "0") != "0" &&
           state.value("chunks", "0") == state.value("embedded", "");
  })) << call("State", "{}").dump();
  EXPECT_TRUE(Eventually([&] { return wired_->Tasks().Current().empty(); }));

  // A note's own sentence is nearest to itself; the answer holds only passages by meaning.
  auto found =
      call("Search", R"({"query":"A grey heron stood in the shallows.","way":"WAY_MEANING"})");
  ASSERT_FALSE(found["found"].empty()) << found.dump();
  EXPECT_EQ(found["found"][0].value("path", ""), "birds.md");

  // A note written later gets its vectors once the notes have been still for 8 seconds.
  const std::string before = call("State", "{}").value("chunks", "");
  Write(v.Path, "later.md", "# Later\n\nSomething new to find.\n");
  // Two notes and the new one. The index has the words first; the vectors are awaited separately
  // below.
  ASSERT_TRUE(Eventually([&] { return Indexed(v) == 3; }));
  EXPECT_TRUE(Eventually([&] {
    auto state = call("State", "{}");
    // Comparing with the old count matters: until the new note is cut into chunks, the two counts
    // are still equal from before.
    return state.value("chunks", "") != before &&
           state.value("chunks", "0") == state.value("embedded", "");
  })) << call("State", "{}").dump();
}

TEST_F(ShownTest, AnEmbedderThatCannotBeMadeIsReportedAndTheVaultStillOpens) {
  // Neither of the two known kinds. The vault has to open regardless, with its notes indexed by
  // words and names.
  cfg_.Embedding.Indexing.Use = "remote";
  MakeVault("Alpha", 1);
  ASSERT_TRUE(Open("Alpha"));
  ASSERT_TRUE(Ready());
  const std::string why = R"(vectors are made "remote", and they are made "local" or "service")";
  EXPECT_THAT(Lines(), ::testing::Contains("not embedding Alpha: " + why));
  // Once the books are read, only the vectors' failure stays.
  ASSERT_TRUE(Eventually([&] { return wired_->Tasks().Current().size() == 1; }));
  // A failed task stays on the list while finished ones leave it, so one task remains and it holds
  // the same reason as the line.
  auto tasks = wired_->Tasks().Current();
  EXPECT_EQ(tasks[0].ID, "making the vectors");
  EXPECT_EQ(tasks[0].Failed, why);
}

TEST_F(VaultServiceTest, SearchFindsNotesAndBooksWithMarkedExcerpts) {
  Vault v = MakeVault("Shelf", 0);
  Write(v.Path, "birds.md", "# Birds\n\nA grey heron stood in the shallows.\n");
  std::string body = "<h1>Rivers</h1><p>";
  // Each round is 37 characters, so 2220 of them stand between the heading and the hit. An excerpt
  // around the hit cannot begin at the chapter's start.
  for (int i = 0; i < 60; ++i) body += "water runs past the reeds and stones ";
  // The capital letter makes the search for "heron" match across case; the check below folds the
  // excerpt for the same reason.
  body += "where the Heron waits</p>";
  Write(v.Path, "rivers.epub",
        core::epub::testing::BookOf({body, "<h1>Lakes</h1><p>still water</p>"}));
  ASSERT_TRUE(Open("Shelf"));
  Register();
  auto search = [&](const std::string& request) {
    base::http::Recorder w;
    Serve("Search", "application/json", request, w);
    EXPECT_EQ(w.status, 200) << w.body;
    return nlohmann::json::parse(w.body);
  };
  // Waits for both sources. The note can be found before the book has been read, and a single
  // result would end the wait too early.
  ASSERT_TRUE(Eventually([&] { return search(R"({"query":"heron"})")["found"].size() == 2; }));

  auto found = search(R"({"query":"heron"})")["found"];
  std::map<std::string, nlohmann::json> by;
  // Keyed by path, so the order of the results does not matter, and two hits in one file would
  // show as a size below 2.
  for (const auto& p : found) by[p.value("path", "")] = p;
  ASSERT_EQ(by.size(), 2u) << found.dump();
  // The note carries its note; the book does not, and its excerpt is cut around the hit.
  EXPECT_EQ(by["birds.md"]["note"].value("title", ""), "Birds");
  EXPECT_FALSE(by["rivers.epub"].contains("note"));
  for (auto& [path, p] : by) {
    const std::string text = p.value("text", "");
    ASSERT_TRUE(p.contains("at")) << path;
    // The positions count UTF-16 units while the text is UTF-8. The ellipsis is one unit but three
    // bytes, so a hit at unit 10 after it starts at byte 12 when the rest is ASCII.
    const auto from = p["at"][0].value("from", 0), to = p["at"][0].value("to", 0);
    EXPECT_EQ(to - from, 5) << path;
    EXPECT_EQ(base::CaseFold(text.substr(base::Utf16ToBytes(text, from), 5)), "heron") << path;
  }
  EXPECT_TRUE(by["rivers.epub"].value("text", "").starts_with("\u2026"));
  EXPECT_EQ(by["rivers.epub"].value("location", ""), "Rivers");

  // A way of its own: names find the chapter; words with a growing last word.
  auto named = search(R"({"query":"rivers","way":"WAY_NAMES"})")["found"];
  ASSERT_EQ(named.size(), 1u) << named.dump();
  EXPECT_EQ(named[0].value("path", ""), "rivers.epub");
  // "shallo" is only the start of "shallows": the last word typed matches as a prefix.
  EXPECT_EQ(search(R"({"query":"shallo","way":"WAY_WORDS"})")["found"].size(), 1u);
  // The fixture places no model, so there are no vectors to search. The empty list is left out of
  // the answer, and reading the absent field gives null.
  EXPECT_TRUE(search(R"({"query":"heron","way":"WAY_MEANING"})")["found"].is_null());
}

// A path whose every name is allowed but which is longer than the file system allows.
std::string LongPath() {
  std::string p;
  // Each name has 250 bytes, below the usual limit of 255. Twenty of them with their slashes make
  // 5020, and "n.md" brings the path to 5024, above the 4096 that Linux takes.
  for (int i = 0; i < 20; ++i) p += std::string(250, 'd') + "/";
  return p + "n.md";
}

TEST_F(VaultServiceTest, WritesWhereNoNoteCanBeAreRefusalsThatNameNoOutsidePath) {
  Vault alpha = MakeVault("Alpha", 1);
  ASSERT_TRUE(Open("Alpha"));
  Register();
  ASSERT_TRUE(Ready());
  // A named pipe with a note's name. Opening one can block until another process opens the other
  // end, so it must be refused for what it is.
  ASSERT_EQ(::mkfifo((fs::path(alpha.Path) / "pipe.md").c_str(), 0644), 0);
  fs::create_directories(fs::path(alpha.Path) / "folder.md");
  // The first two exist but are not regular files. The third has a name of 303 bytes, too long on
  // its own, while the fourth is too long only as a whole path.
  struct Case {
    std::string path, refusal;
  } cases[] = {
      {"pipe.md", "REFUSAL_NOT_A_NOTE"},
      {"folder.md", "REFUSAL_NOT_A_NOTE"},
      {std::string(300, 'n') + ".md", "REFUSAL_UNNAMEABLE"},
      {LongPath(), "REFUSAL_UNNAMEABLE"},
  };
  for (const auto& c : cases) {
    // Shortened, as the last two paths would flood the failure message.
    SCOPED_TRACE(c.path.substr(0, 20));
    base::http::Recorder w;
    Serve("Write", "application/json", nlohmann::json{{"path", c.path}, {"body", "text"}}.dump(),
          w);
    // A refusal is an ordinary answer with status 200 and a reason, not a transport error.
    EXPECT_EQ(w.status, 200) << w.body;
    EXPECT_EQ(nlohmann::json::parse(w.body).value("refusal", ""), c.refusal) << w.body;
    // An error text from the file system could carry the full path; the answer must not reveal
    // where the vault lies.
    EXPECT_THAT(w.body, ::testing::Not(HasSubstr(dir_.string())));
  }
}

TEST_F(VaultServiceTest, TasksSendsTheListAndOnceMoreASecondLater) {
  MakeVault("Alpha", 1);
  ASSERT_TRUE(Open("Alpha"));
  Register();
  ASSERT_TRUE(Ready());
  // The vault's own work (its books, read after the notes) is over: only the task below changes.
  ASSERT_TRUE(Eventually([&] { return wired_->Tasks().Current().empty(); }));
  wired_->Tasks().Set(
      {.ID = "fetch", .Doing = "Fetching", .Done = 3, .Counting = core::task::Counting::Bytes});

  // The client reads two messages and goes away.
  base::http::Recorder w;
  int seen = 0;
  // The first write returns true and the second false, which stands for a client that has gone.
  // Serve runs on this thread, so without it the stream would not return to the test.
  w.on_write = [&](std::string_view) { return ++seen < 2; };
  Serve("Tasks", "application/connect+json", connect::Envelope(0, "{}"), w);
  ASSERT_EQ(w.status, 200);

  std::vector<nlohmann::json> messages;
  // The reader refuses a message above 1 MiB, far more than a list of one task needs.
  connect::EnvelopeReader r(w.body, 1 << 20);
  while (auto e = r.Next()) {
    // An empty result marks the end of the recorded bytes, while an error ends the loop itself.
    // The closing envelope is skipped, since it carries the stream's outcome and not a list.
    if (!*e) break;
    if ((*e)->flags & connect::kFlagEndStream) continue;
    messages.push_back(nlohmann::json::parse((*e)->payload));
  }
  ASSERT_EQ(messages.size(), 2u);
  // The list did not change between the two messages: the second is the repeat, not an update.
  EXPECT_EQ(messages[0], messages[1]);
  const auto& task = messages[0]["tasks"].at(0);
  EXPECT_EQ(task.value("id", ""), "fetch");
  EXPECT_EQ(task.value("doing", ""), "Fetching");
  // A 64-bit number, hence a string in the JSON.
  EXPECT_EQ(task.value("done", ""), "3");
  EXPECT_EQ(task.value("counting", ""), "COUNTING_BYTES");
}

// A page holding an unanswered question keeps the vault shown and the window open; once it has
// written, closing settles, and from then on no write begins.
TEST_F(VaultServiceTest, APageThatIsAskingHoldsTheVaultUntilItHasWritten) {
  MakeVault("Alpha", 1);
  Vault beta = MakeVault("Beta", 1);
  ASSERT_TRUE(Open("Alpha"));
  Register();
  ASSERT_TRUE(Ready());
  auto& leaving = wired_->Live().Leaving;
  // Joins as a page before any switch is tried. Without a listening page there would be nobody to
  // hold the vault.
  auto page = leaving.listen();

  // Each request to flush is answered "asking" by the page.
  std::jthread answers([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      // The token names the request being answered. Polling every 5 milliseconds keeps the answer
      // well ahead of anyone waiting for it.
      if (auto token = page.queue().TryPop()) leaving.flushed(*token, live::Owed::kAsking);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  // The switch is refused and Alpha stays on show; settling is held up by the same answer just
  // below.
  auto switched = Session().Show(Context::Background(), beta);
  ASSERT_FALSE(switched);
  EXPECT_TRUE(base::Is(switched.error(), core::usecase::vault::ErrAsking));
  EXPECT_EQ(Session().Showing().Name, "Alpha");
  EXPECT_FALSE(Session().Settle(Context::Background()));
  answers.request_stop();
  // The answering thread must be gone before the next step, or it could still reply "asking" and
  // hold up the later close.
  answers.join();

  // The person answered and the page wrote: the refused close may go on.
  leaving.flushed(page.token(), live::Owed::kWritten);
  EXPECT_TRUE(Session().Answered(Context::Background()));
  // Closing again asks once more; this page no longer answers, which holds nothing up once the
  // time allowed has passed.
  auto [patience, cancel] =
      base::WithTimeout(Context::Background(), std::chrono::milliseconds(200));
  // Succeeds although the page stays silent. Only a page that says it is asking can hold the
  // window; silence just uses up the 200 milliseconds.
  EXPECT_TRUE(Session().Settle(patience));
  cancel();

  base::http::Recorder late;
  Serve("Write", "application/json", R"({"path":"n0.md","body":"late\n"})", late);
  // Unlike the refusals for bad paths, this is an error status: the whole service is closing, not
  // one note at fault.
  EXPECT_EQ(late.status, 503) << late.body;
  EXPECT_THAT(late.body, HasSubstr("this vault is closing"));
  // The file on disk still has its first text, so the late write was turned away before it touched
  // the note.
  EXPECT_EQ(Read(Session().Showing().Path, "n0.md"), "# Note 0\n\ntext\n");
}

// The vaults service over the open vault's wiring, called through the Connect service.
class VaultsServiceTest : public ShownTest {
 protected:
  // On any status but 200 the status is added to the returned JSON, so a test sees it next to the
  // error's code. The body must be JSON in either case, or parsing throws.
  nlohmann::json Call(std::string_view method, const nlohmann::json& req) {
    base::http::Request r;
    r.method = "POST";
    r.path = "/tarvo.v1.VaultsService/" + std::string(method);
    r.headers = {{"Content-Type", "application/json"}};
    r.body = req.dump();
    base::http::Recorder w;
    service_->Serve(r, w);
    auto j = nlohmann::json::parse(w.body);
    if (w.status != 200) j["status"] = w.status;
    return j;
  }
  // As with the vault service, this needs the api_ that a successful Open leaves behind.
  void Register() {
    auto made = connect::Service::Make("tarvo.v1.VaultsService");
    ASSERT_TRUE(made);
    service_.emplace(std::move(*made));
    ASSERT_TRUE(RegisterVaultsService(*service_, *api_));
  }
  std::optional<connect::Service> service_;
};

TEST_F(VaultsServiceTest, ListsAddsOpensForgetsAndErasesVaults) {
  Vault alpha = MakeVault("Alpha", 1);
  Vault beta = MakeVault("Beta", 1);
  ASSERT_TRUE(Open("Alpha"));
  Register();
  ASSERT_TRUE(Ready());

  // A vault whose folder went is still listed, marked missing.
  fs::rename(beta.Path, dir_ / "beta-away");
  // Beta's folder is only renamed for the moment and put back afterwards, so the vault can be
  // opened further down.
  auto list = Call("List", nlohmann::json::object());
  EXPECT_EQ(list.value("showing", ""), alpha.ID);
  ASSERT_EQ(list["vaults"].size(), 2u);
  EXPECT_FALSE(list["vaults"][0].value("missing", false));
  EXPECT_TRUE(list["vaults"][1].value("missing", false));
  fs::rename(dir_ / "beta-away", beta.Path);

  // The shown vault cannot be forgotten or erased; no picker in this build.
  EXPECT_EQ(Call("Forget", {{"id", "alpha"}}).value("refusal", ""), "VAULTS_REFUSAL_SHOWING");
  EXPECT_EQ(Call("Erase", {{"id", alpha.ID}}).value("refusal", ""), "VAULTS_REFUSAL_SHOWING");
  EXPECT_EQ(Call("Choose", nlohmann::json::object()).value("code", ""), "unimplemented");

  // Adding a folder inside a vault is refused; a new folder is listed.
  fs::create_directories(dir_ / "gamma");
  EXPECT_EQ(Call("Add", {{"path", alpha.Path + "/sub"}}).value("refusal", ""),
            "VAULTS_REFUSAL_UNREADABLE");
  auto added = Call("Add", {{"path", (dir_ / "gamma").string()}, {"name", "Gamma"}});
  ASSERT_TRUE(added.contains("vault")) << added.dump();
  // The new vault's identity is made while adding it, so the test has to take it from the answer.
  const std::string gamma = added["vault"].value("id", "");

  // Showing another vault, then erasing the one left.
  EXPECT_FALSE(Call("Open", {{"id", "Beta"}}).contains("refusal"));
  EXPECT_EQ(Session().Showing(), beta);
  EXPECT_EQ(Call("Open", {{"id", "nothing"}}).value("refusal", ""), "VAULTS_REFUSAL_UNKNOWN");
  EXPECT_FALSE(Call("Erase", {{"id", gamma}}).contains("refusal"));
  EXPECT_FALSE(fs::exists(dir_ / "gamma"));
  // Erasing moves the folder to the trash under the test's home, so its contents can still be
  // recovered.
  EXPECT_TRUE(fs::exists(dir_ / "home" / "Trash" / "files" / "gamma"));
  EXPECT_FALSE(Call("Forget", {{"id", "Alpha"}}).contains("refusal"));
  // Gamma was erased and Alpha forgotten, which leaves Beta alone.
  EXPECT_EQ(Call("List", nlohmann::json::object())["vaults"].size(), 1u);
  EXPECT_EQ(Call("Forget", {{"id", "Beta"}}).value("refusal", ""), "VAULTS_REFUSAL_SHOWING");
  // Renaming is allowed for the vault on show, and the running session takes up the new name
  // without being opened again.
  auto renamed = Call("Rename", {{"id", "Beta"}, {"name", "B"}});
  EXPECT_EQ(renamed["vault"].value("name", ""), "B");
  EXPECT_EQ(Session().Showing().Name, "B");
}

}  // namespace
}  // namespace tarvo::adapter::webui
