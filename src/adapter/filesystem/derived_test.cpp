/*
 * Exercises the derived store on real temporary folders: which names it refuses, what it leaves on
 * disk, how it treats links, and whom a claim keeps out. Most tests open a store on an empty vault
 * folder, act through it, and then look at the disk directly, so a result is not judged by the
 * store alone. Claims between processes are tested with a helper program that takes a claim and
 * reports over a pipe; its printed lines are what puts the two processes in step.
 */
#include "adapter/filesystem/derived.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "adapter/filesystem/test_folder.hpp"
#include "core/port/vault_folder.hpp"

extern char** environ;

namespace tarvo::adapter::filesystem {
namespace {

using base::Context;
using core::port::ErrClaimed;
using core::port::ErrOutside;
using testing::Exists;
using testing::Get;
using testing::MakeDir;
using testing::ModeOf;
using testing::Put;
using testing::TempFolder;

class DerivedTest : public ::testing::Test {
 protected:
  // Only the vault's folder is made, not .tarvo, so a test can tell whether a call created it.
  void SetUp() override { MakeDir(tmp_ / "vault"); }
  Derived Open() {
    auto d = OpenDerived(tmp_ / "vault", {}, "");
    EXPECT_TRUE(d.has_value()) << d.error().Message();
    return std::move(*d);
  }
  std::string Store(std::string_view rel) const {
    return tmp_ / "vault/.tarvo/" + std::string(rel);
  }

  TempFolder tmp_;
  Context ctx_ = Context::Background();
};

TEST_F(DerivedTest, NamesOutsideTheAreaAreRefusedBeforeTheDiskIsTouched) {
  Derived d = Open();
  // Each name breaks a different rule: "ocr/../x.txt" starts in the area but cleans to "x.txt",
  // and "ocrx/y.txt" only shares its first letters. The last is given its length, 7, because the
  // string would otherwise stop at the NUL.
  for (const std::string& name :
       std::vector<std::string>{"other/x.txt", "ocr/../x.txt", "x.txt", "ocrx/y.txt", "ocr.txt", "",
                                "/ocr/x.txt", "../ocr/x.txt", std::string("ocr/x\0y", 7)}) {
    SCOPED_TRACE(name);
    auto expect_refused = [&](const base::Status& st) {
      ASSERT_FALSE(st.has_value());
      EXPECT_TRUE(base::Is(st.error(), ErrOutside));
      EXPECT_EQ(st.error().Message(),
                name + " is not in the ocr store: not a path inside the vault");
    };
    auto read = d.Read(ctx_, name);
    // Read and Claim return a value on success, so their outcome is turned into a Status that the
    // one check can take.
    expect_refused(read ? base::Ok() : base::Status(base::Fail(read.error())));
    expect_refused(d.Write(ctx_, name, "x"));
    expect_refused(d.Append(ctx_, name, "x"));
    expect_refused(d.Remove(ctx_, name));
    auto claim = d.Claim(ctx_, name);
    expect_refused(claim ? base::Ok() : base::Status(base::Fail(claim.error())));
  }
  // Write, Append and Claim make missing folders on their way, so the absence of .tarvo shows that
  // the names were refused before that walk began.
  EXPECT_FALSE(Exists(tmp_ / "vault/.tarvo"));
  EXPECT_FALSE(Exists(tmp_ / "vault/x.txt"));
}

TEST_F(DerivedTest, WriteMakesTheAreaAndReplacesWhole) {
  Derived d = Open();
  ASSERT_TRUE(d.Write(ctx_, "ocr/x.txt", "first"));
  EXPECT_EQ(Get(Store("ocr/x.txt")), "first");
  EXPECT_EQ(ModeOf(Store("ocr/x.txt")), 0644u);
  EXPECT_EQ(ModeOf(Store("ocr")), 0755u);
  // A name that climbs out and back in is the same file.
  ASSERT_TRUE(d.Write(ctx_, "ocr/a/../x.txt", "second"));
  EXPECT_EQ(*d.Read(ctx_, "ocr/x.txt"), "second");
  ASSERT_TRUE(d.Write(ctx_, "ocr/deep/er/y.json", "{}"));
  EXPECT_EQ(*d.Read(ctx_, "ocr/deep/er/y.json"), "{}");
  // No temporary file is left behind.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(Store("ocr")))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"deep", "x.txt"}));
}

TEST_F(DerivedTest, ReadOfAMissingNameIsNotFound) {
  Derived d = Open();
  auto r = d.Read(ctx_, "ocr/none.txt");
  // Nothing was written before, so it is the folders on the way that are missing here, and that
  // must read as not found just as a missing file does.
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(base::Is(r.error(), base::ErrNotExist)) << r.error().Message();
}

TEST_F(DerivedTest, AppendAddsToTheEnd) {
  Derived d = Open();
  ASSERT_TRUE(d.Append(ctx_, "ocr/h.partial", "page 1\n"));
  ASSERT_TRUE(d.Append(ctx_, "ocr/h.partial", "page 2\n"));
  EXPECT_EQ(*d.Read(ctx_, "ocr/h.partial"), "page 1\npage 2\n");
  EXPECT_EQ(ModeOf(Store("ocr/h.partial")), 0644u);
}

TEST_F(DerivedTest, RemoveOfAGoneFileSucceeds) {
  Derived d = Open();
  ASSERT_TRUE(d.Write(ctx_, "ocr/x.txt", "x"));
  ASSERT_TRUE(d.Remove(ctx_, "ocr/x.txt"));
  EXPECT_FALSE(Exists(Store("ocr/x.txt")));
  EXPECT_TRUE(d.Remove(ctx_, "ocr/x.txt"));
  // Here the folder "never" is missing, so the walk itself ends in ENOENT; in the line above the
  // folder exists and only the unlink finds nothing.
  EXPECT_TRUE(d.Remove(ctx_, "ocr/never/was.txt"));
}

TEST_F(DerivedTest, LinksLeadingOutOfTheApplicationFolderAreRefused) {
  MakeDir(tmp_ / "elsewhere");
  // The link is the area folder, not .tarvo, so the refusal comes from the walk below the
  // application folder and names the file asked for.
  testing::Link(tmp_ / "elsewhere", Store("ocr"));
  Derived d = Open();
  auto st = d.Write(ctx_, "ocr/x.txt", "x");
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(base::Is(st.error(), ErrOutside));
  EXPECT_EQ(st.error().Message(), "ocr/x.txt: not a path inside the vault");
  EXPECT_FALSE(d.Append(ctx_, "ocr/x.txt", "x").has_value());
  EXPECT_FALSE(d.Claim(ctx_, "ocr/x.txt").has_value());
  EXPECT_TRUE(std::filesystem::is_empty(tmp_ / "elsewhere"));
}

TEST_F(DerivedTest, AnApplicationFolderThatIsALinkIsFollowedOnlyInsideTheVault) {
  // Inside the vault, the link is followed.
  MakeDir(tmp_ / "vault/.meta");
  testing::Link(tmp_ / "vault/.meta", tmp_ / "vault/.tarvo");
  Derived d = Open();
  ASSERT_TRUE(d.Write(ctx_, "ocr/x.txt", "x"));
  EXPECT_EQ(Get(tmp_ / "vault/.meta/ocr/x.txt"), "x");

  // Out of it, nothing is written, read, claimed or removed there, and the refusal says what to
  // do. A dangling link out is refused the same way, and nothing is made where it points.
  for (bool dangling : {false, true}) {
    // Removes the link and not the folder it points to, as std::filesystem::remove does not follow
    // links.
    std::filesystem::remove(tmp_ / "vault/.tarvo");
    std::filesystem::remove_all(tmp_ / "disk");
    if (!dangling) {
      MakeDir(tmp_ / "disk/ocr");
      Put(tmp_ / "disk/ocr/kept.txt", "theirs");
    }
    testing::Link(tmp_ / "disk", tmp_ / "vault/.tarvo");
    // The store was opened while .tarvo still led inside the vault; the refusal shows that the
    // folder is judged anew on each call.
    auto st = d.Write(ctx_, "ocr/x.txt", "x");
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(base::Is(st.error(), ErrOutside));
    EXPECT_EQ(st.error().Message(),
              ".tarvo: the application's folder of this vault is a symbolic link that leads out "
              "of the vault; make .tarvo a folder inside the vault (move what it holds in and "
              "remove the link)");
    EXPECT_FALSE(d.Append(ctx_, "ocr/x.txt", "x").has_value());
    EXPECT_FALSE(d.Claim(ctx_, "ocr/x.txt").has_value());
    EXPECT_FALSE(d.Read(ctx_, "ocr/kept.txt").has_value());
    EXPECT_FALSE(d.Remove(ctx_, "ocr/kept.txt").has_value());
    if (dangling) {
      EXPECT_FALSE(Exists(tmp_ / "disk")) << "made outside";
    } else {
      EXPECT_EQ(Get(tmp_ / "disk/ocr/kept.txt"), "theirs");
      EXPECT_FALSE(Exists(tmp_ / "disk/ocr/x.txt"));
    }
  }
}

TEST(OpenDerivedTest, AreaMustBeOneFolder) {
  TempFolder tmp;
  for (std::string area : {"a/b", "a\\b", ".", "..", "/"}) {
    auto d = OpenDerived(tmp.Path(), {}, area);
    ASSERT_FALSE(d.has_value()) << area;
    // Quoting doubles the backslash, so the area a\b is expected with two of them in the message.
    EXPECT_EQ(d.error().Message(),
              "\"" + (area == "a\\b" ? "a\\\\b" : area) + "\" is not one folder");
  }
  auto d = OpenDerived(tmp.Path(), {}, "");
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->Area(), "ocr");
  EXPECT_EQ(d->Root(), tmp / ".tarvo");
  auto own = OpenDerived(tmp.Path(), Options{.ServiceDir = ".own"}, "proof");
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->Area(), "proof");
  EXPECT_EQ(own->Root(), tmp / ".own");
}

TEST(OpenDerivedTest, VaultFolderMustExist) {
  TempFolder tmp;
  Put(tmp / "file", "");
  DerivedStores stores({}, "ocr");
  auto missing = stores.Open(domain::Vault{"", "", tmp / "missing"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(base::Is(missing.error(), base::ErrNotExist));
  auto file = stores.Open(domain::Vault{"", "", tmp / "file"});
  ASSERT_FALSE(file.has_value());
  // The whole text is joined to the temporary folder as if it were a file name, which gives
  // "<folder>/file is not a directory".
  EXPECT_EQ(file.error().Message(), tmp / "file is not a directory");
  auto ok = stores.Open(domain::Vault{"", "", tmp.Path()});
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ((*ok)->Area(), "ocr");
}

TEST_F(DerivedTest, ASecondClaimInTheProcessFailsUntilReleased) {
  Derived d = Open();
  auto first = d.Claim(ctx_, "ocr/h.partial");
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  // Another store object, as another task would have.
  Derived other = Open();
  // Each claim opens the file anew, and flock ties the lock to that opening, so two claims
  // conflict even within one process.
  auto second = other.Claim(ctx_, "ocr/h.partial");
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(base::Is(second.error(), ErrClaimed));
  EXPECT_EQ(second.error().Message(),
            Store("ocr/h.partial.claim") + ": the name is claimed by another caller");
  // Another name is free.
  EXPECT_TRUE(other.Claim(ctx_, "ocr/h.fixes").has_value());

  (*first)();
  auto third = other.Claim(ctx_, "ocr/h.partial");
  ASSERT_TRUE(third.has_value());
  // The claim file stays after a release; its presence says nothing about whether the name is
  // held, only the lock does.
  EXPECT_TRUE(Exists(Store("ocr/h.partial.claim")));
  // Dropping a claim without calling it gives it back too.
  *third = core::port::Release();
  EXPECT_TRUE(d.Claim(ctx_, "ocr/h.partial").has_value());
}

// The claim helper running as another process, with its standard input and output piped.
class Holder {
 public:
  Holder(const std::string& vault, const std::string& name) {
    int in[2], out[2];
    // Both pipes are close-on-exec, and dup2 clears that flag on the copies at 0 and 1, so the
    // helper keeps only those two ends. Were it to inherit the writing end of its own input,
    // closing to_ would never give it end of file, and it would hold the claim for good.
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string helper = TARVO_CLAIM_HELPER;
    std::vector<char*> argv{helper.data(), const_cast<char*>(vault.c_str()),
                            const_cast<char*>(name.c_str()), nullptr};
    EXPECT_EQ(::posix_spawn(&pid_, helper.c_str(), &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  // A helper not yet waited for is killed and reaped, so a test that fails early leaves no process
  // behind; after Wait, pid_ is -1 and this is skipped.
  ~Holder() {
    Release();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    ::close(from_);
  }

  // The next line the helper prints; empty once it stopped printing (or after 30 s).
  std::string Line() {
    std::string line;
    char c;
    // Reads one character at a time so that the next line stays in the pipe. The 30000 ms wait
    // starts afresh for each character, and end of file makes read return 0, which ends the loop.
    pollfd p{from_, POLLIN, 0};
    while (::poll(&p, 1, 30000) == 1 && ::read(from_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  // Closes the helper's input: it gives the claim back and ends.
  void Release() {
    if (to_ >= 0) ::close(std::exchange(to_, -1));
  }
  // Call it before Wait, which sets pid_ to -1: kill takes that as every process it may signal.
  void Kill() { ::kill(pid_, SIGKILL); }
  int Wait() {
    int status = 0;
    ::waitpid(std::exchange(pid_, -1), &status, 0);
    return status;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

TEST_F(DerivedTest, AClaimHoldsAgainstAnotherProcess) {
  Derived d = Open();
  Holder other(tmp_ / "vault", "ocr/h.partial");
  // Waiting for this line makes sure the helper has the lock before this process tries for it.
  ASSERT_EQ(other.Line(), "held");
  auto mine = d.Claim(ctx_, "ocr/h.partial");
  ASSERT_FALSE(mine.has_value());
  EXPECT_TRUE(base::Is(mine.error(), ErrClaimed));
  EXPECT_EQ(mine.error().Message(),
            Store("ocr/h.partial.claim") + ": the name is claimed by another caller");

  other.Release();
  // The helper prints this after unlocking, so the claim below cannot come too early.
  EXPECT_EQ(other.Line(), "released");
  EXPECT_EQ(other.Wait(), 0);
  auto now = d.Claim(ctx_, "ocr/h.partial");
  ASSERT_TRUE(now.has_value()) << now.error().Message();

  // And the other way round: our claim keeps the other process out.
  Holder late(tmp_ / "vault", "ocr/h.partial");
  // The helper prints its refusal on standard output, so it arrives as the first line in place of
  // "held"; exit status 3 means claimed elsewhere.
  EXPECT_EQ(late.Line(), Store("ocr/h.partial.claim") + ": the name is claimed by another caller");
  int status = late.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
}

TEST_F(DerivedTest, AClaimOfAKilledProcessIsFreeAgain) {
  Derived d = Open();
  Holder other(tmp_ / "vault", "ocr/h.fixes");
  ASSERT_EQ(other.Line(), "held");
  ASSERT_FALSE(d.Claim(ctx_, "ocr/h.fixes").has_value());
  other.Kill();
  // The kernel drops the lock when the dead process's descriptor is closed. Waiting for its end
  // first keeps the next claim from racing with that; the helper's own release never runs under
  // SIGKILL.
  other.Wait();
  auto mine = d.Claim(ctx_, "ocr/h.fixes");
  EXPECT_TRUE(mine.has_value()) << mine.error().Message();
}

}  // namespace
}  // namespace tarvo::adapter::filesystem
