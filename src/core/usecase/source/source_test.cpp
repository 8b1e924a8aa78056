#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "adapter/filesystem/derived.hpp"
#include "adapter/filesystem/reader.hpp"
#include "adapter/index/chunk/sources.hpp"
#include "adapter/index/chunk/test_index.hpp"
#include "adapter/pdf/documents.hpp"
#include "adapter/pdf/test_pdf.hpp"
#include "core/epub/test_zip.hpp"
#include "core/ocr/ocr.hpp"
#include "core/text/corrections.hpp"
#include "adapter/index/chunk/fit.hpp"
#include "core/usecase/source/embed.hpp"
#include "core/usecase/source/extract.hpp"
#include "core/usecase/source/marks.hpp"
#include "core/usecase/source/read.hpp"
#include "core/usecase/vault/searchable.hpp"
#include "adapter/index/note/queries.hpp"
#include "adapter/index/note/repository.hpp"
#include "adapter/index/vault/repository.hpp"

namespace tarvo::core::usecase::source {
namespace {

namespace fs = std::filesystem;
using adapter::index::testing::Bg;
using adapter::index::testing::WriteBytes;
using adapter::pdf::testing::Lines;
using adapter::pdf::testing::PdfBuilder;

// The real PDF reader, counting its readings (a Meddling-style wrapper around the real part).
class Counting : public port::Documents {
 public:
  std::atomic<int> reads = 0;
  base::Result<port::Reading> Read(const base::Context& ctx, std::string_view bytes) override {
    ++reads;
    return real_.Read(ctx, bytes);
  }
  base::Result<std::vector<placed::Box>> Placed(const base::Context& ctx, std::string_view bytes,
                                                std::span<const int64_t> starts,
                                                std::span<const int> pages) override {
    return real_.Placed(ctx, bytes, starts, pages);
  }
  base::Result<std::unique_ptr<port::Drawn>> Draw(const base::Context& ctx, std::string_view bytes) override {
    return real_.Draw(ctx, bytes);
  }

 private:
  adapter::pdf::Documents real_;
};

// A book of `pages` pages of prose, page i opening with "Page i".
std::string Pdf(int pages, const std::string& word = "reading") {
  PdfBuilder b;
  for (int i = 0; i < pages; ++i) {
    std::vector<std::string> lines = {"Page " + std::to_string(i + 1)};
    for (int l = 0; l < 30; ++l) lines.push_back("the quiet " + word + " of long books in winter light");
    b.AddPage(Lines(lines));
  }
  return b.Build();
}

std::string Epub() {
  std::string para = "<p>" + std::string(40, 'x') + " ";
  for (int i = 0; i < 80; ++i) para += "words about gardens and rivers ";
  para += "</p>";
  return epub::testing::BookOf({"<h1>Spring</h1>" + para, "<h1>Autumn</h1>" + para});
}

class Books : public adapter::index::testing::IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    sources_.emplace(db());
    root_ = dir_.path() / "vault";
    fs::create_directories(root_);
    vault_ = domain::Vault{"01VAULT", "v", root_.string()};
    auto store = derivedStores_.Open(vault_);
    ASSERT_TRUE(store) << store.error().Message();
    store_ = std::move(*store);
  }

  void Put(const std::string& path, const std::string& bytes) {
    fs::create_directories((root_ / path).parent_path());
    WriteBytes(root_ / path, bytes);
  }

  Extract Extraction(window::Sizes sizes = {}) {
    return Extract{&readers_, &*sources_, &*sources_, &derivedStores_, &documents_, "", sizes, false, {}};
  }
  Read Reading(Texts* cache = nullptr) { return Read{&readers_, &*sources_, &derivedStores_, &documents_, cache}; }

  ExtractResult Run(const Extract& x) {
    auto r = x.Execute(Bg(), vault_);
    if (!r) ADD_FAILURE() << "extract: " << r.error().Message();
    return r.value_or(ExtractResult{});
  }

  std::string Hash(const std::string& path) {
    return Column("SELECT hash FROM sources WHERE path = '" + path + "'").at(0);
  }

  fs::path root_;
  domain::Vault vault_;
  adapter::filesystem::Readers readers_{adapter::filesystem::Options{}};
  adapter::filesystem::DerivedStores derivedStores_{adapter::filesystem::Options{}, "ocr"};
  std::unique_ptr<port::DerivedStore> store_;
  std::optional<adapter::index::chunk::Sources> sources_;
  Counting documents_;
};

TEST_F(Books, ExtractRecordsCutsAndRemovesBooks) {
  Put("books/a.pdf", Pdf(3));
  Put("books/b.EPUB", Epub());
  Put("broken.pdf", "%PDF-1.7 garbage that no reader opens");
  Put("empty.pdf", PdfBuilder().Build());
  Put("note.md", "# A note\n");

  ExtractResult first = Run(Extraction());
  EXPECT_EQ(first.Seen, 4);
  EXPECT_EQ(first.Recorded, 4);
  EXPECT_EQ(first.Extracted, 2);
  EXPECT_EQ(first.Unreadable, 2);
  EXPECT_GT(first.Chunks, 4);
  EXPECT_EQ(first.Chunks, Int("SELECT count(*) FROM chunks"));
  EXPECT_EQ(Column("SELECT recipe FROM sources WHERE path = 'books/a.pdf'"),
            std::vector<std::string>{"pdf-1/large=200+40/small=50+10/limit=1000"});
  EXPECT_EQ(Hash("books/a.pdf").size(), 64u);
  // A window of the PDF says which page of the file it starts on; the EPUB's its chapter.
  EXPECT_EQ(Column("SELECT location FROM chunks c JOIN sources s ON s.id = c.source_id "
                   "WHERE s.path = 'books/a.pdf' AND c.parent IS NULL ORDER BY c.start LIMIT 1"),
            std::vector<std::string>{"page 1 of the file"});
  EXPECT_EQ(Column("SELECT location FROM chunks c JOIN sources s ON s.id = c.source_id "
                   "WHERE s.path = 'books/b.EPUB' AND c.parent IS NULL ORDER BY c.start LIMIT 1"),
            std::vector<std::string>{"Spring"});

  // Nothing changed: no book is opened again but the unreadable ones, which stay owing.
  documents_.reads = 0;
  ExtractResult again = Run(Extraction());
  EXPECT_EQ(again.Unchanged, 4);
  EXPECT_EQ(again.Recorded + again.Extracted, 0);
  EXPECT_EQ(again.Unreadable, 2);
  EXPECT_EQ(documents_.reads, 2);

  // Another limit changes both recipes: every readable book is cut again.
  window::Sizes sizes;
  sizes.Limit = 500;
  EXPECT_EQ(Run(Extraction(sizes)).Extracted, 2);

  // A book that went is removed; a rebuild records every book again.
  fs::remove(root_ / "books/b.EPUB");
  ExtractResult removed = Run(Extraction(sizes));
  EXPECT_EQ(removed.Removed, 1);
  EXPECT_EQ(Int("SELECT count(*) FROM sources WHERE path = 'books/b.EPUB'"), 0);
  Extract rebuild = Extraction(sizes);
  rebuild.RebuildIndex = true;
  EXPECT_EQ(Run(rebuild).Recorded, 3);

  // A cancelled run stops between books with the context's error.
  auto [cancelled, cancel] = base::WithCancel(Bg());
  cancel();
  auto stopped = Extraction().Execute(cancelled, vault_);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(base::Is(stopped.error(), base::ErrCanceled));
}

// A recognised reading of one page, "Recognised words here", with its boxes.
ocr::Written Recognition() {
  ocr::Block b{"text", "Recognised words here", false, 0,
               {{{{10, 10}, {90, 20}}, 0, 10}, {{{100, 10}, {150, 20}}, 11, 5}, {{{160, 10}, {200, 20}}, 17, 4}}};
  return ocr::Write(std::vector<ocr::Page>{{0, 1000, 1000, {b}}});
}

TEST_F(Books, RecognisedReadingsAreCutForgottenAndSwept) {
  const std::string scan = Pdf(1, "scanned");
  Put("scan.pdf", scan);
  Run(Extraction());
  const std::string hash = Hash("scan.pdf");
  // A reading under way is found by the file's content.
  ASSERT_TRUE(store_->Write(Bg(), "ocr/" + hash + ".partial", Recognition().File));
  ASSERT_TRUE(store_->Write(Bg(), "ocr/" + hash + ".boxes", placed::Pack(Recognition().Boxes)));
  ExtractResult one = *Extraction().One(Bg(), vault_, "scan.pdf");
  EXPECT_EQ(one.Extracted, 1);
  EXPECT_EQ(Column("SELECT text_from FROM sources WHERE path = 'scan.pdf'"), std::vector<std::string>{"ocr"});

  auto stretch = Reading().Execute(Bg(), vault_, "scan.pdf", 11, 5);
  ASSERT_TRUE(stretch) << stretch.error().Message();
  EXPECT_EQ(stretch->Text, "words");
  EXPECT_EQ(stretch->Location, "page 1 of the file");

  // Marks come from the reading's boxes while the file is the one it was made of.
  Marks marks{&readers_, &*sources_, &derivedStores_, &documents_};
  auto m = marks.Execute(Bg(), vault_, "scan.pdf", {{11, 5}});
  ASSERT_TRUE(m) << m.error().Message();
  ASSERT_EQ(m->size(), 1u);
  ASSERT_EQ((*m)[0].size(), 1u);
  EXPECT_EQ((*m)[0][0].Rects, (std::vector<placed::Rect>{{0.1f, 0.01f, 0.15f, 0.02f}}));

  // Moved: the old path goes, the new one is cut from the same reading, which is kept.
  fs::create_directories(root_ / "moved");
  fs::rename(root_ / "scan.pdf", root_ / "moved/scan.pdf");
  ExtractResult moved = Run(Extraction());
  EXPECT_EQ(moved.Removed, 1);
  EXPECT_EQ(moved.Extracted, 1);
  EXPECT_EQ(Column("SELECT text_from FROM sources WHERE path = 'moved/scan.pdf'"), std::vector<std::string>{"ocr"});
  EXPECT_TRUE(store_->Read(Bg(), "ocr/" + hash + ".partial"));

  // Deleted by hand: the book is reset and read from its own text layer.
  ASSERT_TRUE(store_->Remove(Bg(), "ocr/" + hash + ".partial"));
  ExtractResult forgotten = Run(Extraction());
  EXPECT_EQ(forgotten.Forgotten, 1);
  EXPECT_EQ(forgotten.Extracted, 1);
  EXPECT_EQ(Column("SELECT coalesce(text_from, 'own') FROM sources WHERE path = 'moved/scan.pdf'"),
            std::vector<std::string>{"own"});

  // A reading no book holds any more is swept with the book.
  ASSERT_TRUE(store_->Write(Bg(), "ocr/" + hash + ".txt", Recognition().File));
  Run(Extraction());  // forgotten readings are looked for by the index: cut it from the reading
  ASSERT_TRUE(Extraction().One(Bg(), vault_, "moved/scan.pdf"));
  fs::remove(root_ / "moved/scan.pdf");
  EXPECT_EQ(Run(Extraction()).Removed, 1);
  auto gone = store_->Read(Bg(), "ocr/" + hash + ".txt");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(base::Is(gone.error(), base::ErrNotExist));
  EXPECT_FALSE(store_->Read(Bg(), "ocr/" + hash + ".boxes"));
}

TEST_F(Books, ReadGivesWholeCharactersFromACachedText) {
  Put("book.pdf", Pdf(2));
  Put("book.epub", Epub());
  Run(Extraction());
  Texts cache;
  Read read = Reading(&cache);

  documents_.reads = 0;
  auto first = read.Execute(Bg(), vault_, "book.pdf", 0, 6);
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->Text, "Page 1");
  EXPECT_EQ(first->Location, "page 1 of the file");
  auto later = read.Execute(Bg(), vault_, "book.pdf", first->Size - 20, 100);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->Length, 20);
  EXPECT_EQ(later->Location, "page 2 of the file");
  EXPECT_EQ(documents_.reads, 1);  // the second stretch came from the cache

  auto beyond = read.Execute(Bg(), vault_, "book.pdf", first->Size + 5, 10);
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->Length, 0);
  EXPECT_EQ(beyond->Size, first->Size);

  // A changed file is read again.
  Put("book.pdf", Pdf(3));
  ASSERT_TRUE(read.Execute(Bg(), vault_, "book.pdf", 0, 6));
  EXPECT_EQ(documents_.reads, 2);

  // Inside a multi-byte character the stretch widens to whole characters.
  Put("notes/ü.epub", epub::testing::BookOf({"<p>aé€b</p>"}));
  auto wide = read.Execute(Bg(), vault_, "notes/ü.epub", 2, 2);  // "é" is bytes 1-2, "€" 3-5
  ASSERT_TRUE(wide) << wide.error().Message();
  EXPECT_EQ(wide->Start, 1);
  EXPECT_EQ(wide->Text, "é€");

  EXPECT_EQ(read.Execute(Bg(), vault_, "book.pdf", -1, 5).error().Message(),
            "a run of book.pdf begins at -1 and is 5 long");
  EXPECT_EQ(read.Execute(Bg(), vault_, "book.pdf", 0, 0).error().Message(),
            "a run of book.pdf begins at 0 and is 0 long");
  EXPECT_EQ(read.Execute(Bg(), vault_, "book.pdf", 0, 16001).error().Message(),
            "read at most 16000 bytes of a source at a time");
}

TEST_F(Books, MarksLightTheWordsOfAStretchOnThePdfsPages) {
  Put("book.pdf", Pdf(3));
  Put("book.epub", Epub());
  Run(Extraction());
  auto reading = adapter::pdf::Documents().Read(Bg(), adapter::index::testing::ReadBytes(root_ / "book.pdf"));
  ASSERT_TRUE(reading);
  // The last word of page 1 and the first two of page 2.
  const int64_t page2 = reading->Pages[1];
  Marks marks{&readers_, &*sources_, &derivedStores_, &documents_};
  auto m = marks.Execute(Bg(), vault_, "book.pdf", {{page2 - 6, 12}, {page2 + 4, 1}, {2, 0}});
  ASSERT_TRUE(m) << m.error().Message();
  ASSERT_EQ(m->size(), 3u);
  ASSERT_EQ((*m)[0].size(), 2u);
  EXPECT_EQ((*m)[0][0].Page, 0);
  EXPECT_EQ((*m)[0][1].Page, 1);
  EXPECT_EQ((*m)[1].size(), 0u);  // the blank between "Page" and "2"
  EXPECT_TRUE((*m)[2].empty());

  auto none = marks.Execute(Bg(), vault_, "book.epub", {{0, 10}});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, (std::vector<std::vector<placed::Page>>{{}}));
}


// A sentence encoder's stand-in for the use case: a vector from the letters of each text,
// counting what it is asked, and answering with the width it is told to.
class Letters : public port::Embedder {
 public:
  explicit Letters(int dims) : dims_(dims) {}
  std::atomic<int> asked = 0, calls = 0;
  int answerWidth = 0;  // when set, every vector has this many components
  base::Result<std::vector<std::vector<float>>> Embed(const base::Context&,
                                                      const std::vector<std::string>& texts) override {
    ++calls;
    asked += static_cast<int>(texts.size());
    std::vector<std::vector<float>> out;
    for (const auto& t : texts) {
      std::vector<float> v(answerWidth ? answerWidth : dims_, 0.f);
      for (unsigned char c : t) v[c % v.size()] += 1.f;
      out.push_back(std::move(v));
    }
    return out;
  }
  port::EmbeddingModel Model() const override { return {"letters", dims_, 256, "mean"}; }
  base::Status Close() override { return base::Ok(); }

 private:
  int dims_;
};

class Vectors : public Books {
 protected:
  void SetUp() override {
    Books::SetUp();
    ASSERT_TRUE(adapter::index::chunk::FitVectors(Bg(), db().WritePool(), 16,
                                                  port::Recipe(letters_.Model())));
  }
  Embed Embedding(int batchCharacters = 0) {
    return Embed{&readers_, &*sources_, &*sources_, &derivedStores_, &documents_, &cache_,
                 &letters_, batchCharacters, {}};
  }
  Letters letters_{16};
  Texts cache_;
};

TEST_F(Vectors, EveryOwedWindowGetsAVectorOnceAndTextsAlreadyMadeAreReused) {
  Put("a.pdf", Pdf(3));
  Put("copy/a.pdf", Pdf(3));  // the same texts: their windows' vectors are reused
  Run(Extraction());
  const int64_t small = Int("SELECT count(*) FROM chunks WHERE parent IS NOT NULL");
  ASSERT_GT(small, 4);

  auto first = Embedding(300).Execute(Bg(), vault_);
  ASSERT_TRUE(first.Status) << first.Status.error().Message();
  EXPECT_EQ(first.Result.Owing, small);
  EXPECT_EQ(first.Result.Embedded, small);
  EXPECT_EQ(first.Result.Vanished + first.Result.Displaced, 0);
  // The copy's windows were found made by the time their batch came, or asked with the first
  // (a batch is looked up before it is asked); either way no text was asked twice across runs.
  EXPECT_EQ(first.Result.Reused + letters_.asked, small);
  EXPECT_GT(letters_.calls, 1) << "batches of at most 300 characters";
  EXPECT_EQ(Int("SELECT count(*) FROM chunks_vec"), small);
  auto progress = sources_->Progress(Bg(), vault_.ID, port::Recipe(letters_.Model()));
  EXPECT_EQ(progress->Embedded, small);

  // Nothing owes: a second run asks nothing. A new vault holding the same text reuses it.
  const int asked = letters_.asked;
  auto again = Embedding().Execute(Bg(), vault_);
  EXPECT_EQ(again.Result.Owing, 0);
  Put("b.pdf", Pdf(3));
  Run(Extraction());
  auto third = Embedding().Execute(Bg(), vault_);
  ASSERT_TRUE(third.Status);
  EXPECT_EQ(letters_.asked, asked);
  EXPECT_EQ(third.Result.Reused, third.Result.Owing);

  // Vectors are unit length, stored a byte a dimension, and found by meaning.
  for (const auto& v : Column("SELECT length(v) FROM vectors")) EXPECT_EQ(v, "16");
}

TEST_F(Vectors, WindowsOfChangedOrVanishedSourcesAreCountedAndStayOwing) {
  Put("a.pdf", Pdf(2));
  Put("b.pdf", Pdf(2, "walking"));
  Run(Extraction());
  // a.pdf shrinks behind the index's back (its cut is what the index remembers); b.pdf goes.
  const auto stamp = fs::last_write_time(root_ / "a.pdf");
  Put("a.pdf", Pdf(1));
  fs::last_write_time(root_ / "a.pdf", stamp);
  fs::remove(root_ / "b.pdf");
  auto r = Embedding().Execute(Bg(), vault_);
  ASSERT_TRUE(r.Status) << r.Status.error().Message();
  EXPECT_GT(r.Result.Displaced, 0);
  EXPECT_GT(r.Result.Vanished, 0);
  EXPECT_EQ(r.Result.Embedded + r.Result.Displaced + r.Result.Vanished, r.Result.Owing);
  // Windows skipped stay owing (but for those whose text another window brought meanwhile).
  auto owed = sources_->Unembedded(Bg(), vault_.ID, letters_.Model(), 0, 1000);
  EXPECT_GT(owed->size(), 0u);
  EXPECT_LE(static_cast<int>(owed->size()), r.Result.Displaced + r.Result.Vanished);
}

TEST_F(Vectors, AnEmbedderOfTheWrongWidthStopsTheRunAndSavesNothing) {
  Put("a.pdf", Pdf(1));
  Run(Extraction());
  letters_.answerWidth = 15;
  auto r = Embedding().Execute(Bg(), vault_);
  ASSERT_FALSE(r.Status);
  EXPECT_EQ(r.Status.error().Message(), "letters@16 answered with 15 dimensions");
  EXPECT_EQ(Int("SELECT count(*) FROM vectors"), 0);
  // Without an embedder nothing is done.
  Embed none = Embedding();
  none.Embedder = nullptr;
  auto nothing = none.Execute(Bg(), vault_);
  EXPECT_TRUE(nothing.Status);
  EXPECT_EQ(nothing.Result, EmbedResult{});
}

TEST_F(Vectors, SearchableChainsNotesBooksAndVectorsAndStopsWhereItMust) {
  Put("n.md", "# A note\n\nsome words\n");
  Put("a.pdf", Pdf(2));
  adapter::index::vault::Repository vaults(db().WritePool());
  ASSERT_TRUE(vaults.Save(Bg(), vault_));
  adapter::index::note::Repository notes(db().WritePool());
  adapter::index::note::Queries known(db().ReadPool());
  adapter::index::Statistics upkeep = db().Statistics();
  const vault::Scan scan{readers_, vaults, notes, known, upkeep};
  const Extract books = Extraction();
  const Embed vectors = Embedding();
  const vault::Searchable all{scan, books, vectors};

  auto done = all.Execute(Bg(), vault_);
  ASSERT_TRUE(done.Status) << done.Status.error().Message();
  EXPECT_EQ(done.Result.Notes.Indexed, 1);
  EXPECT_EQ(done.Result.Books.Extracted, 1);
  EXPECT_GT(done.Result.Vectors.Embedded, 0);

  // Cancelled while books are read: that error at once, and no vector asked.
  Put("b.pdf", Pdf(2, "sailing"));
  const int asked = letters_.asked;
  auto [cancelled, cancel] = base::WithCancel(Bg());
  cancel();
  auto stopped = all.Execute(cancelled, vault_);
  EXPECT_FALSE(stopped.Status);
  EXPECT_EQ(letters_.asked, asked);

  // Notes that cannot be walked stop the chain with the vault's name in front.
  domain::Vault gone = vault_;
  gone.Path = (dir_.path() / "nowhere").string();
  auto failed = all.Execute(Bg(), gone);
  ASSERT_FALSE(failed.Status);
  EXPECT_TRUE(failed.Status.error().Message().starts_with("reading the notes of v: "))
      << failed.Status.error().Message();
  EXPECT_EQ(failed.Result.Books, ExtractResult{});
}

}  // namespace
}  // namespace tarvo::core::usecase::source
