/*
 * Checks how link targets are read from text and how addresses are turned back into it. A table
 * pairs raw targets with the address each must give, and a second test covers both text forms and
 * the way back through the parser.
 */
#include "core/domain/address.hpp"

#include <gtest/gtest.h>

namespace tarvo::core::domain {
namespace {

TEST(ParseAddress, ReadsEveryWrittenForm) {
  struct Case {
    std::string raw;
    Address want;
  } cases[] = {
      {"", {"name", ""}},
      {"   ", {"name", ""}},
      {"Some note", {"name", "Some note"}},
      {"  Some note \t", {"name", "Some note"}},
      {"[[Some note#Part|shown]]", {"name", "Some note"}},
      {" [[ Some note ]] ", {"name", "Some note"}},
      {"[[x|y#z]]", {"name", "x"}},  // the alias is cut first
      {"x#y|z", {"name", "x"}},
      {"[[x", {"name", "x"}},
      {"x]]", {"name", "x"}},
      {"[[]]", {"name", ""}},
      {"note://01ARZ3NDEKTSV4RRFFQ69G5FAV", {"note", "01ARZ3NDEKTSV4RRFFQ69G5FAV"}},
      {"[[note://01ARZ3NDEKTSV4RRFFQ69G5FAV|the plan]]", {"note", "01ARZ3NDEKTSV4RRFFQ69G5FAV"}},
      {"https://example.org/a?b=c", {"https", "example.org/a?b=c"}},
      {"https://example.org/page#top", {"https", "example.org/page"}},
      {"c++://x", {"c++", "x"}},
      {"a.b-c://x", {"a.b-c", "x"}},
      {"note:// x", {"note", " x"}},  // the value is not trimmed after the scheme
      {"a b://x", {"name", "a b://x"}},
      {"://x", {"name", "://x"}},
      {"é://x", {"name", "é://x"}},
      {"x://y://z", {"x", "y://z"}},
      {"projects/plan", {"name", "projects/plan"}},
      {"\u00a0Zürich\u3000", {"name", "Zürich"}},  // Unicode white space is trimmed
  };
  for (const auto& c : cases) {
    // Compares scheme and value together; a mismatch does not stop the loop, and the quotes in the
    // message make outer white space visible.
    EXPECT_EQ(ParseAddress(c.raw), c.want) << "raw: \"" << c.raw << "\"";
  }
}

TEST(Address, StringAndWritten) {
  EXPECT_EQ((Address{"name", "a/b"}).Written(), "a/b");
  // String() keeps the "name" scheme that Written() leaves out.
  EXPECT_EQ((Address{"name", "a/b"}).String(), "name://a/b");
  EXPECT_EQ((Address{"note", "01ARZ3NDEKTSV4RRFFQ69G5FAV"}).Written(),
            "note://01ARZ3NDEKTSV4RRFFQ69G5FAV");
  EXPECT_EQ((Address{"https", "example.org"}).Written(), "https://example.org");
  // What is written reads back as the same address.
  for (const Address& a : {Address{"name", "Plans"}, Address{"note", "01ARZ3NDEKTSV4RRFFQ69G5FAV"},
                           Address{"c++", "x"}}) {
    // "Plans" is written bare and comes back through the parser's fallback to a name, while the
    // other two come back through their scheme. This holds for values without "#", "|" or outer
    // white space, which parsing would cut.
    EXPECT_EQ(ParseAddress(a.Written()), a) << a.String();
  }
}

}  // namespace
}  // namespace tarvo::core::domain
