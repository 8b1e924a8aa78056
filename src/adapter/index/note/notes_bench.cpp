// Saving a generated vault of 10,000 notes into a fresh index, saving it again unchanged, one
// note saved again as words are typed into it (SaveTyped), and the two questions a person waits
// on while typing: the palette (Names) and notes by words (Search, and after a save the first
// question after the index changed). Quote medians: these machines are shared.
//
//   notes_bench [--benchmark_filter=...]
//
// The vault is made once with scripts/make-vault in $TARVO_BENCH_DIR (default: the system's
// temporary folder /tarvo-notes-bench) and reused; the index lives beside it.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "adapter/index/db.hpp"
#include "adapter/index/note/queries.hpp"
#include "adapter/index/note/repository.hpp"
#include "adapter/index/vault/repository.hpp"
#include "core/markdown/parse.hpp"

namespace {

namespace fs = std::filesystem;
namespace domain = tarvo::core::domain;
namespace index = tarvo::adapter::index;
using tarvo::base::Context;

constexpr int kNotes = 10000;
constexpr const char* kVaultID = "01BENCHVAULT0000000000000";

fs::path BenchDir() {
  if (const char* d = std::getenv("TARVO_BENCH_DIR"); d != nullptr && *d != '\0') return d;
  return fs::temp_directory_path() / "tarvo-notes-bench";
}

// The generated vault, parsed as a scan would hand it over, in walk order.
const std::vector<domain::Note>& Vault() {
  static const std::vector<domain::Note> notes = [] {
    const fs::path root = BenchDir() / fmt::format("vault-{}", kNotes);
    if (!fs::exists(root / ".complete")) {
      fs::remove_all(root);
      const std::string cmd =
          fmt::format("python3 '{}' '{}' --notes {}", TARVO_MAKE_VAULT, root.string(), kNotes);
      if (std::system(cmd.c_str()) != 0) {
        std::cerr << "notes_bench: " << cmd << " failed\n";
        std::exit(1);
      }
      std::ofstream(root / ".complete") << "";
    }
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (e.is_regular_file() && e.path().extension() == ".md") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<domain::Note> out;
    out.reserve(files.size());
    for (const fs::path& p : files) {
      std::ifstream in(p, std::ios::binary);
      std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      domain::FileRef ref;
      ref.Path = fs::relative(p, root).generic_string();
      ref.Kind = domain::KindNote;
      ref.Size = static_cast<int64_t>(raw.size());
      ref.MTime = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      fs::last_write_time(p).time_since_epoch())
                      .count();
      out.push_back(tarvo::core::markdown::Parse(ref, raw));
    }
    return out;
  }();
  return notes;
}

index::DB OpenIndex(const fs::path& file, bool fresh) {
  fs::create_directories(file.parent_path());
  if (fresh) {
    for (const char* end : {"", "-wal", "-shm"}) fs::remove(file.string() + end);
  }
  auto db = index::Open(Context::Background(), file.string());
  if (!db) {
    std::cerr << "notes_bench: " << db.error().Message() << "\n";
    std::exit(1);
  }
  return std::move(*db);
}

// Saves the notes in the groups a scan makes: 500 notes or 8 MiB of files, whichever comes first.
tarvo::base::Status SaveAll(index::note::Repository& repo, const std::vector<domain::Note>& notes) {
  std::vector<domain::Note> group;
  int64_t bytes = 0;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    group.push_back(notes[i]);
    bytes += notes[i].Ref.Size;
    if (group.size() >= 500 || bytes >= (8 << 20) || i + 1 == notes.size()) {
      if (auto ok = repo.Save(Context::Background(), kVaultID, group); !ok) return ok;
      group.clear();
      bytes = 0;
    }
  }
  return {};
}

void Register(index::DB& db) {
  auto ok = index::vault::Repository(db.WritePool())
                .Save(Context::Background(), {kVaultID, "bench", "/bench"});
  if (!ok) {
    std::cerr << "notes_bench: " << ok.error().Message() << "\n";
    std::exit(1);
  }
}

// The index every question runs on, saved once.
index::DB& Filled() {
  static index::DB db = [] {
    index::DB d = OpenIndex(BenchDir() / "questions.db", true);
    Register(d);
    index::note::Repository repo(d.WritePool());
    if (auto ok = SaveAll(repo, Vault()); !ok) {
      std::cerr << "notes_bench: " << ok.error().Message() << "\n";
      std::exit(1);
    }
    (void)d.Statistics().Changed(Context::Background());
    return d;
  }();
  return db;
}

void BM_SaveVault(benchmark::State& state) {
  const auto& notes = Vault();
  for (auto _ : state) {
    state.PauseTiming();
    index::DB db = OpenIndex(BenchDir() / "save.db", true);
    Register(db);
    index::note::Repository repo(db.WritePool());
    state.ResumeTiming();
    if (auto ok = SaveAll(repo, notes); !ok) state.SkipWithError(ok.error().Message().c_str());
  }
  state.counters["notes"] = static_cast<double>(notes.size());
  state.counters["notes/s"] =
      benchmark::Counter(static_cast<double>(notes.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SaveVault)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// A scan with the index rebuilt over itself: every window is unchanged and keeps its row.
void BM_SaveVaultAgain(benchmark::State& state) {
  const auto& notes = Vault();
  index::DB db = OpenIndex(BenchDir() / "again.db", true);
  Register(db);
  index::note::Repository repo(db.WritePool());
  if (auto ok = SaveAll(repo, notes); !ok) state.SkipWithError(ok.error().Message().c_str());
  for (auto _ : state) {
    if (auto ok = SaveAll(repo, notes); !ok) state.SkipWithError(ok.error().Message().c_str());
  }
  state.counters["notes/s"] =
      benchmark::Counter(static_cast<double>(notes.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SaveVaultAgain)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// A word that occurs in the vault's titles: the first word of the middle note's title.
std::string VaultWord() {
  const std::string& title = Vault()[Vault().size() / 2].Title;
  return title.substr(0, title.find(' '));
}

// The least of the repetitions: on a shared machine, the run least disturbed by others.
double Least(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

void BM_Names(benchmark::State& state, std::string typed) {
  if (typed.empty()) typed = VaultWord();
  index::note::Queries q(Filled().ReadPool());
  std::size_t found = 0;
  for (auto _ : state) {
    auto r = q.Names(Context::Background(), kVaultID, typed, 20);
    if (!r) state.SkipWithError(r.error().Message().c_str());
    found = r ? r->size() : 0;
  }
  state.SetLabel(fmt::format("\"{}\": {} matches", typed, found));
}
// The first letter typed is the widest prefix.
BENCHMARK_CAPTURE(BM_Names, e, std::string("e"))
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(7)
    ->ComputeStatistics("min", Least)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_Names, ent, std::string("ent"))
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(7)
    ->ComputeStatistics("min", Least)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_Names, vault_word, std::string())
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(7)
    ->ComputeStatistics("min", Least)
    ->ReportAggregatesOnly(true);

// One note saved again as an editor saves while words are typed into its last paragraph: the
// same headings, title and links, one window changed. Two versions saved in turn.
void BM_SaveTyped(benchmark::State& state) {
  index::note::Repository repo(Filled().WritePool());
  const fs::path root = BenchDir() / fmt::format("vault-{}", kNotes);
  const auto& notes = Vault();
  const auto chosen = std::find_if(notes.begin(), notes.end(), [](const domain::Note& n) {
    return n.Headings.size() >= 2 && !n.Links.empty();
  });
  if (chosen == notes.end()) return state.SkipWithError("no note with headings and links");
  std::ifstream in(root / chosen->Ref.Path, std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!raw.empty() && raw.back() == '\n') raw.pop_back();
  std::vector<domain::Note> versions;
  for (const std::string& text : {raw + "\n", raw + " and a few words more\n"}) {
    domain::FileRef ref = chosen->Ref;
    ref.Size = static_cast<int64_t>(text.size());
    versions.push_back(tarvo::core::markdown::Parse(ref, text));
  }
  std::size_t k = 0;
  for (auto _ : state) {
    if (auto ok = repo.Save(Context::Background(), kVaultID, {versions[k++ % 2]}); !ok)
      state.SkipWithError(ok.error().Message().c_str());
  }
  state.SetLabel(fmt::format("{}: {} headings, {} links", chosen->Ref.Path, chosen->Headings.size(),
                             chosen->Links.size()));
}
BENCHMARK(BM_SaveTyped)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(7)
    ->ComputeStatistics("min", Least)
    ->ReportAggregatesOnly(true);

void BM_Search(benchmark::State& state, std::string typed, bool afterASave = false) {
  if (typed.empty()) typed = VaultWord();
  index::note::Queries q(Filled().ReadPool());
  index::note::Repository repo(Filled().WritePool());
  const std::vector<domain::Note> one = {Vault().front()};
  std::size_t found = 0;
  for (auto _ : state) {
    if (afterASave) {
      state.PauseTiming();
      if (auto ok = repo.Save(Context::Background(), kVaultID, one); !ok)
        state.SkipWithError(ok.error().Message().c_str());
      state.ResumeTiming();
    }
    auto r = q.Search(Context::Background(), kVaultID, typed, 20);
    if (!r) state.SkipWithError(r.error().Message().c_str());
    found = r ? r->size() : 0;
  }
  state.SetLabel(fmt::format("\"{}\": {} notes", typed, found));
}
BENCHMARK_CAPTURE(BM_Search, vault_word, std::string())
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(7)
    ->ComputeStatistics("min", Least)
    ->ReportAggregatesOnly(true);
// Two words that both occur often, and one that thousands of windows hold.
BENCHMARK_CAPTURE(BM_Search, two_words, std::string("note window"))
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(7)
    ->ComputeStatistics("min", Least)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_Search, common_word, std::string("the"))
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(7)
    ->ComputeStatistics("min", Least)
    ->ReportAggregatesOnly(true);

// The same two words, each time right after a note was saved again: what was known of the
// words is gone with the change, and every word is counted anew.
BENCHMARK_CAPTURE(BM_Search, two_words_after_a_save, std::string("note window"), true)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(7)
    ->ComputeStatistics("min", Least)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
