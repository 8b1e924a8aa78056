#include "base/utf.hpp"

#include <gtest/gtest.h>

namespace tarvo::base {
namespace {

TEST(Utf, Utf16CountsAtTheEdges) {
  // "a", "é" (2 bytes), "€" (3 bytes), "😀" (4 bytes, a surrogate pair)
  std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
  EXPECT_EQ(Utf16Length(s), 6u);
  struct Case {
    std::size_t bytes, units;
  } cases[] = {{0, 0}, {1, 1}, {3, 2}, {6, 3}, {10, 5}, {11, 6}};
  for (auto c : cases) {
    EXPECT_EQ(BytesToUtf16(s, c.bytes), c.units) << c.bytes;
    EXPECT_EQ(Utf16ToBytes(s, c.units), c.bytes) << c.units;
  }
  EXPECT_EQ(Utf16ToBytes(s, 4), 6u);  // inside the pair: the start of the character
  EXPECT_EQ(Utf16ToBytes(s, 99), s.size());
  EXPECT_EQ(BytesToUtf16(s, 2), 1u);  // inside "é": not counted
}

TEST(Utf, InvalidBytesCountAsOneReplacementEach) {
  std::string bad = "a\xFF\xC3";  // a stray byte and a cut two-byte character
  EXPECT_FALSE(ValidUtf8(bad));
  EXPECT_EQ(Utf16Length(bad), 3u);
  EXPECT_EQ(ToValidUtf8(bad), "a\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_FALSE(ValidUtf8("\xED\xA0\x80"));  // an encoded surrogate
  EXPECT_FALSE(ValidUtf8("\xC0\xAF"));      // an overlong "/"
  EXPECT_TRUE(ValidUtf8("plain \xE2\x82\xAC"));
}

TEST(Utf, PrefixNeverSplitsACharacter) {
  std::string s = "\xC3\xA9\xC3\xA9";  // "éé"
  EXPECT_EQ(Utf8Prefix(s, 3), "\xC3\xA9");
  EXPECT_EQ(Utf8Prefix(s, 4), s);
  EXPECT_EQ(Utf8Prefix(s, 1), "");
}

TEST(Utf, FoldingAndNormalisation) {
  EXPECT_TRUE(EqualFold("Notes", "notes"));
  EXPECT_TRUE(EqualFold("STRASSE", "stra\xC3\x9F" "e"));  // ß folds to ss
  EXPECT_FALSE(EqualFold("note", "notes"));
  EXPECT_EQ(Nfc("e\xCC\x81"), "\xC3\xA9");
  EXPECT_EQ(Nfd("\xC3\xA9"), "e\xCC\x81");
}

TEST(Utf, TrimSpaceKnowsUnicodeSpaces) {
  EXPECT_EQ(TrimSpace("  \t a b \n"), "a b");
  EXPECT_EQ(TrimSpace("\xC2\xA0x\xE3\x80\x80"), "x");  // no-break space, ideographic space
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_EQ(TrimSpace("\xC3\xA9"), "\xC3\xA9");
}

}  // namespace
}  // namespace tarvo::base
