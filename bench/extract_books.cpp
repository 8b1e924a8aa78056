// Extraction of a folder of books into a fresh index, then stretches read back from one book:
//   extract_books INDEX.db FOLDER BOOK
// Prints books/s and MB/s of the extraction, and the medians of reading a stretch of BOOK (a
// path inside FOLDER) cold (its text parsed) and warm (its text found in the cache).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "adapter/filesystem/derived.hpp"
#include "adapter/filesystem/reader.hpp"
#include "adapter/index/chunk/sources.hpp"
#include "adapter/index/db.hpp"
#include "adapter/index/vault/repository.hpp"
#include "adapter/pdf/documents.hpp"
#include "core/usecase/source/extract.hpp"
#include "core/usecase/source/read.hpp"

namespace fs = std::filesystem;
using namespace tarvo;
using Clock = std::chrono::steady_clock;

// Taking the vector by value lets the sort leave the caller's samples in the order they were
// measured. An even count gives the upper of the two middle values: 200 samples yield sorted index
// 100, and 5 yield index 2. The vector must not be empty, which holds because both callers push
// samples first.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: extract_books INDEX.db FOLDER BOOK\n");
    return 2;
  }
  const auto bg = base::Context::Background();
  auto db = adapter::index::Open(bg, argv[1], {});
  if (!db) {
    std::fprintf(stderr, "extract_books: %s\n", db.error().Message().c_str());
    return 1;
  }
  const core::domain::Vault vault{"01BENCHVAULT0000000000000", "books", fs::absolute(argv[2]).string()};
  if (auto st = adapter::index::vault::Repository(db->WritePool()).Save(bg, vault); !st) {
    std::fprintf(stderr, "extract_books: %s\n", st.error().Message().c_str());
    return 1;
  }
  adapter::filesystem::Readers readers{adapter::filesystem::Options{}};
  adapter::filesystem::DerivedStores stores{adapter::filesystem::Options{}, "ocr"};
  adapter::index::chunk::Sources sources(*db);
  adapter::pdf::Documents documents;
  core::usecase::source::Extract extract{&readers, &sources, &sources, &stores, &documents,
                                         "", {}, false, {}};
  // The sizes are summed before the clock starts, so this walk is not part of the extraction time.
  // Each regular file outside a .tarvo folder counts, whether or not it is extracted as a book.
  int64_t bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(vault.Path))
    if (e.is_regular_file() && e.path().string().find("/.tarvo/") == std::string::npos) bytes += e.file_size();

  const auto t0 = Clock::now();
  auto r = extract.Execute(bg, vault);
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!r) {
    std::fprintf(stderr, "extract_books: %s\n", r.error().Message().c_str());
    return 1;
  }
  // MB here means a million bytes: 250,000,000 bytes in 10 s print as 25.0 MB/s.
  std::printf("extraction: %d books (%d unreadable), %d windows in %.2f s: %.2f books/s, %.1f MB/s\n",
              r->Extracted, r->Unreadable, r->Chunks, secs, r->Extracted / secs, bytes / 1e6 / secs);

  core::usecase::source::Texts cache;
  core::usecase::source::Read read{&readers, &sources, &stores, &documents, &cache};
  // The reader is a parameter so that cold and warm readings go through the same timed steps. The
  // lambda returns a duration and has no way to report an error, so a failed reading ends the
  // process.
  auto once = [&](core::usecase::source::Read& with) {
    const auto t = Clock::now();
    auto s = with.Execute(bg, vault, argv[3], 100000, 2000);
    if (!s) {
      std::fprintf(stderr, "extract_books: %s\n", s.error().Message().c_str());
      std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
  };
  std::vector<double> cold, warm;
  // A new text cache each round keeps an earlier round's text from being found. The index, stores
  // and document reader are shared, so cold refers to the text cache only.
  for (int i = 0; i < 5; ++i) {
    core::usecase::source::Texts fresh;
    core::usecase::source::Read coldRead{&readers, &sources, &stores, &documents, &fresh};
    cold.push_back(once(coldRead));
  }
  // This untimed reading fills the shared cache, so none of the 200 warm samples has to include
  // the first parse.
  once(read);
  for (int i = 0; i < 200; ++i) warm.push_back(once(read));
  std::printf("a 2000-byte stretch of %s: cold median %.1f ms, warm median %.3f ms\n", argv[3],
              Median(cold), Median(warm));
  return 0;
}
