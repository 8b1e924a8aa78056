// Scans a folder into an index file, as the program does when it opens a vault, and prints the
// counts and the time taken. With -again it scans a second time (nothing changed) and prints
// that time too; with -follow N it then follows the folder, changes one note N times and prints
// how long each change took to be answered by a search by words.
//
//   scan_folder INDEX FOLDER [-again] [-follow N]
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "adapter/filesystem/options.hpp"
#include "adapter/filesystem/reader.hpp"
#include "adapter/filesystem/watcher.hpp"
#include "adapter/index/db.hpp"
#include "adapter/index/note/queries.hpp"
#include "adapter/index/note/repository.hpp"
#include "adapter/index/vault/repository.hpp"
#include "base/context.hpp"
#include "base/files.hpp"
#include "core/usecase/vault/scan.hpp"

namespace fs = std::filesystem;
using namespace tarvo;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "scan_folder: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Fail("usage: scan_folder INDEX FOLDER [-again] [-follow N]");
  std::string indexPath = argv[1];
  // The path is made absolute and cleaned by text alone, without following links: from /home,
  // a/../b becomes /home/b.
  core::domain::Vault vault{"01JBENCH000000000000000000", "bench",
                            fs::absolute(argv[2]).lexically_normal().string()};
  bool again = false;
  int follow = 0;
  // The options may come in either order. The number after -follow is consumed with it; a final
  // -follow without a number is ignored, and a value that is not a number becomes 0, which skips
  // the following.
  for (int i = 3; i < argc; ++i) {
    if (!std::strcmp(argv[i], "-again")) again = true;
    if (!std::strcmp(argv[i], "-follow") && i + 1 < argc) follow = std::atoi(argv[++i]);
  }
  auto ctx = base::Context::Background();
  auto db = adapter::index::Open(ctx, indexPath, {});
  if (!db) return Fail(db.error().Message());
  adapter::filesystem::Options options;
  adapter::filesystem::Readers readers(options);
  adapter::index::vault::Repository vaults(db->WritePool());
  adapter::index::note::Repository notes(db->WritePool());
  adapter::index::note::Queries queries(db->ReadPool());
  auto upkeep = db->Statistics();
  core::usecase::vault::Scan scan{readers, vaults, notes, queries, upkeep, false, {}};

  auto t0 = Clock::now();
  auto first = scan.Execute(ctx, vault);
  auto t1 = Clock::now();
  if (!first.Status) return Fail(first.Status.error().Message());
  fmt::print("first scan: {:.1f} ms; seen {}, indexed {}, books {}\n", Ms(t1 - t0),
             first.Result.Seen, first.Result.Indexed, first.Result.Assets);
  {
    // Recently written pages may still sit in the write-ahead log while the index is open, so its
    // size is added. The error code lets a missing file count as nothing instead of throwing.
    std::error_code ec;
    uintmax_t bytes = 0;
    for (const char* end : {"", "-wal"}) {
      auto n = fs::file_size(indexPath + end, ec);
      if (!ec) bytes += n;
    }
    fmt::print("index on disk: {:.1f} MB\n", static_cast<double>(bytes) / 1e6);
  }
  // The same scan object runs again over the index the first pass filled, so the time is that of
  // finding nothing to do.
  if (again) {
    auto t2 = Clock::now();
    auto second = scan.Execute(ctx, vault);
    auto t3 = Clock::now();
    if (!second.Status) return Fail(second.Status.error().Message());
    fmt::print("scan with nothing changed: {:.1f} ms; unchanged {}\n", Ms(t3 - t2),
               second.Result.Unchanged);
  }
  if (follow > 0) {
    // The note that changes: the first one the walk finds.
    std::string path;
    (void)readers.Open(vault).value()->Walk(ctx, [&](const core::domain::FileRef& f) {
      // The walk goes on to its end, and the empty check keeps the first note found.
      if (path.empty() && f.Kind == core::domain::KindNote) path = f.Path;
      return base::Ok();
    });
    adapter::filesystem::Watcher watcher(options);
    core::usecase::vault::Follow f{
        watcher, core::usecase::vault::Refresh{readers, notes}, scan, {}, {}};
    auto [fctx, cancel] = base::WithCancel(ctx);
    // Following begins before the first change is written, and its result is checked before a
    // thread is started for it.
    auto following = f.Begin(fctx, vault);
    if (!following) return Fail(following.error().Message());
    // The thread keeps its own copy of what Begin returned but refers to the context in this
    // block. Cancelling that context below tells Run to end, and the jthread joins when the block
    // closes.
    std::jthread runner([&, run = *following] { run.Run(fctx); });
    std::vector<double> took;
    std::string original;
    {
      // Read in binary so that the note can be put back byte for byte.
      std::ifstream in(fs::path(vault.Path) / path, std::ios::binary);
      original.assign(std::istreambuf_iterator<char>(in), {});
    }
    for (int i = 0; i < follow; ++i) {
      // Each round has its own word, so an answer cannot come from an earlier change. Each version
      // is built from the original text, so the markers do not pile up: round 2 holds only
      // zqxmarker2.
      std::string word = fmt::format("zqxmarker{}", i);
      // The clock starts before the file is replaced, so the write itself is part of the measured
      // time.
      auto start = Clock::now();
      base::ReplaceFile(fs::path(vault.Path) / path, original + "\n" + word + "\n");
      for (;;) {
        auto found = queries.Search(ctx, vault.ID, word, 1);
        // A failed search is treated like an empty one and tried again. The pause of 1 ms between
        // tries, plus the search itself, limits how finely the delay is measured; after 30 seconds
        // the run gives up.
        if (found && !found->empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (Clock::now() - start > std::chrono::seconds(30)) return Fail("change never arrived");
      }
      took.push_back(Ms(Clock::now() - start));
    }
    // The note gets its original text back before following is cancelled.
    base::ReplaceFile(fs::path(vault.Path) / path, original);
    cancel();
    std::sort(took.begin(), took.end());
    // With 20 changes the median is sorted index 10 and the 95th percentile index 19, the slowest;
    // with a single change both are index 0.
    fmt::print(
        "change on disk until the index answers it ({} changes): median {:.1f} ms, "
        "95th percentile {:.1f} ms\n",
        took.size(), took[took.size() / 2],
        took[(took.size() * 95) / 100 < took.size() ? (took.size() * 95) / 100 : took.size() - 1]);
  }
  // A failure to close the index shows in the exit code, even when all the timings were printed.
  return db->Close() ? 0 : 1;
}
