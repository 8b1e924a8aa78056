/*
 * Checks that errors are recognised by identity and by typed detail rather than by text, however
 * deeply they are wrapped. Two file-level sentinels serve as targets, and the tests build chains
 * and joins around them. Message texts are compared as well, to fix the order in which wrapping
 * puts the parts together.
 */
#include "base/error.hpp"

#include <cerrno>

#include <gtest/gtest.h>

namespace tarvo::base {
namespace {

const Error ErrA = Error::New("vault not in the index");
const Error ErrB = Error::New("this vault is closing");

struct VersionDetail : ErrorDetail {
  int held = 0;
};

TEST(Error, IdentitySurvivesWrappingAtAnyDepth) {
  // Each Wrap puts its text in front, so the outermost step, "refresh", comes first in the
  // message.
  Error e = Wrap(Wrap(ErrA, "save_source notes/a.md"), "refresh");
  EXPECT_EQ(e.Message(), "refresh: save_source notes/a.md: vault not in the index");
  EXPECT_TRUE(Is(e, ErrA));
  EXPECT_FALSE(Is(e, ErrB));
}

TEST(Error, SameTextIsNotSameError) {
  Error lookalike = Error::New("vault not in the index");
  EXPECT_FALSE(Is(lookalike, ErrA));
  EXPECT_FALSE(Is(ErrA, lookalike));
}

TEST(Error, JoinTestsAsBoth) {
  Error j = Join(ErrA, Wrap(ErrB, "close"));
  EXPECT_EQ(j.Message(), "vault not in the index: close: this vault is closing");
  EXPECT_TRUE(Is(j, ErrA));
  EXPECT_TRUE(Is(j, ErrB));
  EXPECT_TRUE(Is(Wrap(j, "open"), ErrB));
}

TEST(Error, DetailFoundThroughWrapping) {
  auto d = std::make_shared<VersionDetail>();
  d->held = 7;
  // The detail sits two levels down and in the second cause, so the search must pass ErrB, which
  // has none, before it finds 7.
  Error e = Wrap(Join(ErrB, Error::WithDetail("ahead", d)), "open index");
  auto got = As<VersionDetail>(e);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->held, 7);
  EXPECT_EQ(As<VersionDetail>(ErrA), nullptr);
}

TEST(Error, SystemErrorsSpeakLowerCaseAndKnowMissingFiles) {
  Error e = SystemError("open /x", ENOENT);
  EXPECT_EQ(e.Message(), "open /x: no such file or directory");
  // ErrNotExist is a cause of the system error, and the errno sits in a sibling cause; both must
  // survive another Wrap.
  EXPECT_TRUE(Is(Wrap(e, "load"), ErrNotExist));
  EXPECT_EQ(SystemCode(Wrap(e, "load")), ENOENT);
  EXPECT_FALSE(Is(SystemError("open /x", EACCES), ErrNotExist));
}

TEST(Error, ResultCarriesValueOrError) {
  auto half = [](int x) -> Result<int> {
    // An odd number takes the error path: 3 % 2 is 1, giving "3 is odd", while 4 gives the value
    // 2.
    if (x % 2) return Failf("{} is odd", x);
    return x / 2;
  };
  EXPECT_EQ(half(4).value(), 2);
  ASSERT_FALSE(half(3));
  EXPECT_EQ(half(3).error().Message(), "3 is odd");
  EXPECT_EQ(fmt::format("{}", half(5).error()), "5 is odd");
}

}  // namespace
}  // namespace tarvo::base
