/*
 * Pins the lexical path rules with tables of inputs and expected results; nothing here touches the
 * disk.
 */
#include "base/vault_path.hpp"

#include <gtest/gtest.h>

namespace tarvo::base {
namespace {

TEST(VaultPath, Clean) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "."},           {"a/b", "a/b"},        {"a//b/", "a/b"},   {"./a/./b", "a/b"},
      {"a/../b", "b"},     {"a/..", "."},         {"../a", "../a"},   {"a/../../b", "../b"},
      {"/../a", "/a"},     {"/", "/"},            {"a/b/../../..", ".."},
  };
  for (auto c : cases) EXPECT_EQ(CleanPath(c.in), c.out) << c.in;
}

TEST(VaultPath, LocalPathsStayInside) {
  for (const char* ok : {"a.md", "x/y/z.md", "a/../b.md", "a/./b", ".hidden/x"})
    EXPECT_TRUE(IsLocalPath(ok)) << ok;
  // "a/.." cleans to ".", which is the folder itself and not something inside it.
  for (const char* bad : {"", ".", "..", "../x", "a/../../x", "/etc/passwd", "a/.."})
    EXPECT_FALSE(IsLocalPath(bad)) << bad;
  // The length of 3 keeps the NUL in the string; without it the text would end at "a" and pass.
  EXPECT_FALSE(IsLocalPath(std::string("a\0b", 3)));
}

TEST(VaultPath, Parts) {
  EXPECT_EQ(JoinPath("a/b", "../c.md"), "a/c.md");
  EXPECT_EQ(DirOf("a/b/c.md"), "a/b");
  EXPECT_EQ(DirOf("c.md"), ".");
  EXPECT_EQ(BaseOf("a/b/c.md"), "c.md");
  EXPECT_EQ(ExtOf("a/b.c.md"), ".md");
  EXPECT_EQ(ExtOf("a.d/b"), "");
}

}  // namespace
}  // namespace tarvo::base
