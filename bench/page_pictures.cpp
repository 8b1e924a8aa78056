// Page pictures as the document viewer draws them, for bench/pages-side-by-side.
//
//   page_pictures once BOOK PAGE WIDE OUT.jpg   one picture in a fresh process (beside pdftoppm)
//   page_pictures warm BOOK                     first picture, the same again, the next page
//   page_pictures memory BOOK                   10 documents open, 200 pictures in memory
//
// The book is copied into a vault folder of its own; nothing is kept on disk between runs.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "adapter/filesystem/reader.hpp"
#include "adapter/pdf/documents.hpp"
#include "adapter/webui/assets/viewer.hpp"

namespace fs = std::filesystem;
using namespace tarvo;
using adapter::webui::assets::Viewer;
using Clock = std::chrono::steady_clock;

namespace {

struct Vault {
  fs::path root;
  core::domain::Vault vault;
  adapter::filesystem::Readers readers{adapter::filesystem::Options{}.WithDefaults()};
  explicit Vault(const fs::path& book, int copies) {
    std::string t = (fs::temp_directory_path() / "tarvo-pages-bench-XXXXXX").string();
    root = ::mkdtemp(t.data());
    for (int i = 0; i < copies; ++i)
      fs::copy_file(book, root / ("book-" + std::to_string(i) + ".pdf"));
    vault = {"01HZX3J4Q5R6S7T8V9W0XYZBBB", "bench", root.string()};
  }
  ~Vault() { fs::remove_all(root); }
  std::shared_ptr<const core::port::VaultReader> reader() const {
    return std::shared_ptr<const core::port::VaultReader>(*readers.Open(vault));
  }
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int fail(const base::Error& e) {
  std::fprintf(stderr, "page_pictures: %s\n", e.Message().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: page_pictures once|warm|memory BOOK [PAGE WIDE OUT]\n");
    return 2;
  }
  const std::string mode = argv[1];
  const fs::path book = fs::absolute(argv[2]);
  const auto ctx = base::Context::Background();

  if (mode == "once") {
    if (argc < 6) return 2;
    Vault v(book, 1);
    adapter::pdf::Documents docs;
    Viewer viewer(docs, nullptr);
    auto jpeg = viewer.Page(ctx, v.reader(), "book-0.pdf", std::stoi(argv[3]), std::stoi(argv[4]));
    if (!jpeg) return fail(jpeg.error());
    {
      std::ofstream out(argv[5], std::ios::binary);
      out << *jpeg;
    }
    // The picture is delivered: what the viewer reads ahead after it is no part of this time.
    std::fflush(stdout);
    fs::remove_all(v.root);
    ::_exit(0);
  }

  if (mode == "warm") {
    Vault v(book, 1);
    adapter::pdf::Documents docs;
    std::vector<double> first, again, next;
    for (int round = 0; round < 7; ++round) {
      Viewer viewer(docs, nullptr);
      const int page = 20 + round * 10;
      auto t0 = Clock::now();
      if (auto j = viewer.Page(ctx, v.reader(), "book-0.pdf", page, 1200); !j) return fail(j.error());
      first.push_back(ms(Clock::now() - t0));
      viewer.Settle();  // the next page is read ahead meanwhile
      for (int i = 0; i < 5; ++i) {
        t0 = Clock::now();
        if (auto j = viewer.Page(ctx, v.reader(), "book-0.pdf", page, 1200); !j)
          return fail(j.error());
        again.push_back(ms(Clock::now() - t0));
      }
      t0 = Clock::now();
      if (auto j = viewer.Page(ctx, v.reader(), "book-0.pdf", page + 1, 1200); !j)
        return fail(j.error());
      next.push_back(ms(Clock::now() - t0));
      viewer.Settle();
    }
    std::printf("first picture (document opened, page drawn): median %.1f ms\n", median(first));
    std::printf("the same page again (memory): median %.3f ms\n", median(again));
    std::printf("the next page (read ahead): median %.3f ms\n", median(next));
    return 0;
  }

  if (mode == "memory") {
    constexpr int kDocuments = 10, kPages = 20;
    Vault v(book, kDocuments);
    adapter::pdf::Engines engines(kDocuments + 2, size_t(768) << 20);
    adapter::pdf::Documents docs(&engines, adapter::pdf::Limits{});
    Viewer::Options options;
    options.Kept.Most = kDocuments;
    Viewer viewer(docs, nullptr, options);
    for (int d = 0; d < kDocuments; ++d)
      for (int p = 0; p < kPages; ++p) {
        auto j = viewer.Page(ctx, v.reader(), "book-" + std::to_string(d) + ".pdf", 30 + p, 1200);
        if (!j) return fail(j.error());
        viewer.Settle();
      }
    auto [open, bytes] = viewer.Held();
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    std::printf("%zu documents open, %.1f MiB of pictures in memory, peak memory %.1f MB\n", open,
                double(bytes) / (1 << 20), double(u.ru_maxrss) / 1024.0);
    return 0;
  }
  return 2;
}
