// Parse throughput over the real corpora (scripts/fetch-corpora) and the round trip of one edit:
// open a note, change its title and a link, and write it with the atomic replace every writer
// uses.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "core/domain/types.hpp"
#include "core/markdown/document.hpp"
#include "core/markdown/parse.hpp"

namespace {

namespace fs = std::filesystem;
using tarvo::core::domain::Address;
using tarvo::core::domain::FileRef;
using tarvo::core::domain::KindNote;
using tarvo::core::domain::Link;
using tarvo::core::markdown::Document;
using tarvo::core::markdown::Parse;

struct Sample {
  std::string path;
  std::string raw;
};

// Reads a corpus on the first call for its name and keeps it for the life of the process, so
// repeated calls by the benchmark library cost no file reads. References into a std::map stay
// valid as others are added. A missing directory is remembered as an empty corpus and not looked
// for again.
const std::vector<Sample>& Corpus(const std::string& which) {
  static std::map<std::string, std::vector<Sample>> loaded;
  // Inserts an empty list if the name is new; `fresh` tells whether it still has to be filled.
  auto [it, fresh] = loaded.try_emplace(which);
  if (!fresh) return it->second;
  fs::path root = fs::path(TARVO_CORPORA) / "markdown" / which;
  std::error_code ec;
  for (auto e = fs::recursive_directory_iterator(root, ec); !ec && e != fs::end(e);
       e.increment(ec)) {
    if (!e->is_regular_file()) continue;
    if (auto raw = tarvo::base::ReadFile(e->path()))
      it->second.push_back({e->path().filename().string(), std::move(*raw)});
  }
  return it->second;
}

// One iteration parses the whole corpus, so the reported time is for all its notes together;
// divide by the "notes" counter for one note.
void BM_Parse(benchmark::State& state, const std::string& which) {
  // Loaded before the timed loop, which keeps disk reads out of the measurement.
  const auto& corpus = Corpus(which);
  if (corpus.empty()) {
    state.SkipWithError("no corpus: run scripts/fetch-corpora");
    return;
  }
  int64_t bytes = 0;
  for (auto _ : state) {
    for (const auto& s : corpus) {
      auto note = Parse(FileRef{s.path, KindNote, 0, 0}, s.raw);
      benchmark::DoNotOptimize(note);
      bytes += static_cast<int64_t>(s.raw.size());
    }
  }
  state.SetBytesProcessed(bytes);
  state.counters["notes"] = static_cast<double>(corpus.size());
}
BENCHMARK_CAPTURE(BM_Parse, npm, std::string("npm"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Parse, ikiwiki, std::string("ikiwiki"))->Unit(benchmark::kMillisecond);

// One note with a frontmatter of several keys and links: open, set the title, add a link,
// re-aim the prose, write atomically.
void BM_EditAndWrite(benchmark::State& state) {
  std::string raw =
      "---\n# kept as written\ntitle: Plans for the year\nid: 01ARZ3NDEKTSV4RRFFQ69G5FAV\ntags:\n"
      "  - planning\n  - goals\nlinks:\n  - to: Goals\n    role: parent\n  - to: '[[Archive]]'\n"
      "    role: ref\n---\n# Plans for the year\n\n";
  for (int i = 0; i < 200; ++i)
    raw +=
        "A paragraph of prose that mentions [[Goals]] and [[Other note|another]] now and then.\n";
  // The process id keeps two runs at the same time from writing to each other's file.
  fs::path dir = fs::temp_directory_path() / ("tarvo-md-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path target = dir / "Plans.md";
  int64_t bytes = 0;
  for (auto _ : state) {
    // Opened anew in each iteration, since otherwise the second one would find the title, the link
    // and the prose already changed. The cost of opening is therefore part of the result.
    auto doc = Document::Open(raw);
    if (!doc) {
      state.SkipWithError("open failed");
      break;
    }
    (void)doc->SetTitle("Plans for next year");
    (void)doc->AddLink(Link{Address{"name", "Budget"}, tarvo::core::domain::RoleJump});
    benchmark::DoNotOptimize(doc->PointProseAt(Address{"name", "Goals"}, "Aims"));
    std::string out = doc->Bytes();
    // The target stays between iterations, so after the first one each write replaces an existing
    // file.
    if (!tarvo::base::ReplaceFile(target, out)) {
      state.SkipWithError("write failed");
      break;
    }
    bytes += static_cast<int64_t>(out.size());
  }
  state.SetBytesProcessed(bytes);
  // Both error exits break out of the loop rather than return, so the directory is removed after a
  // failure too.
  fs::remove_all(dir);
}
BENCHMARK(BM_EditAndWrite)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
