// Keeping the index in step with the shown vault, over a real folder and a real index file.
#include "core/usecase/vault/keeping.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "adapter/filesystem/options.hpp"
#include "adapter/filesystem/reader.hpp"
#include "adapter/index/db.hpp"
#include "adapter/index/note/queries.hpp"
#include "adapter/index/note/repository.hpp"
#include "adapter/index/vault/repository.hpp"

namespace tarvo::core::usecase::vault {
namespace {

namespace fs = std::filesystem;
namespace index = adapter::index;
using base::Context;

// The real note repository, counting the saves of each path.
struct Counting : port::NoteRepository {
  // Borrowed, and null until SetUp points it at the repository, so no save or removal may come
  // before that.
  port::NoteRepository* real = nullptr;
  std::mutex mu;
  std::map<std::string, int> saved;
  base::Status Save(const Context& ctx, std::string_view vaultID,
                    const std::vector<domain::Note>& notes) override {
    {
      // Held for the counting alone; the index's own save runs after it is released.
      std::lock_guard lock(mu);
      // Counted before the save is passed on, so a save the index refuses counts too.
      for (const auto& n : notes) ++saved[n.Ref.Path];
    }
    return real->Save(ctx, vaultID, notes);
  }
  base::Status Remove(const Context& ctx, std::string_view vaultID,
                      const std::vector<std::string>& paths) override {
    return real->Remove(ctx, vaultID, paths);
  }
  int Saves(const std::string& path) {
    std::lock_guard lock(mu);
    // The subscript adds a zero entry for a path never saved, so asking about one gives 0.
    return saved[path];
  }
};

// Gives each test an empty vault folder, a new index file and a Keeping whose note saves go
// through the counter. Tests tell a skipped save from a real one by the count, and what the index
// ended up with by the title.
class KeepingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and the test's name keep tests running side by side out of each other's
    // folders.
    dir_ = fs::temp_directory_path() /
           ("tarvo-keeping-" + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "vault");
    shown_ = {"01JA0000000000000000000000", "notes", (dir_ / "vault").string()};
    auto db = index::Open(Context::Background(), (dir_ / "index.db").string(), {});
    // A failed open ends SetUp here with db_ still null, which is why TearDown checks it.
    ASSERT_TRUE(db) << db.error().Message();
    db_ = std::make_unique<index::DB>(std::move(*db));
    vaults_ = std::make_unique<index::vault::Repository>(db_->WritePool());
    notes_ = std::make_unique<index::note::Repository>(db_->WritePool());
    queries_ = std::make_unique<index::note::Queries>(db_->ReadPool());
    stats_ = std::make_unique<index::Statistics>(db_->Statistics());
    counting_.real = notes_.get();
    // Made last, because its ports are references to the objects built above.
    keeping_ = std::make_unique<Keeping>(Keeping::Ports{.Readers = readers_,
                                                        .Vaults = *vaults_,
                                                        .Notes = counting_,
                                                        .Known = *queries_,
                                                        .Maintenance = *stats_});
  }
  void TearDown() override {
    // Keeping goes first since it borrows the repositories; the index is then closed before its
    // file is deleted.
    keeping_.reset();
    if (db_) (void)db_->Close();
    fs::remove_all(dir_);
  }
  void Write(const std::string& path, const std::string& text) {
    std::ofstream(dir_ / "vault" / path, std::ios::binary) << text;
  }
  std::string TitleOf(const std::string& path) {
    // A failed query and a note the index does not hold both come back as an empty title.
    auto notes = queries_->Notes(Context::Background(), shown_.ID, {path});
    if (!notes || !notes->contains(path)) return "";
    return notes->at(path).Title;
  }

  fs::path dir_;
  domain::Vault shown_;
  adapter::filesystem::Readers readers_{adapter::filesystem::Options{}};
  std::unique_ptr<index::DB> db_;
  std::unique_ptr<index::vault::Repository> vaults_;
  std::unique_ptr<index::note::Repository> notes_;
  std::unique_ptr<index::note::Queries> queries_;
  std::unique_ptr<index::Statistics> stats_;
  Counting counting_;
  std::unique_ptr<Keeping> keeping_;
};

TEST_F(KeepingTest, NotesRefreshedBeforeTheFirstScanEndsAreReadAgainAfterIt) {
  Write("a.md", "# A\n");
  Write("b.md", "# B\n");
  // Rebuilding, so that the scan saves its own reading of every note.
  auto kept = keeping_->Keep(shown_, true);

  // A use case wrote a.md while the first scan had not yet ended.
  ASSERT_TRUE(vaults_->Save(Context::Background(), shown_));
  Write("a.md", "# A again\n");
  // The kept vault has the same ID, so this goes through its refresh, which saves a.md and records
  // the path for First.
  ASSERT_TRUE(keeping_->Level(Context::Background(), shown_, {"a.md"}));
  ASSERT_EQ(counting_.Saves("a.md"), 1);

  auto first = kept->First(Context::Background(), {});
  ASSERT_TRUE(first.Scanned.Status) << first.Scanned.Status.error().Message();
  ASSERT_TRUE(first.Again);
  EXPECT_EQ(first.Scanned.Result.Seen, 2);
  // Level made the first save, the rebuilding scan the second and the repeated refresh the third.
  // The scan's save forgets the reading Level left, so the repeat saves a.md although its bytes
  // are the same.
  EXPECT_EQ(counting_.Saves("a.md"), 3) << "read once more once the scan ended";
  EXPECT_EQ(counting_.Saves("b.md"), 1) << "only what was refreshed is read again";
  EXPECT_EQ(TitleOf("a.md"), "A again");

  // From now on refreshes are not remembered: a second first pass reads nothing again.
  Write("a.md", "# A third\n");
  // This is save 4 and the rebuilding scan makes save 5; had the path still been recorded, a sixth
  // would follow.
  ASSERT_TRUE(keeping_->Level(Context::Background(), shown_, {"a.md"}));
  auto second = kept->First(Context::Background(), {});
  ASSERT_TRUE(second.Again);
  EXPECT_EQ(counting_.Saves("a.md"), 5) << "the refresh and the scan, nothing after";
}

// The follower refreshes a note right after the program's own write of it, which the write's
// refresh already saved.
TEST_F(KeepingTest, ANoteReadAgainAsTheIndexHoldsItIsNotSavedAgain) {
  Write("a.md", "# Alpha\n");
  auto kept = keeping_->Keep(shown_, false);
  ASSERT_TRUE(kept->First(Context::Background(), {}).Scanned.Status);
  // The index knew nothing of this vault, so the scan saves the note even without rebuilding.
  ASSERT_EQ(counting_.Saves("a.md"), 1);

  Write("a.md", "# Gamma\n");
  // A scan's save leaves no reading behind, so this refresh is the one that makes the index's
  // bytes known to the next.
  ASSERT_TRUE(keeping_->Level(Context::Background(), shown_, {"a.md"}));
  ASSERT_EQ(counting_.Saves("a.md"), 2);
  // Size, time and digest all match what Level just saved, so the path is reported as held and
  // never reaches the repository.
  auto again = kept->Refresh().Execute(Context::Background(), shown_, {"a.md"});
  ASSERT_TRUE(again.Status);
  EXPECT_EQ(again.Result.Held, std::vector<std::string>{"a.md"});
  EXPECT_TRUE(again.Result.Indexed.empty());
  EXPECT_EQ(counting_.Saves("a.md"), 2);

  // Other bytes of the same length under the very same time are read as what they are.
  const auto at = fs::last_write_time(dir_ / "vault" / "a.md");
  // Both texts are 8 bytes and the time is put back below, which leaves the digest alone to tell
  // them apart.
  Write("a.md", "# Delta\n");
  fs::last_write_time(dir_ / "vault" / "a.md", at);
  ASSERT_TRUE(keeping_->Level(Context::Background(), shown_, {"a.md"}));
  EXPECT_EQ(counting_.Saves("a.md"), 3);
  EXPECT_EQ(TitleOf("a.md"), "Delta");
}

// What a scan saved or a refresh removed replaces what the refresh remembered of a note: the
// same bytes under the same time coming back are saved again.
TEST_F(KeepingTest, ANoteSavedOrRemovedMeanwhileIsReadAgain) {
  const fs::path file = dir_ / "vault" / "a.md";
  auto kept = keeping_->Keep(shown_, false);
  // A refresh does not register the vault as a scan does, so it is done here before the first
  // Level.
  ASSERT_TRUE(vaults_->Save(Context::Background(), shown_));
  Write("a.md", "# Alpha\n");
  const auto at = fs::last_write_time(file);
  ASSERT_TRUE(keeping_->Level(Context::Background(), shown_, {"a.md"}));

  Write("a.md", "# Gamma\n");
  // Both texts are 8 bytes, so the time is moved to mark the file as changed for a scan that does
  // not rebuild.
  fs::last_write_time(file, at + std::chrono::seconds(5));
  ASSERT_TRUE(kept->Scan().Execute(Context::Background(), shown_).Status);
  ASSERT_EQ(TitleOf("a.md"), "Gamma");
  // This is exactly the reading Level remembered before the scan. Had the scan's save not
  // forgotten it, the refresh would take the note as held and the index would keep Gamma.
  Write("a.md", "# Alpha\n");
  fs::last_write_time(file, at);
  ASSERT_TRUE(keeping_->Level(Context::Background(), shown_, {"a.md"}));
  EXPECT_EQ(TitleOf("a.md"), "Alpha") << "after a scan";

  fs::remove(file);
  // The file is gone, so the refresh removes the note from the index, and its reading is forgotten
  // with it.
  ASSERT_TRUE(keeping_->Level(Context::Background(), shown_, {"a.md"}));
  ASSERT_EQ(TitleOf("a.md"), "");
  // The same bytes, size and time once more: a reading that outlived the removal would keep the
  // note out of the index.
  Write("a.md", "# Alpha\n");
  fs::last_write_time(file, at);
  ASSERT_TRUE(keeping_->Level(Context::Background(), shown_, {"a.md"}));
  EXPECT_EQ(TitleOf("a.md"), "Alpha") << "after a removal";
}

TEST_F(KeepingTest, AVaultNotShownIsRefreshedStraight) {
  Write("a.md", "# A\n");
  domain::Vault other = shown_;
  // The same folder under another ID: Level compares IDs only, so this counts as a vault that is
  // not kept.
  other.ID = "01JA0000000000000000000001";
  auto kept = keeping_->Keep(shown_, false);
  ASSERT_TRUE(vaults_->Save(Context::Background(), other));
  // Passes by the kept vault's recorder, so First has nothing to read again and a.md gets no third
  // save.
  ASSERT_TRUE(keeping_->Level(Context::Background(), other, {"a.md"}));
  ASSERT_TRUE(kept->First(Context::Background(), {}).Scanned.Status);
  EXPECT_EQ(counting_.Saves("a.md"), 2) << "once for the other vault, once by the scan";

  // The local pointer still owns the kept vault; Drop only makes Keeping let go of it.
  keeping_->Drop();
  // The plain refresh is given no readings to compare with, so even unchanged bytes are saved
  // again.
  ASSERT_TRUE(keeping_->Level(Context::Background(), shown_, {"a.md"}));
  EXPECT_EQ(counting_.Saves("a.md"), 3);
}

}  // namespace
}  // namespace tarvo::core::usecase::vault
