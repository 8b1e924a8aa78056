// A search by meaning over many small windows: an index holding N windows of one vault, each
// with a random unit vector of 384 dimensions stored as the program stores them (a byte a
// dimension and a coarse bit table partitioned by vault), asked 300 random questions for their
// 20 nearest windows.
//
//   meaning_search fill INDEX N   makes the index
//   meaning_search ask INDEX      opens it as the program does and asks: prints the first
//                                 question (which reads the coarse table into memory), the p50
//                                 and p99 of the others, of the coarse pass alone, of the vector
//                                 extension's own nearest-neighbour question (what the coarse
//                                 pass was before), and the peak memory of this process
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "adapter/index/chunk/fit.hpp"
#include "adapter/index/chunk/queries.hpp"
#include "adapter/index/db.hpp"
#include "core/embedding/vectors.hpp"
#include "core/port/embedder.hpp"

using namespace tarvo;
using Clock = std::chrono::steady_clock;

namespace {

// Filling and asking both build their vectors and their model from this width, so an index filled
// with one value has to be asked with the same one.
constexpr int kDims = 384;
// A new source starts after this many windows: 250 windows make three sources, holding 100, 100
// and 50.
constexpr int kPerSource = 100;

// Independent normal draws scaled to unit length favour no direction. The distribution is made
// anew on each call, so the generator passed in is the only state that carries over from one
// vector to the next.
std::vector<float> Random(std::mt19937& rng) {
  std::normal_distribution<float> n;
  std::vector<float> v(kDims);
  for (auto& x : v) x = n(rng);
  core::embedding::Normalise(v);
  return v;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "meaning_search: %s\n", what.c_str());
  return 1;
}

// Only rows with a parent are counted, which leaves out the one large window written for each
// source. A failed lease or query gives 0, and that affects nothing but the printed count.
std::size_t Count(const adapter::index::DB& db) {
  auto r = db.ReadPool().Acquire(base::Context::Background());
  if (!r) return 0;
  return static_cast<std::size_t>((*r)->QueryInt("SELECT count(*) FROM chunks WHERE parent IS NOT NULL").value_or(0));
}

double Ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// Declared here because main calls it before its definition. The later unnamed namespace is the
// same one within this source, so both name one function.
int Ask(const char* index);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "ask") return Ask(argv[2]);
  if (argc != 4 || std::string(argv[1]) != "fill")
    return Fail("usage: meaning_search fill INDEX N | meaning_search ask INDEX");
  const int64_t n = std::stoll(argv[3]);
  auto ctx = base::Context::Background();
  auto db = adapter::index::Open(ctx, argv[2], {});
  if (!db) return Fail(db.error().Message());
  // Ask builds the same model. The recipe made from it is stored beside each vector and passed
  // with each question, so a change here has to be made there too.
  const core::port::EmbeddingModel model{"bench", kDims, 256, "mean"};
  const std::string recipe = core::port::Recipe(model);
  if (auto st = adapter::index::chunk::FitVectors(ctx, db->WritePool(), kDims, recipe); !st)
    return Fail(st.error().Message());

  // The fixed seed makes the same vectors on each fill with the same library. Ask seeds with 8, so
  // its questions are not simply the first stored vectors over again.
  std::mt19937 rng(7);
  const auto t0 = Clock::now();
  {
    auto w = db->WritePool().Acquire(ctx);
    if (!w) return Fail(w.error().Message());
    adapter::index::Conn& c = **w;
    // One transaction covers all the rows. Without it SQLite would commit each insert on its own,
    // and the fill would mostly measure commits.
    auto tx = c.Begin();
    if (!tx) return Fail(tx.error().Message());
    // The inserts below and the coarse questions in Ask write vault 1 as a literal, so they rely
    // on this row getting id 1, as in a fresh index. Ask's full search names the same vault by its
    // identifier, 01BENCH.
    if (auto st = c.Exec("INSERT INTO vaults (identifier, name, path) VALUES ('01BENCH', 'b', '/b')"); !st)
      return Fail(st.error().Message());
    auto source = c.Prepare("INSERT INTO sources (vault_id, path, kind, size, modified_at) VALUES (1, ?, 'book', 1, 1)");
    auto chunk = c.Prepare("INSERT INTO chunks (source_id, vault_id, start, length, parent, hash) VALUES (?, 1, ?, 100, ?, ?)");
    auto vector = c.Prepare("INSERT INTO vectors (fingerprint, recipe, v) VALUES (unhex(?), ?, ?)");
    auto coarse = c.Prepare("INSERT INTO chunks_vec (chunk_id, vault_id, embedding) VALUES (?, 1, vec_bit(?))");
    if (!source || !chunk || !vector || !coarse) return Fail("prepare");
    // The id counter feeds the hashes of large and small windows alike, so no two chunks share
    // one. The other two hold the current source and its large window across rounds.
    int64_t id = 0, large = 0, src = 0;
    for (int64_t i = 0; i < n; ++i) {
      // The first window of each hundred brings a new source and its large window, which has no
      // parent. At i = 0 the large window takes id 1 and the first small one id 2; at i = 100 they
      // take 102 and 103.
      if (i % kPerSource == 0) {
        source->With(fmt::format("s{}.pdf", i / kPerSource));
        if (auto st = source->Run(); !st) return Fail(st.error().Message());
        // The row id is read before the next insert on this connection replaces it.
        src = c.LastInsertRowid();
        chunk->With(src, 0, adapter::index::kNull, fmt::format("{:064x}", ++id));
        if (auto st = chunk->Run(); !st) return Fail(st.error().Message());
        large = c.LastInsertRowid();
      }
      // Padding to 64 hex digits gives unhex an even number of digits, so the vector's fingerprint
      // is 32 bytes. The chunk row keeps the same hash as text.
      const std::string hash = fmt::format("{:064x}", ++id);
      chunk->With(src, (i % kPerSource) * 100, large, hash);
      if (auto st = chunk->Run(); !st) return Fail(st.error().Message());
      // Saved before the vector insert, which would otherwise change the last row id. The coarse
      // row must carry the id of the chunk.
      const int64_t row = c.LastInsertRowid();
      const auto value = core::embedding::Bytes(Random(rng));
      // The bits come from the byte form and not from the floats. Ask derives the bits of its
      // coarse questions by the same two steps, so the two sides are comparable.
      const auto bits = core::embedding::Coarse(value);
      // The blob is a view over value's memory, so value has to stay alive until the statement has
      // run.
      vector->With(hash, recipe,
                   adapter::index::Blob{std::string_view(reinterpret_cast<const char*>(value.data()), value.size())});
      if (auto st = vector->Run(); !st) return Fail(st.error().Message());
      coarse->With(row, adapter::index::Blob{std::string_view(reinterpret_cast<const char*>(bits.data()), bits.size())});
      if (auto st = coarse->Run(); !st) return Fail(st.error().Message());
    }
    if (auto st = tx->Commit(); !st) return Fail(st.error().Message());
  }
  const double fill = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("meaning search over %lld windows: filled in %.1f s\n", static_cast<long long>(n),
              fill);
  return 0;
}

namespace {

int Ask(const char* index) {
  auto ctx = base::Context::Background();
  auto db = adapter::index::Open(ctx, index, {});
  if (!db) return Fail(db.error().Message());
  const core::port::EmbeddingModel model{"bench", kDims, 256, "mean"};
  const std::string recipe = core::port::Recipe(model);
  std::mt19937 rng(8);
  adapter::index::chunk::Queries q(db->ReadPool());
  // The first question is timed apart because it also pays for reading the coarse table into
  // memory, which would distort the percentiles of the others.
  auto first = Clock::now();
  if (auto found = q.Nearest(ctx, "01BENCH", recipe, Random(rng), {}, 20, -1); !found)
    return Fail(found.error().Message());
  const double firstMs = Ms(first);

  std::vector<double> ms;
  for (int i = 0; i < 300; ++i) {
    const auto query = Random(rng);
    const auto t = Clock::now();
    auto found = q.Nearest(ctx, "01BENCH", recipe, query, {}, 20, -1);
    // The time is taken before the result is checked. Fewer than 20 results stops the run, and the
    // coarse pass below demands 160, so the index needs at least 160 windows.
    ms.push_back(Ms(t));
    if (!found || found->size() != 20) return Fail(found ? "fewer than 20 found" : found.error().Message());
  }
  std::sort(ms.begin(), ms.end());

  // The coarse pass alone, from the table in memory, and as the vector extension answers it.
  std::vector<double> coarse, before;
  {
    auto r = db->ReadPool().Acquire(ctx);
    if (!r) return Fail(r.error().Message());
    for (int i = 0; i < 300; ++i) {
      const auto bits = core::embedding::Coarse(core::embedding::Bytes(Random(rng)));
      const auto t = Clock::now();
      auto near = db->ReadPool().Coarse()->Nearest(
          **r, 1, std::string_view(reinterpret_cast<const char*>(bits.data()), bits.size()), 160);
      coarse.push_back(Ms(t));
      if (!near || near->size() != 160) return Fail("the coarse pass found too few");
    }
    // This asks for the same 160 neighbours in the same vault as the coarse pass above, so that
    // the two times can be compared. It is run 15 times, not 300.
    auto knn = (*r)->Prepare(
        "SELECT chunk_id, distance FROM chunks_vec WHERE embedding MATCH vec_bit(?) AND "
        "vault_id = 1 AND k = 160 ORDER BY distance");
    if (!knn) return Fail(knn.error().Message());
    for (int i = 0; i < 15; ++i) {
      const auto bits = core::embedding::Coarse(core::embedding::Bytes(Random(rng)));
      const auto t = Clock::now();
      knn->With(adapter::index::Blob{std::string_view(reinterpret_cast<const char*>(bits.data()), bits.size())});
      // Stepping continues until no row is left, so the time covers delivery of the whole answer
      // and not just its first row.
      while (true) {
        auto row = knn->Step();
        if (!row) return Fail(row.error().Message());
        if (!*row) break;
      }
      before.push_back(Ms(t));
    }
    std::sort(coarse.begin(), coarse.end());
    std::sort(before.begin(), before.end());
  }
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // Percentiles are picked by index from the sorted samples: of 300, p50 is index 150 and p99
  // index 297; of the extension's 15, the median is index 7. Linux reports ru_maxrss in kilobytes,
  // hence the division. It is the peak of the whole process, the extension's questions included.
  std::printf(
      "tarvo over %zu windows: first question %.1f ms (reads the coarse table); p50 %.2f ms, "
      "p99 %.2f ms; coarse pass p50 %.2f ms (the extension's: %.1f ms); peak %ld MB\n",
      static_cast<std::size_t>(0) + Count(*db), firstMs, ms[ms.size() / 2],
      ms[ms.size() * 99 / 100], coarse[coarse.size() / 2], before[before.size() / 2],
      u.ru_maxrss / 1024);
  return 0;
}

}  // namespace
