/*
 * Checks how sources become documents and how positions in them are named. The tables cover Locate
 * and ReaderName, and a call without a PDF port covers the failures of Read. The last test writes
 * a small two-page recognition result, encodes its side data and follows it through Recognised,
 * with and without corrections.
 */
#include <gtest/gtest.h>

#include "core/ocr/ocr.hpp"
#include "core/text/corrections.hpp"
#include "core/text/source_text.hpp"

namespace tarvo::core::text {
namespace {

TEST(Locate, JoinsTheChapterAndThePage) {
  Document d;
  // The first chapter begins at 10, after the first page, so offset 0 has a page but no chapter to
  // name.
  d.Named = {{10, "One"}, {50, "Two"}};
  d.Paged = {{0, "page 1 of the file"}, {40, "page 2 of the file"}};
  struct Case {
    int64_t offset;
    const char* location;
  } cases[] = {{0, "page 1 of the file"}, {10, "One, page 1 of the file"},
               {45, "One, page 2 of the file"}, {50, "Two, page 2 of the file"}, {9999, "Two, page 2 of the file"}};
  for (const auto& c : cases) EXPECT_EQ(d.Locate(c.offset), c.location) << c.offset;
  EXPECT_EQ(Document{}.Locate(5), "");
  Document named;
  named.Named = {{3, "Only"}};
  EXPECT_EQ(named.Locate(2), "");
  EXPECT_EQ(named.Locate(3), "Only");
}

TEST(ReaderName, ByKindAndExtension) {
  struct Case {
    const char* path;
    domain::SourceKind kind;
    std::optional<std::string> reader;
  } cases[] = {
      {"a/b.md", domain::KindNote, "note-1"},   {"Books/X.PDF", domain::KindBook, "pdf-1"},
      {"x.epub", domain::KindBook, "epub-1"},   {"x.Epub", domain::KindBook, "epub-1"},
      {"x.djvu", domain::KindBook, std::nullopt}, {"pdf", domain::KindBook, std::nullopt},
      {"a.pdf/b", domain::KindBook, std::nullopt}, {"a.epub.pdf", domain::KindBook, "pdf-1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReaderName(domain::FileRef{c.path, c.kind, 0, 0}), c.reader) << c.path;
}

TEST(Read, GivesEachReadersTextOrUnreadable) {
  const auto bg = base::Context::Background();
  auto note = Read(bg, nullptr, "# Hi\n", {"n.md", domain::KindNote});
  ASSERT_TRUE(note);
  EXPECT_EQ(note->Text, "# Hi\n");
  // Three routes to the same error: no port for the PDF, bytes that are no EPUB, and an extension
  // without a reader.
  for (const char* path : {"x.pdf", "x.epub", "x.txt"}) {
    auto r = Read(bg, nullptr, "garbage", {path, domain::KindBook});
    ASSERT_FALSE(r) << path;
    EXPECT_TRUE(base::Is(r.error(), ErrUnreadable)) << path;
  }
}

TEST(Recognised, ComposesTextPagesPartsAndCorrections) {
  ocr::Block head{"title", "Intrp", true, 1, {{{{0, 0}, {10, 10}}, 0, 5}}};
  ocr::Block body{"text", "teh end", false, 0, {{{{0, 20}, {10, 30}}, 0, 7}}};
  std::vector<ocr::Page> pages = {{0, 100, 100, {{"text", "Cover"}}}, {1, 100, 100, {head, body}}};
  auto w = ocr::Write(pages);
  // Text: "Cover\n" "Intrp\n\nteh end\n": page 2 at 6, the heading at 6.
  Document plain = Recognised(w.File, EncodeParts(w.Parts), "", "");
  // The heading takes bytes 6 to 10 and the body line starts at 13, after the line end and the
  // blank line.
  EXPECT_EQ(plain.Text, "Cover\nIntrp\n\nteh end\n");
  EXPECT_EQ(plain.Named, (std::vector<Mark>{{6, "Intrp"}}));
  EXPECT_EQ(plain.Paged, (std::vector<Mark>{{0, "page 1 of the file"}, {6, "page 2 of the file"}}));

  // Corrections of lines 0 (the heading) and 1: the text, the later page and the part move.
  std::vector<Correction> fixes = {{0, "Introduction"}, {1, "the end"}, {9, "no such line"}};
  Document fixed = Recognised(w.File, EncodeParts(w.Parts), placed::Pack(w.Boxes), EncodeCorrections(fixes));
  EXPECT_EQ(fixed.Text, "Cover\nIntroduction\n\nthe end\n");
  EXPECT_EQ(fixed.Named, (std::vector<Mark>{{6, "Introduction"}}));
  // Page 2 starts exactly where the first change does, and growth counts only after that point, so
  // it stays at 6.
  EXPECT_EQ(fixed.Paged[1].Offset, 6);
  // The heading grows by 7, from 5 bytes to 12, which moves the second box from 13 to 20; its own
  // length stays 7.
  auto moved = Boxes(w.Boxes, fixes, 22);
  EXPECT_EQ(fixed.Text.substr(moved[1].Start, moved[1].Length), "the end");

  // Parts out of order, empty or past the text: no places at all.
  std::vector<ocr::Part> bad[] = {{{6, 5, 1}, {0, 5, 1}}, {{0, 0, 1}}, {{6, 500, 1}}};
  // In turn: a start that goes back from 6 to 0, a length of 0, and an end at 506 in a text of 21
  // bytes.
  for (const auto& parts : bad) EXPECT_TRUE(Recognised(w.File, EncodeParts(parts), "", "").Places.empty());
  // Cut records are ignored.
  EXPECT_EQ(DecodeParts(EncodeParts(w.Parts) + "xx").size(), 1u);
  // The first record takes 8 + 12 = 20 bytes. The 10 left hold the second header and only 2 of its
  // 7 text bytes, so decoding stops there.
  EXPECT_EQ(DecodeCorrections(EncodeCorrections(fixes).substr(0, 30)).size(), 1u);
}

}  // namespace
}  // namespace tarvo::core::text
