/*
 * Checks Quote against a table of texts and their expected forms.
 */
#include "base/quote.hpp"

#include <gtest/gtest.h>

namespace tarvo::base {
namespace {

TEST(Quote, EscapesWhatCannotBeSeen) {
  // The text with a NUL is built with its length, 7, because a bare literal would end at the zero
  // byte. In the bad bytes case, \xc3 opens a character that never comes.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"notes", R"("notes")"},
      {"Zürich 東京 😀", "\"Zürich 東京 😀\""},
      {R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
      {"a\nb\tc\r", R"("a\nb\tc\r")"},
      {std::string("nul\0end", 7), R"("nul\x00end")"},
      {"\x1b[31m\x7f", R"("\x1b[31m\x7f")"},
      {"bad\xff\xc3", R"("bad\xff\xc3")"},
      {"a\u00a0b\u200bc\u202ed\u0085", R"("a\u00a0b\u200bc\u202ed\u0085")"},
      {"tag\U000E0041", R"("tag\U000e0041")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want);
}

}  // namespace
}  // namespace tarvo::base
