#include "adapter/index/chunk/expression.hpp"

#include <gtest/gtest.h>

namespace tarvo::adapter::index::chunk {
namespace {

TEST(ExpressionTest, WordsBecomeQuotedPhrasesThatMustAllMatch) {
  struct Case {
    std::string typed;
    bool growing;
    std::string want;
  };
  const Case cases[] = {
      {"", false, ""},
      {" \t\n\u00a0\u3000 ", true, ""},
      {"entropy", false, R"("entropy")"},
      {"entropy", true, R"("entropy"*)"},
      {"  entropy   of\tgas ", false, R"("entropy" "of" "gas")"},
      {"heat \"gas", true, R"("heat" """gas"*)"},
      {"a\"b\"", false, R"("a""b""")"},
      // Query syntax typed by a person stays words.
      {"title:x OR NEAR(y) -z ^w", false, R"x("title:x" "OR" "NEAR(y)" "-z" "^w")x"},
      {"énergie\u00a0libre", false, "\"énergie\" \"libre\""},
      // A NUL ends a word; the query parser would read it as the end of the query.
      {std::string("a\0b\0", 4), true, R"("a" "b"*)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Expression(c.typed, c.growing), c.want) << c.typed;
  }
}

}  // namespace
}  // namespace tarvo::adapter::index::chunk
