/*
 * Drives the move log against a real temporary vault: records are begun, listed and ended through
 * the log, while damaged records, foreign files and misleading links are laid on disk by hand. The
 * fixture makes only the bare vault folder, so the first Begin has to make .tarvo/moving itself.
 * The log's answers are checked together with the disk, since its promises cover file names, modes
 * and files it must leave alone.
 */
#include "adapter/filesystem/move_log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "adapter/filesystem/app_folder.hpp"
#include "adapter/filesystem/test_folder.hpp"
#include "core/port/vault_folder.hpp"
#include "core/ulid/ulid.hpp"

namespace tarvo::adapter::filesystem {
namespace {

using base::Context;
using core::port::PendingMove;
using testing::Exists;
using testing::Get;
using testing::Link;
using testing::MakeDir;
using testing::ModeOf;
using testing::Put;
using testing::TempFolder;

class MoveLogTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeDir(tmp_ / "vault"); }
  std::string Records() const { return tmp_ / "vault/.tarvo/moving"; }
  // Lists dot files too, so a temporary file left behind would show. The error code keeps a
  // missing folder from throwing; it then gives an empty list, the same as an empty folder. Sorted
  // because a folder is read in no set order.
  std::vector<std::string> Files() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(Records(), ec))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Declared before vault_, whose initialiser already takes a path from it.
  TempFolder tmp_;
  domain::Vault vault_{"01JA0000000000000000000000", "notes", tmp_ / "vault"};
  MoveLog log_{Options{}};
  Context ctx_ = Context::Background();
};

// The two links fill different fields, and the label holds quotes and a character beyond ASCII, so
// a field lost or badly escaped in the JSON shows when records are compared. n changes only the
// first path: Sample(7) has a/Plans7.md. The identity stays empty because Begin gives it out.
PendingMove Sample(int n) {
  domain::ResolvedLink prose;
  prose.Link.Target = {"name", "Plans"};
  prose.Link.Role = domain::RoleJump;
  prose.Link.Label = "the \"plans\" ✓";
  prose.From = "x.md";
  prose.To = "a/Plans.md";
  prose.ToVault = "01JA0000000000000000000000";
  domain::ResolvedLink front;
  front.Link.Target = {"note", "01JA0000000000000000000009"};
  front.Link.Role = domain::RoleParent;
  front.Link.Type = "source";
  front.Link.Note = "kept";
  front.From = "deep/y.md";
  front.To = "a/Plans.md";
  front.Ambiguous = true;
  return PendingMove{"", fmt::format("a/Plans{}.md", n), "b/Goals.md", {prose, front}};
}

TEST_F(MoveLogTest, RecordsComeBackInTheOrderTheyBeganUntilEnded) {
  auto none = log_.Pending(ctx_, vault_);
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(Exists(tmp_ / "vault/.tarvo"));  // looking makes nothing

  // Many within one millisecond: their names still sort in the order they began.
  std::vector<std::string> ids;
  for (int n = 0; n < 40; ++n) {
    auto id = log_.Begin(ctx_, vault_, Sample(n));
    ASSERT_TRUE(id) << id.error().Message();
    EXPECT_TRUE(core::ulid::Valid(*id)) << *id;
    ids.push_back(*id);
  }
  EXPECT_EQ(ModeOf(Records() + "/" + ids[0] + ".json"), 0644u);
  EXPECT_EQ(ModeOf(Records()), 0755u);

  auto got = log_.Pending(ctx_, vault_);
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->size(), ids.size());
  for (int n = 0; n < 40; ++n) {
    // Matched by position, so content and order must both hold: entry n has to be the n-th move
    // begun.
    PendingMove want = Sample(n);
    want.ID = ids[n];
    EXPECT_EQ((*got)[n], want) << n;
  }

  for (const auto& id : ids) ASSERT_TRUE(log_.End(ctx_, vault_, id));
  EXPECT_TRUE(log_.End(ctx_, vault_, ids[0])) << "ending twice is no failure";
  got = log_.Pending(ctx_, vault_);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_TRUE(got->empty());
  EXPECT_TRUE(Files().empty());
}

TEST_F(MoveLogTest, RecordsThatDoNotDecodeAreSkippedAndLeftForAPerson) {
  auto good = log_.Begin(ctx_, vault_, Sample(1));
  ASSERT_TRUE(good) << good.error().Message();
  // Each entry is spoiled in its own way: cut off, another v, a path that climbs out of the vault,
  // an absolute path in a backlink, an array for an object, a temporary file's name. The text of
  // notes.json is well formed, so its name alone must rule it out.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"01JA0000000000000000000001.json", "{\"v\": 1, \"from\": \"a.md\""},  // cut short
      {"01JA0000000000000000000002.json",
       "{\"v\": 2, \"from\": \"a.md\", \"to\": \"b.md\", "
       "\"backlinks\": []}"},
      {"01JA0000000000000000000003.json",
       "{\"v\": 1, \"from\": \"../a.md\", \"to\": \"b.md\", "
       "\"backlinks\": []}"},
      {"01JA0000000000000000000004.json",
       "{\"v\": 1, \"from\": \"a.md\", \"to\": \"b.md\", \"backlinks\": "
       "[{\"in\": \"/etc/x.md\", \"target\": {\"scheme\": \"name\", \"value\": \"a\"}}]}"},
      {"01JA0000000000000000000005.json", "[]"},
      {".01JA0000000000000000000006.json.tmp", "{}"},
      {"notes.json", "{\"v\": 1, \"from\": \"a.md\", \"to\": \"b.md\", \"backlinks\": []}"},
  };
  for (const auto& [name, text] : bad) Put(Records() + "/" + name, text);
  // A folder under a record's name must be passed over too, not end the listing with an error.
  MakeDir(Records() + "/01JA0000000000000000000007.json");

  auto got = log_.Pending(ctx_, vault_);
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ(got->front().ID, *good);
  for (const auto& [name, text] : bad) EXPECT_EQ(Get(Records() + "/" + name), text) << name;
}

TEST_F(MoveLogTest, EndRefusesWhatIsNoIdentityOfItsOwn) {
  Put(tmp_ / "vault/.tarvo/config.json", "{}");
  Put(Records() + "/x.json", "{}");
  // With .json added, "../config" would name .tarvo/config.json and "x" the file x.json, both laid
  // down above, so an unchecked identity could delete them. The last one is written in small
  // letters and is refused as well.
  for (const std::string id : {"../config", "x", "", "01ja0000000000000000000000"}) {
    SCOPED_TRACE(id);
    auto st = log_.End(ctx_, vault_, id);
    ASSERT_FALSE(st);
    EXPECT_TRUE(base::Is(st.error(), core::ulid::ErrNotULID)) << st.error().Message();
    EXPECT_EQ(st.error().Message(), "end move record " + id + ": not a valid ULID");
  }
  EXPECT_TRUE(Exists(tmp_ / "vault/.tarvo/config.json"));
  EXPECT_TRUE(Exists(Records() + "/x.json"));
}

TEST_F(MoveLogTest, NeverWritesOrReadsOutsideTheApplicationFolder) {
  // The records folder is a link that leads out of the application folder.
  MakeDir(tmp_ / "elsewhere");
  // A well-formed record under a valid identity: if the link were followed, Pending would return
  // it and End would delete it.
  Put(tmp_ / "elsewhere/01JA0000000000000000000001.json",
      "{\"v\": 1, \"from\": \"a.md\", \"to\": \"b.md\", \"backlinks\": []}");
  Link(tmp_ / "elsewhere", Records());
  auto id = log_.Begin(ctx_, vault_, Sample(1));
  ASSERT_FALSE(id);
  EXPECT_TRUE(base::Is(id.error(), core::port::ErrOutside)) << id.error().Message();
  auto pending = log_.Pending(ctx_, vault_);
  ASSERT_FALSE(pending);
  EXPECT_TRUE(base::Is(pending.error(), core::port::ErrOutside));
  auto ended = log_.End(ctx_, vault_, "01JA0000000000000000000001");
  ASSERT_FALSE(ended);
  EXPECT_TRUE(Exists(tmp_ / "elsewhere/01JA0000000000000000000001.json"));

  // A vault folder that is not there is not made.
  domain::Vault gone{vault_.ID, "gone", tmp_ / "gone"};
  ASSERT_FALSE(log_.Begin(ctx_, gone, Sample(1)));
  EXPECT_FALSE(Exists(tmp_ / "gone"));
}

TEST_F(MoveLogTest, AnApplicationFolderLeadingOutOfTheVaultIsRefused) {
  // `.tarvo` itself is the link: where it leads is where records would go.
  MakeDir(tmp_ / "elsewhere");
  Link(tmp_ / "elsewhere", tmp_ / "vault/.tarvo");
  // A refused attempt must leave nothing that lets a later one through; the check below that the
  // outside folder is still empty covers all three.
  for (int i = 0; i < 3; ++i) {
    auto id = log_.Begin(ctx_, vault_, Sample(i));
    ASSERT_FALSE(id);
    EXPECT_TRUE(base::Is(id.error(), ErrAppFolderOutside)) << id.error().Message();
    EXPECT_TRUE(base::Is(id.error(), core::port::ErrOutside));
    EXPECT_NE(id.error().Message().find("make .tarvo a folder inside the vault"),
              std::string::npos)
        << id.error().Message();
  }
  EXPECT_FALSE(log_.Pending(ctx_, vault_));
  EXPECT_TRUE(std::filesystem::is_empty(tmp_ / "elsewhere"));

  // One that leads elsewhere inside the vault is followed.
  std::filesystem::remove(tmp_ / "vault/.tarvo");
  // Removing .tarvo took away the link itself, not the folder it led to, so the name is free for a
  // new link.
  MakeDir(tmp_ / "vault/.meta");
  Link(tmp_ / "vault/.meta", tmp_ / "vault/.tarvo");
  auto id = log_.Begin(ctx_, vault_, Sample(1));
  ASSERT_TRUE(id) << id.error().Message();
  EXPECT_TRUE(Exists(tmp_ / ("vault/.meta/moving/" + *id + ".json")));
}

}  // namespace
}  // namespace tarvo::adapter::filesystem
