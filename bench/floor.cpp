// The floor of a first scan: what indexing a folder costs when nothing but the full text is
// written. It finds the notes as the scan does (the same walk), reads and parses each, cuts it
// into the very windows the index stores (the same texts: title and body of large windows, body
// of small ones), and inserts them, the titles and the headings into the same three full-text
// tables of a fresh index (same SQLite, same connection settings, same tokenizer), in one
// transaction, on one thread. No note rows, chunk rows, links, hashes or secondary indexes.
//
//   floor INDEX FOLDER
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "adapter/filesystem/options.hpp"
#include "adapter/filesystem/reader.hpp"
#include "adapter/index/db.hpp"
#include "adapter/index/note/repository.hpp"
#include "base/context.hpp"
#include "core/markdown/parse.hpp"

namespace fs = std::filesystem;
using namespace tarvo;
using Clock = std::chrono::steady_clock;

namespace {

int Fail(const std::string& what) {
  std::fprintf(stderr, "floor: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Fail("usage: floor INDEX FOLDER");
  auto ctx = base::Context::Background();
  auto db = adapter::index::Open(ctx, argv[1], {});
  if (!db) return Fail(db.error().Message());
  core::domain::Vault vault{"01JFLOOR000000000000000000", "floor",
                            fs::absolute(argv[2]).lexically_normal().string()};
  adapter::filesystem::Readers readers(adapter::filesystem::Options{});
  auto reader = readers.Open(vault);
  if (!reader) return Fail(reader.error().Message());

  int64_t notes = 0, windows = 0, headings = 0, bytes = 0;
  const auto t0 = Clock::now();
  {  // the writer's lease ends before the index closes
    auto lease = db->WritePool().Acquire(ctx);
    if (!lease) return Fail(lease.error().Message());
    adapter::index::Conn& conn = **lease;
    auto tx = conn.Begin();
    if (!tx) return Fail(tx.error().Message());
    auto chunk = conn.Prepare("INSERT INTO chunks_fts (rowid, text) VALUES (?, ?)");
    auto title = conn.Prepare("INSERT INTO titles_fts (rowid, text) VALUES (?, ?)");
    auto heading = conn.Prepare("INSERT INTO headings_fts (rowid, text) VALUES (?, ?)");
    if (!chunk || !title || !heading) return Fail("prepare");

    auto walked = (*reader)->Walk(ctx, [&](const core::domain::FileRef& f) -> base::Status {
      if (f.Kind != core::domain::KindNote) return base::Ok();
      auto raw = (*reader)->Read(ctx, f.Path);
      if (!raw) return base::Ok();
      const core::domain::Note note = core::markdown::Parse(f, *raw);
      ++notes;
      if (auto ok = title->With(notes, note.Title).Run(); !ok) return ok;
      for (const auto& h : note.Headings) {
        if (auto ok = heading->With(++headings, h.Text).Run(); !ok) return ok;
      }
      for (const auto& large : adapter::index::note::Windows(note, {})) {
        if (auto ok = chunk->With(++windows, large.Text).Run(); !ok) return ok;
        bytes += static_cast<int64_t>(large.Text.size());
        for (const auto& small : large.Small) {
          if (auto ok = chunk->With(++windows, small.Text).Run(); !ok) return ok;
          bytes += static_cast<int64_t>(small.Text.size());
        }
      }
      return base::Ok();
    });
    if (!walked) return Fail(walked.error().Message());
    if (auto ok = tx->Commit(); !ok) return Fail(ok.error().Message());
  }
  const auto t1 = Clock::now();
  fmt::print("floor: {} notes, {} windows ({:.1f} MB of text), {} headings in {:.1f} ms\n", notes,
             windows, static_cast<double>(bytes) / 1e6, headings,
             std::chrono::duration<double, std::milli>(t1 - t0).count());
  return db->Close() ? 0 : 1;
}
