#include "core/usecase/search/search.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarvo::core::usecase::search {
namespace {

using domain::Passage;
using ::testing::ElementsAre;

Passage P(int64_t chunk, std::string source, int64_t start = 0, int64_t length = 10) {
  Passage p;
  p.Chunk = chunk;
  p.Source = std::move(source);
  p.Start = start;
  p.Length = length;
  return p;
}

std::vector<int64_t> Chunks(const std::vector<Passage>& ps) {
  std::vector<int64_t> out;
  for (const auto& p : ps) out.push_back(p.Chunk);
  return out;
}

TEST(Typing, TheBoxAsksEachWayForItsShare) {
  struct Case {
    Way way;
    int limit;
    int lexical, dense, named;
  } cases[] = {
      {Way::Unspecified, 20, 100, 20, 20},
      {Way::Unspecified, 0, 100, 20, 20},
      {Way::Words, 7, 35, 0, 0},
      {Way::Meaning, 7, 0, 7, 0},
      {Way::Names, 7, 0, 0, 7},
  };
  for (const auto& c : cases) {
    Parameters p = Typing(c.way, c.limit);
    EXPECT_EQ(std::tie(p.Lexical, p.Dense, p.Named), std::tie(c.lexical, c.dense, c.named))
        << static_cast<int>(c.way) << " " << c.limit;
    EXPECT_EQ(p.Floor, 0.5);
    EXPECT_TRUE(p.Growing);
    EXPECT_EQ(p.Each, 1);
  }
}

TEST(Fuse, ScoresByReciprocalRankAndBreaksTiesByPathThenChunk) {
  // Chunk 1, first by words and third by meaning (1/61 + 1/63), goes before chunk 2, first by
  // meaning alone (1/61).
  const std::vector<Passage> words = {P(1, "b.md"), P(3, "a.md"), P(4, "a.md")};
  const std::vector<Passage> meaning = {P(2, "c.md"), P(5, "z.md"), P(1, "b.md")};
  EXPECT_THAT(Chunks(Fuse({words, meaning})), ElementsAre(1, 2, 3, 5, 4));
  // Equal scores: by source path, then chunk id.
  EXPECT_THAT(Chunks(Fuse({{P(9, "b.md")}, {P(8, "a.md")}, {P(7, "a.md")}})), ElementsAre(7, 8, 9));
  // The passage kept for a chunk is the first one met.
  Passage first = P(6, "x.pdf", 100, 50), later = P(6, "x.pdf", 0, 10);
  EXPECT_EQ(Fuse({{first}, {later}}).front().Start, 100);
}

TEST(Collapse, OneStretchOnceSectionsFirstAndCaps) {
  // Two hits inside one large window give one passage.
  EXPECT_THAT(Chunks(Collapse({P(1, "a.pdf", 0, 100), P(2, "a.pdf", 0, 100)}, {}, 5, 20)),
              ElementsAre(1));
  // Each 1: a book with several hits gives one passage, its matched chapter's opening window.
  const std::vector<Passage> fused = {P(10, "book.pdf", 500), P(11, "book.pdf", 900),
                                      P(12, "note.md"), P(13, "book.pdf", 0)};
  const std::vector<Passage> sections = {P(13, "book.pdf", 0), P(14, "book.pdf", 2000)};
  EXPECT_THAT(Chunks(Collapse(fused, sections, 1, 20)), ElementsAre(13, 12));
  EXPECT_THAT(Chunks(Collapse(fused, sections, 3, 20)), ElementsAre(13, 10, 11, 12));
  EXPECT_THAT(Chunks(Collapse(fused, sections, 3, 2)), ElementsAre(13, 10));
  EXPECT_THAT(Chunks(Collapse(fused, {}, 1, 20)), ElementsAre(10, 12));
}

}  // namespace
}  // namespace tarvo::core::usecase::search
