// Reading, writing, saving, creating and replacing notes over a real vault folder and a real
// index file.
#include "core/usecase/note/notes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "core/markdown/parse.hpp"
#include "core/ulid/ulid.hpp"
#include "core/usecase/note/links.hpp"
#include "core/usecase/note/test_vault.hpp"

namespace tarvo::core::usecase::note {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::TestVault;

using testing::Bg;
using testing::IdOf;
// Every edit told to the window, in the order told.
struct Told {
  // Guards `all` while several writer threads tell at once. The tests read `all` without it, once
  // the writers are done.
  std::mutex mu;
  std::vector<domain::Editing> all;
  // The teller keeps a pointer to this object, so the `Told` has to outlive each use case it is
  // given to.
  Teller Fn() {
    return [this](const base::Context&, const domain::Editing& e) {
      std::lock_guard lock(mu);
      all.push_back(e);
    };
  }
};

Read Reading(TestVault& v) {
  return Read{v.readers};
}
// The braces follow the order of the fields in `Write`: the empty pair is the clock, which leaves
// the system clock in use, and the teller comes last. Tests that need a fixed time or another
// index set the field afterwards.
Write Writing(TestVault& v, Teller tell = {}) {
  return Write{v.readers, v.writers, v.Index(), {}, std::move(tell)};
}

// The note's identity as written in its file.
// ---- Read ----

TEST(Read, SaysWhatItFound) {
  TestVault v;
  // Every line ends with "\r\n", while the body expected below has only "\n": the breaks are
  // normalised in what is read, not in the file.
  v.Put("ok.md", "---\r\ntitle: T\r\n---\r\nline one\r\nline two\r\n");
  v.Put("book.pdf", "%PDF-1.4\n");
  // Twice 1048576 bytes, well past the limit, so the body must come back empty instead of cut
  // short.
  v.Put("big.md", std::string(2 * 1048576, 'x'));
  v.Put("broken.md", "---\ntitle: [unclosed\n---\nbody\n");
  // The bytes 0xff and 0xfe occur nowhere in valid UTF-8, so this file fails as text before its
  // content matters.
  v.Put("binary.md", "\xff\xfe body\n");
  v.Put("plain.txt", "text\n");
  // No folder `a` is put in the vault, yet "a/../ok.md" is expected to read the same note as
  // "ok.md": the dots are resolved before the file is opened.
  struct Case {
    std::string path, outcome, body;
  } cases[] = {
      {"ok.md", "ok", "line one\nline two\n"}, {"a/../ok.md", "ok", "line one\nline two\n"},
      {"book.pdf", "not a note", ""},          {"big.md", "too large", ""},
      {"broken.md", "unreadable", ""},         {"binary.md", "not text", ""},
      {"missing.md", "missing", ""},           {"plain.txt", "not a note", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = Reading(v).Execute(Bg(), v.vault, c.path);
    // A problem of the note itself is an outcome, so even the missing and broken files must give a
    // result and no error.
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(Word(got->Outcome), c.outcome);
    EXPECT_EQ(got->Body, c.body);
  }
  auto ok = Reading(v).Execute(Bg(), v.vault, "ok.md");
  EXPECT_EQ(ok->Path, "ok.md");
  // The size is that of the file on disk, with frontmatter and "\r" included, not the length of
  // the normalised body.
  EXPECT_EQ(ok->Ref.Size, static_cast<int64_t>(v.Get("ok.md").size()));
  EXPECT_NE(ok->Ref.MTime, 0);
}

TEST(Read, PathsOutsideTheVaultAreNoNote) {
  TestVault v;
  // This file exists, so the outcome expected for it comes from where it lies and not from its
  // absence.
  v.Put(".tarvo/config.json", "{}");
  // The last name is 303 bytes long, past the 255 that common file systems allow for one name. It
  // too has to come back as an outcome and not as an error of the file system.
  for (std::string path :
       {std::string("../outside.md"), std::string("/etc/passwd"), std::string(".tarvo/config.json"),
        std::string(), std::string(300, 'n') + ".md"}) {
    SCOPED_TRACE(path);
    auto read = Reading(v).Execute(Bg(), v.vault, path);
    ASSERT_TRUE(read) << read.error().Message();
    EXPECT_EQ(read->Outcome, Found::NotANote);
    EXPECT_EQ(read->Body, "");
  }
}

// ---- Write.Execute ----

TEST(WriteExecute, GuardsWithTheFingerprintRead) {
  TestVault v;
  v.Put("a.md", "---\nid: 01JA00000000000000000000AA\n---\nfirst\n");
  auto read = Reading(v).Execute(Bg(), v.vault, "a.md");
  ASSERT_EQ(read->Outcome, Found::Ok);

  auto one = Writing(v).Execute(Bg(), v.vault, "a.md", "second", read->Ref);
  ASSERT_TRUE(one.Status) << one.Status.error().Message();
  // The body was given without a final line break; the file gets one, and the identity already
  // there is kept.
  EXPECT_EQ(v.Get("a.md"), "---\nid: 01JA00000000000000000000AA\n---\nsecond\n");
  EXPECT_EQ(one.Result.Size, static_cast<int64_t>(v.Get("a.md").size()));
  EXPECT_THAT(v.indexed, ElementsAre("a.md"));

  // Uses the same fingerprint a second time. The write above took the body from "first\n" to
  // "second\n", one byte more, so the size alone tells the versions apart even if both writes got
  // the same modification time.
  auto stale = Writing(v).Execute(Bg(), v.vault, "a.md", "third", read->Ref);
  ASSERT_FALSE(stale.Status);
  EXPECT_TRUE(base::Is(stale.Status.error(), port::ErrChanged));
  EXPECT_EQ(stale.Status.error().Message(), "write a.md: the note changed since it was read");
  EXPECT_EQ(v.Get("a.md"), "---\nid: 01JA00000000000000000000AA\n---\nsecond\n");
}

TEST(WriteExecute, GivesAnIdentityAndKeepsEveryOtherByte) {
  TestVault v;
  // The comment, the extra blanks, the quotes and the "\r\n" would be lost if the frontmatter were
  // written anew from its parsed values, so they show that the bytes are really kept.
  v.Put("fm.md", "---\r\n# kept comment\r\ntitle:   'Spaced'   \r\ntags: [a, b]\r\n---\r\nold\r\n");
  v.Put("bare.md", "old\n");
  const auto t = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1};
  Write w = Writing(v);
  // With the clock fixed, the time part of the new identity can be foretold.
  w.Now = [t] { return t; };

  ASSERT_TRUE(w.Execute(Bg(), v.vault, "bare.md", "new", {}).Status);
  std::string bare = v.Get("bare.md");
  EXPECT_THAT(bare, ::testing::MatchesRegex("---\nid: [0-9A-Z]{26}\n---\nnew\n"));
  // The first ten characters of a ULID hold its time in milliseconds and the other sixteen are
  // random, so two made at the same `t` agree in the first ten only.
  EXPECT_EQ(IdOf(v, "bare.md").substr(0, 10), ulid::New(t)->substr(0, 10));

  // A flow list elsewhere in the frontmatter makes key changes impossible: nothing is written.
  auto inline_ = w.Execute(Bg(), v.vault, "fm.md", "new", {});
  ASSERT_FALSE(inline_.Status);
  EXPECT_TRUE(base::Is(inline_.Status.error(), ErrInline));
  EXPECT_THAT(inline_.Status.error().Message(), ::testing::StartsWith("fm.md: "));
  EXPECT_EQ(v.Get("fm.md"),
            "---\r\n# kept comment\r\ntitle:   'Spaced'   \r\ntags: [a, b]\r\n---\r\nold\r\n");

  // The same note without the flow list, so the identity can now be added. It goes in as the last
  // key with the "\r\n" of its neighbours, and the "\n" inside the new body becomes "\r\n" too.
  v.Put("fm.md", "---\r\n# kept comment\r\ntitle:   'Spaced'   \r\n---\r\nold\r\n");
  ASSERT_TRUE(w.Execute(Bg(), v.vault, "fm.md", "new\nlines", {}).Status);
  std::string fm = v.Get("fm.md");
  EXPECT_THAT(fm, ::testing::MatchesRegex("---\r\n# kept comment\r\ntitle:   'Spaced'   \r\nid: "
                                          "[0-9A-Z]{26}\r\n---\r\nnew\r\nlines\r\n"));

  // An identity already there stays.
  std::string id = IdOf(v, "fm.md");
  ASSERT_TRUE(w.Execute(Bg(), v.vault, "fm.md", "again", {}).Status);
  EXPECT_EQ(IdOf(v, "fm.md"), id);
}

TEST(WriteExecute, RefusesBodiesItCannotWriteAndLeavesTheNote) {
  TestVault v;
  const std::string before = "---\nid: 01JA00000000000000000000AA\n---\nbody\n";
  v.Put("a.md", before);
  // The opening of a frontmatter block has to be recognised behind a byte order mark, with "\r\n"
  // or a lone "\r" ending its line, and when "---" is the whole body and nothing closes it.
  struct Case {
    std::string body;
    base::Error want;
  } cases[] = {
      {"---\ntitle: x\n---\nbody", ErrBodyRefused},
      {"---\r\ntitle: x\r\n---\r\n", ErrBodyRefused},
      {"\xEF\xBB\xBF---\nx\n", ErrBodyRefused},
      {"---\rtitle: x\r---\r", ErrBodyRefused},
      {"---", ErrBodyRefused},
      {std::string(1048577, 'x'), ErrTooLarge},
      // At the limit itself, the frontmatter would make a file no read takes back.
      {std::string(1048576, 'x'), ErrTooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 20));
    // The fingerprint is empty, so a refusal can only come from the body and not from a version
    // that moved.
    auto got = Writing(v).Execute(Bg(), v.vault, "a.md", c.body, {});
    ASSERT_FALSE(got.Status);
    EXPECT_TRUE(base::Is(got.Status.error(), c.want)) << got.Status.error().Message();
    EXPECT_EQ(v.Get("a.md"), before);
  }
  // A rule lower down and a first line that only starts with dashes are prose.
  ASSERT_TRUE(Writing(v).Execute(Bg(), v.vault, "a.md", "----\ntext\n---\n", {}).Status);
  ASSERT_TRUE(Writing(v).Execute(Bg(), v.vault, "a.md", "text\n---\nmore", {}).Status);
}

TEST(WriteExecute, TellsTheEditInUtf16AndEndsIt) {
  TestVault v;
  v.Put("a.md", "---\nid: 01JA00000000000000000000AA\n---\n𝄞 é the cat sat\n");
  Told told;
  auto got = Writing(v, told.Fn()).Execute(Bg(), v.vault, "a.md", "𝄞 é the cow sat\n", {});
  ASSERT_TRUE(got.Status);
  // One edit is told twice, when it begins and when it is done, and both tellings carry the same
  // `Change` so that the window can pair them.
  ASSERT_EQ(told.all.size(), 2u);
  const auto& begin = told.all[0];
  EXPECT_FALSE(begin.Done);
  EXPECT_TRUE(told.all[1].Done);
  EXPECT_EQ(begin.Change, told.all[1].Change);
  EXPECT_TRUE(ulid::Valid(begin.Change));
  EXPECT_EQ(begin.Path, "a.md");
  // "𝄞" is two UTF-16 units, "é" one: "cat" starts at unit 9.
  EXPECT_EQ(begin.From, 9);
  // `To` ends the range in the old text: 9 + 3 = 12. Only "at" and "ow" differ, yet the edit
  // starts at the shared "c", because it covers whole words.
  EXPECT_EQ(begin.To, 12);
  EXPECT_EQ(begin.Text, "cow");

  // The same body again is no edit to tell; a failed write still ends the edit it told.
  told.all.clear();
  // This body lacks the final line break the file has. The break is added before the two are
  // compared, so nothing has changed and no edit is told.
  ASSERT_TRUE(Writing(v, told.Fn()).Execute(Bg(), v.vault, "a.md", "𝄞 é the cow sat", {}).Status);
  EXPECT_TRUE(told.all.empty());
  // The reference is made up and fits no version of this file, so the write is refused after its
  // beginning was told.
  auto stale = Writing(v, told.Fn()).Execute(Bg(), v.vault, "a.md", "other", {"a.md", {}, 1, 1});
  ASSERT_FALSE(stale.Status);
  ASSERT_EQ(told.all.size(), 2u);
  EXPECT_TRUE(told.all[1].Done);
}

TEST(WriteExecute, RefusesNotesItCannotReachAndWritesNothing) {
  TestVault v;
  // Both files are there, so refusing their paths below has to do with their place in the vault
  // and not with a missing file.
  v.Put(".tarvo/x.md", "app\n");
  v.Put(".trash/x.md", "trashed\n");
  for (std::string path : {"missing.md", "../outside.md", "/tmp/abs.md", ".tarvo/x.md",
                           ".trash/x.md", "folder/", ""}) {
    SCOPED_TRACE(path);
    auto got = Writing(v).Execute(Bg(), v.vault, path, "text", {});
    EXPECT_FALSE(got.Status);
  }
  auto missing = Writing(v).Execute(Bg(), v.vault, "missing.md", "text", {});
  // The error answers to both kinds, so a caller may ask for the note in particular or for a
  // missing file in general.
  EXPECT_TRUE(base::Is(missing.Status.error(), ErrNoNote));
  EXPECT_TRUE(base::Is(missing.Status.error(), base::ErrNotExist));
  // The message names the step that failed: the note was refused on reading, before any write was
  // tried.
  EXPECT_THAT(missing.Status.error().Message(), ::testing::StartsWith("read missing.md: "));
  EXPECT_EQ(v.Get(".tarvo/x.md"), "app\n");
  EXPECT_EQ(v.Get(".trash/x.md"), "trashed\n");
  // `Execute` changes existing notes only; creating a missing file is left to `Save`.
  EXPECT_FALSE(v.Exists("missing.md"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(v.vault.Path) / "../outside.md"));
  EXPECT_TRUE(v.indexed.empty());
}

TEST(WriteExecute, KeepsTheWriteWhenTheIndexFails) {
  TestVault v;
  v.Put("a.md", "---\nid: 01JA00000000000000000000AA\n---\nold\n");
  Write w = Writing(v);
  // This index always fails. It is called after the file is written, which is what sets this
  // failure apart from the refusals above.
  w.Index = [](const base::Context&, const domain::Vault&, const std::vector<std::string>&) {
    return base::Status(base::Fail("index is closing"));
  };
  auto got = w.Execute(Bg(), v.vault, "a.md", "new", {});
  ASSERT_FALSE(got.Status);
  EXPECT_EQ(got.Status.error().Message(), "index is closing");
  // The status reports the failure, but the result still describes the written file, so a caller
  // must not take a failed status to mean that nothing was written.
  EXPECT_EQ(got.Result.Size, static_cast<int64_t>(v.Get("a.md").size()));
  EXPECT_EQ(v.Get("a.md"), "---\nid: 01JA00000000000000000000AA\n---\nnew\n");
}

// Several writers at once, with readers watching: every acknowledged write is the final text
// or was overtaken by a later one, a write refused as stale never lands, and no reader ever
// sees a torn file.
TEST(WriteExecute, ConcurrentWritersNeverTearOrLoseAcknowledgedWrites) {
  TestVault v;
  v.Put("a.md", "start\n");
  Told told;  // begins are told under the vault's lock, so they come in write order
  // 4 writers of 25 rounds make 100 writes. Each has a body of its own, such as "w2r7", so any
  // text found in the file can be traced to one write.
  const int writers = 4, rounds = 25;
  std::mutex mu;
  std::set<std::string> acked, refused;
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};

  // Declared after the data the threads use: a `jthread` joins when it is destroyed, and locals
  // are destroyed in reverse order, so the threads end before that data does.
  std::vector<std::jthread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      Write write = Writing(v, told.Fn());
      write.Index = {};  // the fixture's record of indexed paths is not made for threads
      for (int r = 0; r < rounds; ++r) {
        std::string body = "w" + std::to_string(w) + "r" + std::to_string(r);
        // Half the writes are guarded by a version read a moment before, so some go stale.
        domain::FileRef guard;
        // Another writer may get in between this read and the write, which makes the guard stale.
        // In even rounds the guard stays empty and the write is checked against the version it
        // reads itself under the vault's lock.
        if (r % 2 == 1) guard = Reading(v).Execute(Bg(), v.vault, "a.md")->Ref;
        auto got = write.Execute(Bg(), v.vault, "a.md", body, guard);
        // Taken only after the write has returned; held any earlier, it would line the writers up
        // and leave nothing to race.
        std::lock_guard lock(mu);
        if (got.Status) {
          acked.insert(body);
        } else {
          // Being overtaken is the one acceptable reason for a refusal; any other error fails the
          // test.
          EXPECT_TRUE(base::Is(got.Status.error(), port::ErrChanged))
              << got.Status.error().Message();
          refused.insert(body);
        }
      }
    });
  }
  std::jthread reader([&] {
    while (!stop) {
      auto got = Reading(v).Execute(Bg(), v.vault, "a.md");
      // The note exists throughout, so a read that fails or finds anything but a readable note
      // counts as torn.
      if (!got || got->Outcome != Found::Ok) {
        ++torn;
        continue;
      }
      std::string body = got->Body;
      // A whole body is either the starting text or one writer's word with its final line break; a
      // half-written file would lack the "w" or the break.
      if (body != "start\n" && (body.size() < 2 || body[0] != 'w' || body.back() != '\n')) ++torn;
    }
  });
  // Destroying the threads joins them. It comes before `stop` is set, so the reader keeps watching
  // until the last write is over.
  threads.clear();
  stop = true;
  reader.join();

  EXPECT_EQ(torn.load(), 0);
  // The bodies are all different, so the two sets together must hold 100 entries; fewer would mean
  // that a write ended without an answer.
  EXPECT_EQ(acked.size() + refused.size(), static_cast<std::size_t>(writers * rounds));
  EXPECT_FALSE(acked.empty());
  // The last acknowledged write in lock order is the file's text.
  std::string last;
  // The text told can be looked up among whole bodies because each body is a single word and an
  // edit covers whole words. Skipping the refused ones leaves the last write that reached the
  // file.
  for (const auto& e : told.all)
    if (!e.Done && acked.contains(e.Text)) last = e.Text;
  auto final = Reading(v).Execute(Bg(), v.vault, "a.md");
  EXPECT_EQ(final->Body, last + "\n");
  // One identity was given, once.
  EXPECT_TRUE(ulid::Valid(IdOf(v, "a.md")));
}

// Readers over the real folder that let another program write the note just after the use case
// read it, while its change is under way.
class Meddling : public port::VaultReaders {
 public:
  Meddling(const TestVault& v, std::string text) : v_(v), text_(std::move(text)) {}
  base::Result<std::unique_ptr<port::VaultReader>> Open(const domain::Vault& vault) const override {
    auto inner = v_.readers.Open(vault);
    if (!inner) return base::Fail(inner.error());
    // The reader gets the vault by reference and its own copy of the text, so it does not depend
    // on this object once it is open.
    return std::make_unique<Reader>(std::move(*inner), v_, text_);
  }

 private:
  struct Reader : port::VaultReader {
    Reader(std::unique_ptr<port::VaultReader> in, const TestVault& v, std::string text)
        : in_(std::move(in)), v_(v), text_(std::move(text)) {}
    const std::string& Root() const override { return in_->Root(); }
    base::Status Walk(const base::Context& ctx, const port::WalkFunc& fn) const override {
      return in_->Walk(ctx, fn);
    }
    base::Result<std::string> Read(const base::Context& ctx, std::string_view p,
                                   std::size_t most = port::kMaxReadBytes) const override {
      // The order matters: the old text is read first and handed back, so the caller goes on
      // working with a version that the next statement has already replaced.
      auto got = in_->Read(ctx, p, most);
      v_.Put(std::string(p), text_);
      // Sets the time five seconds ahead, so the fingerprint moves however coarse the file
      // system's clock is.
      std::filesystem::last_write_time(
          std::filesystem::path(v_.vault.Path) / p,
          std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5));
      return got;
    }
    base::Result<domain::FileRef> Stat(const base::Context& ctx,
                                       std::string_view p) const override {
      // Passed on unchanged, so a fingerprint taken after `Read` is already that of the other
      // program's file.
      return in_->Stat(ctx, p);
    }
    std::unique_ptr<port::VaultReader> in_;
    const TestVault& v_;
    std::string text_;
  };
  const TestVault& v_;
  std::string text_;
};

TEST(Editing, AWriteByAnotherProgramDuringTheChangeIsNeverOverwritten) {
  TestVault v;
  const std::string theirs = "---\nid: 01JA00000000000000000000AA\n---\ntheirs\n";
  Meddling meddling(v, theirs);
  v.Put("a.md", "---\nid: 01JA00000000000000000000AA\n---\nmine before\n");
  // Only the reading side meddles. The writers are the real ones, so it is their fingerprint check
  // that has to notice the change.
  Write w{meddling, v.writers, v.Index(), {}, {}};

  auto execute = w.Execute(Bg(), v.vault, "a.md", "mine", {});
  ASSERT_FALSE(execute.Status);
  EXPECT_TRUE(base::Is(execute.Status.error(), port::ErrChanged));
  EXPECT_EQ(v.Get("a.md"), theirs);

  // The editor's save, with and without what the page saw.
  v.Put("a.md", "---\nid: 01JA00000000000000000000AA\n---\nmine before\n");
  // Read through the plain readers, so this leaves the note alone and gives what a page would have
  // seen.
  auto seen = Reading(v).Execute(Bg(), v.vault, "a.md");
  for (auto s : {std::optional<Seen>(), std::optional<Seen>(Seen{seen->Body, seen->Ref})}) {
    SCOPED_TRACE(s.has_value());
    // Each round needs the note restored, since the round before left the other program's text in
    // it. The prose equals what was seen, so the refusal can come only from the write made during
    // the save.
    v.Put("a.md", "---\nid: 01JA00000000000000000000AA\n---\nmine before\n");
    auto save = w.Save(Bg(), v.vault, "a.md", "mine", s);
    ASSERT_FALSE(save.Status);
    EXPECT_TRUE(base::Is(save.Status.error(), port::ErrChanged));
    EXPECT_EQ(v.Get("a.md"), theirs);
  }
  // None of the three refused writes may reach the index, since none of them changed the file.
  EXPECT_TRUE(v.indexed.empty());
}

// ---- Write.Save ----

TEST(Save, CreatesAMissingNoteWithJustTheBody) {
  TestVault v;
  // The folder "new" is not there yet; saving makes it along with the file.
  auto got = Writing(v).Save(Bg(), v.vault, "new/n.md", "typed text", std::nullopt);
  ASSERT_TRUE(got.Status) << got.Status.error().Message();
  EXPECT_EQ(v.Get("new/n.md"), "typed text\n");
  // "typed text" is 10 bytes and the added line break makes 11. There is no room for frontmatter,
  // so a saved note gets no identity.
  EXPECT_EQ(got.Result.Size, 11);
  EXPECT_THAT(v.indexed, ElementsAre("new/n.md"));
}

TEST(Save, ConflictOnlyWhenTheProseAndTheFingerprintBothMoved) {
  // In the first case the time moves but the prose does not, so the save goes through. In the
  // third, "sEEn" is as long as "seen" and the old time is put back, so size and time both match
  // and the save replaces that text. Only the second case moves both and is refused.
  struct Case {
    std::string name;
    std::string outside;  // what another program writes after the page read the note
    bool keep_time;       // and whether it then puts the old modification time back
    bool changed;
  } cases[] = {
      {"touched, same prose", "---\nid: 01JA00000000000000000000AA\n---\nseen\n", false, false},
      {"other prose, fingerprint moved", "---\nid: 01JA00000000000000000000AA\n---\nTHEIRS\n",
       false, true},
      {"other prose, same fingerprint", "---\nid: 01JA00000000000000000000AA\n---\nsEEn\n", true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestVault v;
    v.Put("a.md", "---\nid: 01JA00000000000000000000AA\n---\nseen\n");
    auto path = std::filesystem::path(v.vault.Path) / "a.md";
    // Puts the file an hour into the past, so that the write by the other program surely gets a
    // different time.
    std::filesystem::last_write_time(
        path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    auto read = Reading(v).Execute(Bg(), v.vault, "a.md");
    // Taken after the file was aged, since this is the time the fingerprint above was made with.
    auto old_time = std::filesystem::last_write_time(path);
    v.Put("a.md", c.outside);
    if (c.keep_time) std::filesystem::last_write_time(path, old_time);

    auto got = Writing(v).Save(Bg(), v.vault, "a.md", "mine", Seen{read->Body, read->Ref});
    if (c.changed) {
      ASSERT_FALSE(got.Status);
      EXPECT_TRUE(base::Is(got.Status.error(), port::ErrChanged));
      EXPECT_EQ(v.Get("a.md"), c.outside);  // theirs stays; mine is still the caller's
    } else {
      ASSERT_TRUE(got.Status) << got.Status.error().Message();
      EXPECT_EQ(v.Get("a.md"), "---\nid: 01JA00000000000000000000AA\n---\nmine\n");
    }
  }
}

TEST(Save, RefusesWhatItCannotWrite) {
  TestVault v;
  v.Put("plain.md", "old\n");
  struct Case {
    std::string path, body;
  } cases[] = {
      {"plain.md", "---\ntitle: x\n---\n"},
      {"plain.md", "---"},
      {"plain.md", std::string(1048577, 'x')},
      {"../escape.md", "x"},
      {"/tmp/escape.md", "x"},
      {".tarvo/x.md", "x"},
      {".trash/x.md", "x"},
      {"notes.txt", "x"},
      {"", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body.substr(0, 12));
    // Nothing is passed as seen, so no conflict can be behind these refusals; they rest on the
    // path or the body alone.
    EXPECT_FALSE(Writing(v).Save(Bg(), v.vault, c.path, c.body, std::nullopt).Status);
  }
  EXPECT_EQ(v.Get("plain.md"), "old\n");
  // `Save` may create files, so a refused path must also be checked for a file left behind.
  for (std::string p : {".tarvo/x.md", ".trash/x.md", "notes.txt"}) EXPECT_FALSE(v.Exists(p)) << p;
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(v.vault.Path) / "../escape.md"));
  EXPECT_TRUE(v.indexed.empty());
}

TEST(Save, KeepsTheNotesLineEndingsAndAddsNoIdentity) {
  TestVault v;
  v.Put("a.md", "\xEF\xBB\xBF# Head\r\nold\r\n");
  ASSERT_TRUE(Writing(v).Save(Bg(), v.vault, "a.md", "# Head\nnew\n", std::nullopt).Status);
  // The body came with "\n" and without the byte order mark; the file keeps its mark and its
  // "\r\n". Unlike `Execute`, `Save` adds no identity.
  EXPECT_EQ(v.Get("a.md"), "\xEF\xBB\xBF# Head\r\nnew\r\n");
  // A frontmatter ending its lines with "\n" over a body ending them with "\r\n": only the
  // changed words are written.
  v.Put("mixed.md", "---\nid: 01JA00000000000000000000AA\n---\r\nkeep\r\nold\r\nlast");
  ASSERT_TRUE(Writing(v).Save(Bg(), v.vault, "mixed.md", "keep\nnew\nlast", std::nullopt).Status);
  // Neither the file nor the body given ends with a line break, so none is added after "last"; the
  // final break is not forced on a note that had none.
  EXPECT_EQ(v.Get("mixed.md"), "---\nid: 01JA00000000000000000000AA\n---\r\nkeep\r\nnew\r\nlast");
}

// ---- Create ----

Create Creating(TestVault& v) {
  // The queries are only lent and stay with the vault fixture; `Create` needs them to find other
  // notes of the same name.
  return Create{v.writers, v.queries.get(), v.Index(), "", {}};
}

TEST(Create, WritesTheFileNamedByTheTitle) {
  TestVault v;
  // The blanks around the title are trimmed before the file is named, and the folder "Projects" is
  // made on the way.
  auto got = Creating(v).Execute(Bg(), v.vault, {"  Plans ", "the body", "Projects", {}});
  ASSERT_TRUE(got.Status) << got.Status.error().Message();
  EXPECT_EQ(got.Result.Path, "Projects/Plans.md");
  EXPECT_EQ(got.Result.Title, "Plans");
  EXPECT_TRUE(ulid::Valid(got.Result.Identifier));
  // The file name says the title in full, so no heading is written above the body.
  EXPECT_EQ(v.Get("Projects/Plans.md"), "---\nid: " + got.Result.Identifier + "\n---\nthe body\n");
  EXPECT_THAT(v.indexed, ElementsAre("Projects/Plans.md"));
  EXPECT_TRUE(got.Result.Shares.empty());

  auto again = Creating(v).Execute(Bg(), v.vault, {"Plans", "other", "Projects", {}});
  ASSERT_FALSE(again.Status);
  EXPECT_TRUE(base::Is(again.Status.error(), port::ErrOccupied));
  EXPECT_THAT(again.Status.error().Message(), HasSubstr("a file is already there"));
  // The second attempt must leave the first note as it was, with its body and its identity.
  EXPECT_EQ(v.Get("Projects/Plans.md"), "---\nid: " + got.Result.Identifier + "\n---\nthe body\n");

  // Another note of the same name elsewhere is told.
  auto shared = Creating(v).Execute(Bg(), v.vault, {"Plans", "", "", {}});
  ASSERT_TRUE(shared.Status);
  // The note just made is not listed among those sharing its name. The older one is found because
  // creating it had already refreshed the index.
  EXPECT_THAT(shared.Result.Shares, ElementsAre("Projects/Plans.md"));
}

TEST(Create, PutsATitleTheNameCannotSayIntoAHeading) {
  TestVault v;
  Create c = Creating(v);
  c.Extension = "markdown";
  // Not a note ending of this vault: the writer refuses it.
  auto odd = c.Execute(Bg(), v.vault, {"What now?", "body", "", {}});
  EXPECT_FALSE(odd.Status);

  auto got = Creating(v).Execute(Bg(), v.vault, {"What now?", "body", "", {}});
  ASSERT_TRUE(got.Status) << got.Status.error().Message();
  // The "?" becomes "-" in the file name, so the name no longer says the title. That is why the
  // heading expected below carries it, followed by a blank line and the body.
  EXPECT_EQ(got.Result.Path, "What now-.md");
  EXPECT_EQ(v.Get("What now-.md"),
            "---\nid: " + got.Result.Identifier + "\n---\n# What now?\n\nbody\n");
}

TEST(Create, RefusesWhatCannotBeANote) {
  TestVault v;
  // "Plans #" is refused because Markdown takes a closing "#" as part of the heading's marks, so
  // "# Plans #" would read back as "Plans". The link to "self" from a note titled "Self" shows
  // that the case of letters does not matter when a note is compared with its own links.
  struct Case {
    NewNote note;
    std::string says;
  } cases[] = {
      {{"two\nlines", "", "", {}}, "\"two\\nlines\" is more than one line"},
      {{"...", "", "", {}}, "\"...\" leaves nothing a file can be named after"},
      {{"   ", "", "", {}}, "leaves nothing a file can be named after"},
      {{"Plans #", "", "", {}}, "Plans #: a level-one heading cannot say this"},
      {{"Body", "---\nid: x\n---\n", "", {}}, "begins with a frontmatter block"},
      {{"Big", std::string(1048577, 'x'), "", {}}, "this is more text than a note is written with"},
      {{"Linked", "", "", {{{"name", "P"}, domain::LinkRole{"boss"}}}},
       "\"boss\" is not a role a link can carry"},
      {{"Linked", "", "", {{{"name", ""}, domain::RoleParent}}}, "a link needs somewhere to go"},
      {{"Linked", "", "", {{{"name", "P#h"}, domain::RoleParent}}},
       "\"P#h\" cannot be written as a link target"},
      {{"Self", "", "", {{{"name", "self"}, domain::RoleJump}}}, "a note cannot link to itself"},
      {{"Out", "", "../up", {}}, "../up/Out.md: not a note this vault holds"},
      {{"Out", "", "/tmp", {}}, "/tmp/Out.md: not a note this vault holds"},
      {{"App", "", ".tarvo", {}}, ".tarvo/App.md: not a note this vault holds"},
      {{"Bin", "", ".trash", {}}, ".trash/Bin.md: not a note this vault holds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note.Title);
    auto got = Creating(v).Execute(Bg(), v.vault, c.note);
    ASSERT_FALSE(got.Status);
    EXPECT_THAT(got.Status.error().Message(), HasSubstr(c.says));
    // The path is set once a file exists, so an empty one says that the refusal came before
    // anything was written.
    EXPECT_TRUE(got.Result.Path.empty());
  }
  // A lone "\r" counts as a line break as well, not only "\n".
  EXPECT_TRUE(base::Is(Creating(v).Execute(Bg(), v.vault, {"a\rb", "", "", {}}).Status.error(),
                       ErrUnnameable));
  // Checks the vault folder itself, so a refused note may not leave even an empty folder behind.
  EXPECT_TRUE(std::filesystem::is_empty(v.vault.Path));
  EXPECT_TRUE(v.indexed.empty());
}

TEST(Create, WritesItsLinks) {
  TestVault v;
  v.Put("P.md", "# P\n");
  // `Put` only writes the file; the scan makes the index learn of P.md, so that the link to "P"
  // can be resolved to it.
  v.Scan();
  auto got = Creating(v).Execute(
      Bg(), v.vault,
      {"Child",
       "text",
       "",
       {{{"name", "P"}, domain::RoleParent, "", "", "up"}, {{"https", "x.org"}, domain::RoleRef}}});
  ASSERT_TRUE(got.Status) << got.Status.error().Message();
  EXPECT_EQ(v.Get("Child.md"), "---\nid: " + got.Result.Identifier +
                                   "\nlinks:\n  - to: P\n    role: parent\n    label: up\n"
                                   "  - to: https://x.org\n    role: ref\n---\ntext\n");
  // No scan comes in between: creating the note refreshed the index, so its link is already there
  // to be found from the other end.
  auto back = v.queries->Backlinks(Bg(), v.vault.ID, "P.md");
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ((*back)[0].From, "Child.md");
}

// ---- Replace ----

Replace Replacing(TestVault& v, Teller tell = {}) {
  // `Replace` declares its teller before its clock, the other way round from `Write`, and these
  // braces follow that order.
  return Replace{v.readers, v.writers, v.Index(), std::move(tell), {}};
}

TEST(Replace, ReplacesTheOneStretch) {
  TestVault v;
  v.Put("a.md", "---\nid: 01JA00000000000000000000AA\n---\r\nÉtat one\r\nsaid “quoted” here\r\n");
  Told told;
  auto got = Replacing(v, told.Fn()).Execute(Bg(), v.vault, "a.md", "one", "two\r\nlines");
  ASSERT_TRUE(got.Status) << got.Status.error().Message();
  EXPECT_EQ(
      v.Get("a.md"),
      "---\nid: 01JA00000000000000000000AA\n---\r\nÉtat two\r\nlines\r\nsaid “quoted” here\r\n");
  // The span counts bytes in the new body with "\n" breaks: "État " takes 2 + 3 + 1 = 6, and
  // "two\nlines" is 9 bytes long, so it ends at 15. The "\r" in the file is not counted.
  EXPECT_EQ(got.Result.Stretch, (domain::Span{6, 15}));
  EXPECT_EQ(got.Result.Stood, "one");
  EXPECT_FALSE(got.Result.Plainly);
  EXPECT_EQ(got.Result.At.Size, static_cast<int64_t>(v.Get("a.md").size()));
  ASSERT_EQ(told.all.size(), 2u);
  EXPECT_EQ(told.all[0].From, 5);  // "É" is one UTF-16 unit and two bytes
  EXPECT_EQ(told.all[0].To, 8);
  // The text was given with "\r\n" but is told with "\n" alone, the form in which the window's
  // positions are counted.
  EXPECT_EQ(told.all[0].Text, "two\nlines");

  // The straight quotes here match the curly ones in the note, because typographic marks are read
  // plainly when the exact text is not found.
  auto plain = Replacing(v).Execute(Bg(), v.vault, "a.md", "said \"quoted\"", "says");
  ASSERT_TRUE(plain.Status) << plain.Status.error().Message();
  EXPECT_TRUE(plain.Result.Plainly);
  // What stood there is returned with the note's own curly quotes and not as the caller typed it,
  // so putting it back would restore the note.
  EXPECT_EQ(plain.Result.Stood, "said “quoted”");
  EXPECT_THAT(v.Get("a.md"), HasSubstr("\nsays here\r\n"));
}

TEST(Replace, ChangesNoByteOutsideTheStretch) {
  const std::string front = "---\nid: 01JA00000000000000000000AA\n---\n";
  // New breaks follow the lines around the stretch: after "a\r\nb\r\n" the text "x\ny" is written
  // with "\r\n", while a body without breaks gets "\n". For matching, a lone "\r" counts as a
  // break, so "one\ntwo" finds "one\rtwo".
  struct Case {
    std::string name, body, stood, becomes, after;
  } cases[] = {
      // The frontmatter ends its lines with "\n", the body with "\r\n".
      {"mixed", "one\r\ntwo\r\nthree\r\n", "two", "2", "one\r\n2\r\nthree\r\n"},
      {"mixed, lines written", "one\r\ntwo\r\nthree\r\n", "two", "2\nand 3",
       "one\r\n2\r\nand 3\r\nthree\r\n"},
      {"across a break", "one\r\ntwo\r\nthree\r\n", "one\ntwo", "1 2", "1 2\r\nthree\r\n"},
      {"a lone carriage return", "one\rtwo\nthree\n", "three", "3", "one\rtwo\n3\n"},
      {"the lone return replaced", "one\rtwo\n", "one\ntwo", "x\ny", "x\ny\n"},
      {"no final line break", "one\r\ntwo", "two", "2", "one\r\n2"},
      {"no line break at all", "only words", "words", "lines\nof words", "only lines\nof words"},
      {"last line, breaks before it", "a\r\nb\r\nlast", "last", "x\ny", "a\r\nb\r\nx\r\ny"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestVault v;
    v.Put("a.md", front + c.body);
    auto got = Replacing(v).Execute(Bg(), v.vault, "a.md", c.stood, c.becomes);
    ASSERT_TRUE(got.Status) << got.Status.error().Message();
    // Compares the whole file, frontmatter included, so a change of any byte outside the stretch
    // fails the case.
    EXPECT_EQ(v.Get("a.md"), front + c.after);
  }
}

TEST(Replace, RefusesStretchesItCannotPlace) {
  TestVault v;
  const std::string before =
      "---\nid: 01JA00000000000000000000AA\n---\nthe cat sat; the cat ran\ncafé au lait\n";
  v.Put("a.md", before);
  Told told;
  Replace r = Replacing(v, told.Fn());

  // "the cat" stands both before "sat" and before "ran". Choosing one of them would be a guess, so
  // the stretch is refused and the number of places is reported.
  auto twice = r.Execute(Bg(), v.vault, "a.md", "the cat", "a dog");
  ASSERT_FALSE(twice.Status);
  auto places = base::As<Twice>(twice.Status.error());
  ASSERT_TRUE(places);
  EXPECT_EQ(places->Places, 2);
  EXPECT_EQ(twice.Status.error().Message(),
            "a.md: this stretch stands in 2 places; take in enough of what is around one of them "
            "to tell it from the others");

  // "café noir" is not in the note but its replacement "café au lait" is, which is reported as
  // already written and not as a stretch that cannot be found.
  auto already = r.Execute(Bg(), v.vault, "a.md", "café noir", "café au lait");
  ASSERT_FALSE(already.Status);
  EXPECT_TRUE(base::Is(already.Status.error(), ErrAlreadyWritten));

  // The same missing stretch, but "tea" is not in the note either, so the error now tells how far
  // the stretch did match.
  auto partly = r.Execute(Bg(), v.vault, "a.md", "café noir", "tea");
  ASSERT_FALSE(partly.Status);
  auto where = base::As<Nowhere>(partly.Status.error());
  ASSERT_TRUE(where);
  EXPECT_EQ(where->Matched, "café ");
  // The matched beginning is followed by what the note really has, up to the length of the
  // stretch: "café noir" and "café au l" are 9 characters each.
  EXPECT_EQ(where->Instead, "café au l");
  EXPECT_EQ(partly.Status.error().Message(),
            "a.md: this stretch is not in the note; it holds \"café au l\" where the stretch has "
            "\"café …\"");

  auto none = r.Execute(Bg(), v.vault, "a.md", "zebra", "x");
  ASSERT_FALSE(none.Status);
  EXPECT_EQ(none.Status.error().Message(), "a.md: no part of this stretch is in the note");
  EXPECT_TRUE(base::As<Nowhere>(none.Status.error()));

  // An empty stretch would fit at every position, so it is refused before any search.
  auto empty = r.Execute(Bg(), v.vault, "a.md", "", "x");
  ASSERT_FALSE(empty.Status);
  EXPECT_EQ(empty.Status.error().Message(), "name the text to replace");

  // The new text alone is exactly 1048576 bytes, so together with the rest of the note it goes
  // past the limit.
  auto big = r.Execute(Bg(), v.vault, "a.md", "café", std::string(1048576, 'x'));
  ASSERT_FALSE(big.Status);
  EXPECT_TRUE(base::Is(big.Status.error(), ErrTooLarge));

  EXPECT_EQ(v.Get("a.md"), before);
  // Nothing is told of a stretch that was not replaced.
  EXPECT_TRUE(told.all.empty());
  // A refused stretch writes no file, so there is nothing for the index to refresh.
  EXPECT_TRUE(v.indexed.empty());
}

}  // namespace
}  // namespace tarvo::core::usecase::note
