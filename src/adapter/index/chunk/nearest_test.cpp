// The coarse pass held in memory, against the vector extension's own nearest-neighbour question
// (the way every search by meaning was answered before), and the table kept in step with what
// the index stores: through every write, a transaction rolled back, a refit, and a writer killed
// in the middle of its work.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>

#include <nlohmann/json.hpp>

#include "adapter/index/chunk/fit.hpp"
#include "adapter/index/chunk/queries.hpp"
#include "adapter/index/chunk/sources.hpp"
#include "adapter/index/chunk/test_index.hpp"
#include "adapter/index/coarse.hpp"
#include "core/embedding/vectors.hpp"

extern char** environ;

namespace tarvo::adapter::index::chunk {
namespace {

namespace domain = core::domain;
namespace port = core::port;
using testing::Bg;
using testing::kVault;
using Held = std::vector<std::pair<int64_t, std::string>>;

TEST(CoarseScan, TakesEveryRowBelowTheCutAndTheLowestChunksAtIt) {
  // Eight rows of 8 bits; the question is all zeros, so a row's distance is its popcount.
  const HugeVector<int64_t> ids{2, 3, 5, 8, 13, 21, 34, 55};
  const std::vector<uint8_t> bits{0x00, 0x03, 0x01, 0x01, 0xFF, 0x01, 0x00, 0x07};
  HugeVector<uint64_t> rows(bits.begin(), bits.end());
  struct Case {
    int k;
    HugeVector<uint8_t> dead;
    std::vector<Near> want;
  };
  const HugeVector<uint8_t> none(8, 0);
  const Case cases[] = {
      {1, none, {{2, 0}}},
      {3, none, {{2, 0}, {34, 0}, {5, 1}}},  // the cut at 1 takes the lowest chunk there
      {5, none, {{2, 0}, {34, 0}, {5, 1}, {8, 1}, {21, 1}}},
      {6, none, {{2, 0}, {34, 0}, {5, 1}, {8, 1}, {21, 1}, {3, 2}}},
      {20, none, {{2, 0}, {34, 0}, {5, 1}, {8, 1}, {21, 1}, {3, 2}, {55, 3}, {13, 8}}},
      {3, {1, 0, 0, 0, 0, 0, 1, 0}, {{5, 1}, {8, 1}, {21, 1}}},  // deleted rows are not seen
      {0, none, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Scan(ids, rows, c.dead, 1, 8, std::string(1, '\0'), c.k), c.want) << "k " << c.k;
  EXPECT_TRUE(Scan({}, {}, {}, 1, 8, std::string(1, '\0'), 3).empty());
}

TEST(CoarseScan, ALargeTableSplitOverTwoThreadsAnswersAsOneThreadWould) {
  // 300,000 rows of 384 bits: above the size that is scanned on two threads.
  constexpr std::size_t kRows = 300000, kWords = 6;
  std::mt19937_64 rng(5);
  HugeVector<int64_t> ids(kRows);
  HugeVector<uint64_t> rows(kRows * kWords);
  HugeVector<uint8_t> dead(kRows, 0);
  for (std::size_t i = 0; i < kRows; ++i) ids[i] = static_cast<int64_t>(i * 3 + 1);
  for (auto& w : rows) w = rng();
  for (std::size_t i = 0; i < kRows; i += 97) dead[i] = 1;
  std::string q(48, '\0');
  for (auto& c : q) c = static_cast<char>(rng());
  const auto got = Scan(ids, rows, dead, kWords, 384, q, 160);
  // The same by brute force: every live row's distance, sorted by distance then chunk.
  std::vector<Near> all;
  for (std::size_t i = 0; i < kRows; ++i) {
    if (dead[i]) continue;
    int d = 0;
    for (std::size_t j = 0; j < kWords; ++j) {
      uint64_t qw = 0;
      std::memcpy(&qw, q.data() + j * 8, 8);
      d += __builtin_popcountll(qw ^ rows[i * kWords + j]);
    }
    all.push_back({ids[i], d});
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const Near& a, const Near& b) { return a.Distance < b.Distance; });
  all.resize(160);
  EXPECT_EQ(got, all);
}

// ---- against the extension ----

// The extension's answer to the coarse pass, as the search asked it before: the k rows of the
// vault nearest to `bits`, in its order (equal distances in no order of ours).
std::vector<Near> Extension(Conn& conn, const std::string& bits, int64_t vault, int k) {
  auto st = conn.Prepare(
      "SELECT chunk_id, distance FROM chunks_vec WHERE embedding MATCH vec_bit(?) AND "
      "vault_id = ? AND k = ? ORDER BY distance");
  EXPECT_TRUE(st) << st.error().Message();
  std::vector<Near> out;
  st->With(Blob{bits}, vault, k);
  while (*st->Step()) out.push_back({st->Int(0), static_cast<int>(st->Real(1))});
  return out;
}

// The rerank and what follows, as the search did it before, over the given candidates: the
// reference every answer of the table in memory is held to.
std::vector<int64_t> Reranked(Conn& conn, const std::vector<Near>& near, std::string_view recipe,
                              const std::vector<float>& query, int limit, double floor) {
  std::vector<int64_t> candidates;
  for (const Near& n : near) candidates.push_back(n.Chunk);
  auto st = conn.Prepare(
      "SELECT c.id, v.v FROM json_each(?1) j JOIN chunks c ON c.id = j.value "
      "JOIN vectors v ON v.fingerprint = unhex(c.hash) AND v.recipe = ?2");
  EXPECT_TRUE(st);
  std::map<int64_t, std::vector<int8_t>> stored;
  st->With(nlohmann::json(candidates).dump(), recipe);
  while (*st->Step()) {
    const std::string_view v = st->View(1);
    stored[st->Int(0)].assign(v.begin(), v.end());
  }
  double qq = 0;
  for (float x : query) qq += static_cast<double>(x) * x;
  std::vector<std::pair<int64_t, double>> kept;
  for (int64_t id : candidates) {
    auto it = stored.find(id);
    if (it == stored.end()) continue;
    double dot = 0, vv = 0;
    for (std::size_t i = 0; i < it->second.size(); ++i) {
      dot += static_cast<double>(query[i]) * it->second[i];
      vv += static_cast<double>(it->second[i]) * it->second[i];
    }
    const double sim = (qq == 0 || vv == 0) ? 0 : dot / std::sqrt(qq * vv);
    if (sim >= floor) kept.emplace_back(id, sim);
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  if (kept.size() > static_cast<std::size_t>(limit)) kept.resize(limit);
  std::vector<int64_t> out;
  for (const auto& [id, sim] : kept) out.push_back(id);
  return out;
}

class CoarseTest : public testing::IndexTest {
 protected:
  static constexpr int kDims = 384;
  const port::EmbeddingModel model_{"m", kDims, 16, "mean"};

  void SetUp() override {
    IndexTest::SetUp();
    sources_.emplace(db());
    ASSERT_TRUE(FitVectors(Bg(), db().WritePool(), kDims, port::Recipe(model_)));
  }

  // `books` books of `windows` small windows each, in the vault.
  void Shelve(int books, int windows, std::string_view vault = kVault) {
    for (int b = 0; b < books; ++b) {
      std::vector<port::SourceWindow> small;
      std::string text;
      for (int i = 0; i < windows; ++i) {
        const std::string t = fmt::format("{} book {} window {} ", vault, b, i);
        port::SourceWindow w;
        w.Start = static_cast<int64_t>(text.size());
        w.Length = static_cast<int64_t>(t.size());
        w.Text = t;
        small.push_back(std::move(w));
        text += t;
      }
      port::SourceWindow large;
      large.Length = static_cast<int64_t>(text.size());
      large.Text = text;
      large.Small = std::move(small);
      auto ok = sources_->SaveExtraction(
          Bg(), vault, {fmt::format("b{}.pdf", b), domain::KindBook, 1, 1, "h", "pdf-1/x", ""},
          {large});
      ASSERT_TRUE(ok) << ok.error().Message();
    }
  }

  // Gives every window owing a vector one: near one of `centres` random directions when there
  // are any (as the texts of a vault gather around a few subjects), else anywhere.
  void Embed(std::mt19937& rng, int centres = 0, std::string_view vault = kVault) {
    std::normal_distribution<float> n;
    std::vector<std::vector<float>> around;
    for (int c = 0; c < centres; ++c) around.push_back(Random(rng));
    auto owed = sources_->Unembedded(Bg(), vault, model_, 0, 1000000);
    ASSERT_TRUE(owed);
    std::vector<port::Vector> vs;
    for (const auto& p : *owed) {
      std::vector<float> v = Random(rng);
      if (centres > 0) {
        const auto& c = around[rng() % around.size()];
        for (int i = 0; i < kDims; ++i) v[i] = c[i] + 0.6f * v[i];
        core::embedding::Normalise(v);
      }
      port::Vector x{.Chunk = p.Chunk, .Model = model_, .Value = core::embedding::Bytes(v)};
      for (std::size_t h = 0; h + 1 < p.Fingerprint.size(); h += 2)
        x.Fingerprint += static_cast<char>(std::stoi(p.Fingerprint.substr(h, 2), nullptr, 16));
      x.Coarse = CoarseOf(x.Value);
      vs.push_back(std::move(x));
    }
    auto ok = sources_->SaveVectors(Bg(), vs);
    ASSERT_TRUE(ok) << ok.error().Message();
  }

  static std::vector<float> Random(std::mt19937& rng) {
    std::normal_distribution<float> n;
    std::vector<float> v(kDims);
    for (auto& x : v) x = n(rng);
    core::embedding::Normalise(v);
    return v;
  }

  // What the index stores for the vault, read by the extension itself, in chunk order.
  Held Stored(int64_t vault = 1) {
    Held out;
    auto r = db().ReadPool().Acquire(Bg());
    EXPECT_TRUE(r);
    auto st = (*r)->Prepare(
        "SELECT chunk_id, embedding FROM chunks_vec WHERE vault_id = ? ORDER BY chunk_id");
    EXPECT_TRUE(st) << st.error().Message();
    st->With(vault);
    while (*st->Step()) out.emplace_back(st->Int(0), std::string(st->View(1)));
    return out;
  }
  Held InMemory(int64_t vault = 1) {
    auto r = db().ReadPool().Acquire(Bg());
    EXPECT_TRUE(r);
    auto held = db().ReadPool().Coarse()->Held(**r, vault);
    EXPECT_TRUE(held) << held.error().Message();
    return held.value_or(Held{});
  }

  std::optional<Sources> sources_;
};

TEST_F(CoarseTest, NearestAnswersAsTheExtensionDidOnATableOfQuestions) {
  std::mt19937 rng(3);
  Shelve(30, 100);  // 3,000 windows
  Embed(rng, 12);
  const std::string recipe = port::Recipe(model_);
  auto r = db().ReadPool().Acquire(Bg());
  ASSERT_TRUE(r);
  CoarseTable& table = *db().ReadPool().Coarse();

  // Questions: near the subjects, anywhere, a stored window's own vector, all components at
  // most 0 (all bits clear), and all above 0.
  std::vector<std::vector<float>> questions;
  for (int i = 0; i < 24; ++i) questions.push_back(Random(rng));
  auto owed = Stored();
  for (int i = 0; i < 6; ++i) {
    const std::string& bits = owed[rng() % owed.size()].second;
    std::vector<float> q(kDims);
    for (int d = 0; d < kDims; ++d)
      q[d] = (static_cast<unsigned char>(bits[d / 8]) & (0x80 >> (d % 8))) ? 0.05f : -0.05f;
    questions.push_back(q);
  }
  questions.push_back(std::vector<float>(kDims, -0.1f));
  questions.push_back(std::vector<float>(kDims, 0.1f));

  int sameCandidates = 0;
  for (std::size_t i = 0; i < questions.size(); ++i) {
    const auto& q = questions[i];
    const std::string bits = CoarseOf(q);
    for (int limit : {1, 5, 20, 100}) {
      SCOPED_TRACE(fmt::format("question {} limit {}", i, limit));
      const int k = limit * 8;
      auto mine = table.Nearest(**r, 1, bits, k);
      ASSERT_TRUE(mine) << mine.error().Message();
      const auto theirs = Extension(**r, bits, 1, k);
      ASSERT_EQ(mine->size(), theirs.size());
      // The same distances in the same order; below the last distance, the same rows.
      std::vector<int> md, td;
      std::set<int64_t> mbelow, tbelow;
      const int cut = theirs.empty() ? 0 : theirs.back().Distance;
      for (const Near& n : *mine) {
        md.push_back(n.Distance);
        if (n.Distance < cut) mbelow.insert(n.Chunk);
      }
      for (const Near& n : theirs) {
        td.push_back(n.Distance);
        if (n.Distance < cut) tbelow.insert(n.Chunk);
      }
      ASSERT_EQ(md, td);
      ASSERT_EQ(mbelow, tbelow);

      // The answers: what the search answers now, against the search of before over the
      // extension's candidates. The extension orders equal distances as its storage happens to
      // lie; the table in memory by chunk. Where the two took the same rows at the cut the
      // answers must be equal as they are; in every case they must equal the search of before
      // with the extension's rows at the cut taken by chunk as well.
      auto found = sources_->Nearest(Bg(), kVault, recipe, q, {}, limit, -1);
      ASSERT_TRUE(found) << found.error().Message();
      std::vector<int64_t> got;
      for (const auto& p : *found) got.push_back(p.Chunk);
      std::set<int64_t> mset, tset;
      for (const Near& n : *mine) mset.insert(n.Chunk);
      for (const Near& n : theirs) tset.insert(n.Chunk);
      if (mset == tset) {
        ++sameCandidates;
        EXPECT_EQ(got, Reranked(**r, theirs, recipe, q, limit, -1));
      }
      auto every = Extension(**r, bits, 1, 4000);
      std::stable_sort(every.begin(), every.end(), [](const Near& a, const Near& b) {
        return a.Distance != b.Distance ? a.Distance < b.Distance : a.Chunk < b.Chunk;
      });
      every.resize(std::min<std::size_t>(every.size(), k));
      EXPECT_EQ(got, Reranked(**r, every, recipe, q, limit, -1));
      // The floor cuts the same.
      auto floored = sources_->Nearest(Bg(), kVault, recipe, q, {}, limit, 0.3);
      ASSERT_TRUE(floored);
      std::vector<int64_t> above;
      for (const auto& p : *floored) above.push_back(p.Chunk);
      EXPECT_EQ(above, Reranked(**r, every, recipe, q, limit, 0.3));
      // Kinds filter what the coarse pass found: every window here is a book's.
      auto books = sources_->Nearest(Bg(), kVault, recipe, q, {domain::KindBook}, limit, -1);
      ASSERT_TRUE(books);
      EXPECT_EQ(books->size(), got.size());
      EXPECT_THAT(*sources_->Nearest(Bg(), kVault, recipe, q, {domain::KindNote}, limit, -1),
                  ::testing::IsEmpty());
    }
  }
  // The table of questions is not all ties at the cut: many compare as they were.
  EXPECT_GT(sameCandidates, 20);
}

TEST_F(CoarseTest, TheTableInMemoryFollowsEveryWriteOfTheIndex) {
  std::mt19937 rng(9);
  const std::string other = "01OTHER";
  Exec("INSERT INTO vaults (identifier, name, path) VALUES ('01OTHER', 'other', '/o')");
  const std::vector<std::pair<std::string, std::function<void()>>> steps = {
      {"nothing yet", [] {}},
      {"vectors saved",
       [&] {
         Shelve(3, 20);
         Shelve(2, 10, other);
         Embed(rng);
         Embed(rng, 0, other);
       }},
      {"a book cut again, half its windows gone", [&] { Shelve(1, 10); Embed(rng); }},
      {"vectors saved again over the same windows",
       [&] {
         auto vs = Stored();
         std::vector<port::Vector> again;
         for (std::size_t i = 0; i < vs.size(); i += 3) {
           port::Vector v{.Chunk = vs[i].first, .Model = model_,
                          .Value = core::embedding::Bytes(Random(rng))};
           v.Fingerprint = std::string(32, 'x');
           v.Coarse = CoarseOf(v.Value);
           again.push_back(std::move(v));
         }
         ASSERT_TRUE(sources_->SaveVectors(Bg(), again));
       }},
      {"a book removed",
       [&] { ASSERT_TRUE(sources_->RemoveSources(Bg(), kVault, domain::KindBook, {"b2.pdf"})); }},
      {"rows written and rolled back",
       [&] {
         auto w = db().WritePool().Acquire(Bg());
         ASSERT_TRUE(w);
         ASSERT_TRUE((*w)->Exec("BEGIN"));
         ASSERT_TRUE((*w)->Exec("DELETE FROM chunks_vec WHERE vault_id = 1"));
         ASSERT_TRUE((*w)->Exec("ROLLBACK"));
       }},
      {"a vault's rows deleted in one statement",
       [&] { Exec("DELETE FROM chunks_vec WHERE vault_id = 2"); }},
      {"refitted to another width and back",
       [&] {
         ASSERT_TRUE(FitVectors(Bg(), db().WritePool(), 16, port::Recipe(model_)));
         EXPECT_TRUE(InMemory().empty());
         ASSERT_TRUE(FitVectors(Bg(), db().WritePool(), kDims, port::Recipe(model_)));
       }},
  };
  for (const auto& [what, step] : steps) {
    SCOPED_TRACE(what);
    step();
    EXPECT_EQ(InMemory(1), Stored(1));
    EXPECT_EQ(InMemory(2), Stored(2));
  }
  EXPECT_FALSE(Stored(1).empty());
}

TEST_F(CoarseTest, AWriterKilledWhileWritingVectorsLeavesWhatTheNextOpenReads) {
  Shelve(4, 30);
  std::string index = dir_ / "index.db";
  db().Close();
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::string helper = TARVO_VECTORS_WRITER, vault = kVault, dims = std::to_string(kDims);
  std::vector<char*> argv{helper.data(), index.data(), vault.data(), dims.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, helper.c_str(), &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  // Killed once it has written for a while: somewhere inside a transaction, most likely.
  std::string seen;
  char c;
  pollfd p{out[0], POLLIN, 0};
  while (std::count(seen.begin(), seen.end(), '\n') < 8 && ::poll(&p, 1, 30000) == 1 &&
         ::read(out[0], &c, 1) == 1)
    seen += c;
  ::usleep(20000);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(out[0]);
  ASSERT_TRUE(WIFSIGNALED(status)) << seen;

  auto reopened = Open(Bg(), index);
  ASSERT_TRUE(reopened) << reopened.error().Message();
  db_.emplace(std::move(*reopened));
  const Held stored = Stored();
  EXPECT_FALSE(stored.empty());
  EXPECT_EQ(InMemory(), stored);
  // And it answers from there on as the extension does.
  auto r = db().ReadPool().Acquire(Bg());
  ASSERT_TRUE(r);
  const std::string bits = stored.front().second;
  auto near = db().ReadPool().Coarse()->Nearest(**r, 1, bits, 1);
  ASSERT_TRUE(near);
  EXPECT_EQ(near->front(), (Near{stored.front().first, 0}));
}

}  // namespace
}  // namespace tarvo::adapter::index::chunk
