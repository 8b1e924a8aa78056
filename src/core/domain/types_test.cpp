/*
 * Checks the small rules that links and files are judged by: which roles are accepted, how seats
 * rank, when a file counts as unchanged and which vault a link leads to.
 */
#include "core/domain/types.hpp"

#include <gtest/gtest.h>

namespace tarvo::core::domain {
namespace {

TEST(Rules, KnownRoleAcceptsExactlyTheFiveRoles) {
  for (const char* r : {"parent", "child", "jump", "ref", "attachment"})
    EXPECT_TRUE(KnownRole(LinkRole{r})) << r;
  // Matching is exact: the empty role, a capital, a plural and a leading space are each refused.
  for (const char* r : {"", "Parent", "sibling", "refs", " ref"})
    EXPECT_FALSE(KnownRole(LinkRole{r})) << r;
}

TEST(Rules, SeatRankOrdersStrongerRelationsFirst) {
  EXPECT_LT(SeatRank(SeatParent), SeatRank(SeatChild));
  EXPECT_LT(SeatRank(SeatChild), SeatRank(SeatJump));
  EXPECT_LT(SeatRank(SeatJump), SeatRank(SeatSibling));
  EXPECT_EQ(SeatRank(SeatParent), 0);
  EXPECT_EQ(SeatRank(SeatSibling), 3);
  // An unknown or empty seat gets 4, one past the sibling's 3, so it sorts last.
  EXPECT_EQ(SeatRank(Seat{"cousin"}), 4);
  EXPECT_EQ(SeatRank(Seat{""}), 4);
}

TEST(Rules, FingerprintAndCrossVaultLinks) {
  FileRef a{"a.md", KindNote, 10, 99}, b{"b/c.md", KindBook, 10, 99};
  EXPECT_TRUE(a.Unchanged(b));  // paths and kinds are not compared
  b.MTime = 100;
  EXPECT_FALSE(a.Unchanged(b));

  // An empty ToVault stands for the asking vault; the flag turns true only when another vault is
  // named.
  ResolvedLink local{.ToVault = ""};
  EXPECT_EQ(local.InVault("V1"), std::make_pair(std::string("V1"), false));
  ResolvedLink same{.ToVault = "V1"};
  EXPECT_EQ(same.InVault("V1"), std::make_pair(std::string("V1"), false));
  AmbiguousLink other{.Resolved = {.ToVault = "V2"}};
  EXPECT_EQ(other.InVault("V1"), std::make_pair(std::string("V2"), true));
}

}  // namespace
}  // namespace tarvo::core::domain
