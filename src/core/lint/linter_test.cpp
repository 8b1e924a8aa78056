#include "core/lint/linter.hpp"

#include <gtest/gtest.h>

namespace tarvo::core::lint {
namespace {

using domain::VaultProblem;

// Answers fixed lists, or fails the question named in `failing`.
struct Answers : port::ProblemQueries {
  std::vector<domain::AmbiguousLink> ambiguous;
  std::vector<domain::ResolvedLink> dangling;
  std::vector<VaultProblem> noted, unreadable;
  // Has to equal one of the names the four overrides pass to Give: "ambiguous", "dangling",
  // "noted" or "unreadable". These name the questions, not the checks.
  std::string failing;

  template <typename T>
  base::Result<T> Give(const char* name, const T& v) {
    if (failing == name) return base::Fail("database is locked");
    return v;
  }
  base::Result<std::vector<domain::AmbiguousLink>> Ambiguous(const base::Context&,
                                                             std::string_view) override {
    return Give("ambiguous", ambiguous);
  }
  base::Result<std::vector<domain::ResolvedLink>> Dangling(const base::Context&,
                                                           std::string_view) override {
    return Give("dangling", dangling);
  }
  base::Result<std::vector<VaultProblem>> Noted(const base::Context&, std::string_view) override {
    return Give("noted", noted);
  }
  base::Result<std::vector<VaultProblem>> Unreadable(const base::Context&,
                                                     std::string_view) override {
    return Give("unreadable", unreadable);
  }
};

// `to` can be left out for dangling links, which reach no note.
domain::ResolvedLink Link(std::string from, std::string value, std::string to = "") {
  domain::ResolvedLink r;
  r.From = std::move(from);
  r.Link.Target = {"name", std::move(value)};
  r.Link.Role = domain::RoleRef;
  r.To = std::move(to);
  return r;
}

class LinterTest : public ::testing::Test {
 protected:
  // Check is left unset in the problems because the linter has to fill it in. The two noted
  // details are deliberately not in alphabetical order, so sorting by detail would show up in the
  // first test.
  void SetUp() override {
    q.noted = {{.Path = "b.md", .Detail = "links: entry is not a mapping"},
               {.Path = "b.md", .Detail = "id x is not a ULID"}};
    q.unreadable = {{.Path = "b.md", .Detail = "mapping values are not allowed"}};
    q.ambiguous = {{Link("b.md", "entropy", "a/Entropy.md"), {"a/Entropy.md", "c/Entropy.md"}}};
    q.dangling = {Link("a.md", "Nowhere"), Link("b.md", "Missing")};
  }
  // Shortens each problem to "path check", which makes order and selection comparable in one line.
  std::vector<std::string> Checks(const std::vector<VaultProblem>& ps) {
    std::vector<std::string> out;
    for (const auto& p : ps) out.push_back(p.Path + " " + p.Check.str());
    return out;
  }
  Answers q;
  domain::Vault vault{"01J00000000000000000000000", "notes", "/v"};
};

TEST_F(LinterTest, LoudChecksByDefaultSortedByPathThenCheck) {
  auto l = Standard(&q);
  // The dangling answers are filled in as well, so their absence below shows that the quiet check
  // did not run.
  auto got = l.Run(base::Context::Background(), vault, {});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(Checks(*got), (std::vector<std::string>{"b.md ambiguous", "b.md frontmatter",
                                                    "b.md parse", "b.md parse"}));
  // Within one note and check the index's order stands.
  EXPECT_EQ((*got)[2].Detail, "links: entry is not a mapping");
  EXPECT_EQ((*got)[1].Detail,
            "the frontmatter is not YAML, so nothing may be written here: mapping values are not "
            "allowed");
  EXPECT_EQ((*got)[0].Detail,
            "entropy answers for 2 notes, so this link reaches a/Entropy.md and would reach "
            "another if either moved: a/Entropy.md, c/Entropy.md");
  EXPECT_EQ((*got)[0].Candidates.size(), 2u);
  // Names keeps the order of registration, unlike the sorted problems above.
  EXPECT_EQ(l.Names(), (std::vector<std::string>{"parse", "frontmatter", "ambiguous", "dangling"}));
  EXPECT_EQ(l.Loud(), (std::vector<std::string>{"parse", "frontmatter", "ambiguous"}));
}

TEST_F(LinterTest, NamedChecksRunAloneEvenWhenQuiet) {
  auto got = Standard(&q).Run(base::Context::Background(), vault, {"dangling"});
  ASSERT_TRUE(got);
  EXPECT_EQ(Checks(*got), (std::vector<std::string>{"a.md dangling", "b.md dangling"}));
  EXPECT_EQ((*got)[0].Detail,
            "nothing in this vault answers to Nowhere; writing the note it names is what mends it");
  EXPECT_EQ((*got)[0].Target.Value, "Nowhere");
}

TEST_F(LinterTest, RefusalsAndFailures) {
  auto l = Standard(&q);
  // "parse" is a known check, yet the unknown name beside it refuses the whole run.
  auto unknown = l.Run(base::Context::Background(), vault, {"parse", "spelling"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(),
            "there is no \"spelling\" check; there is parse, frontmatter, ambiguous, dangling");
  // The failing question is "unreadable", but the message below starts with "frontmatter", the
  // check that asked it. The parse check has succeeded by then, and its problems are not returned.
  q.failing = "unreadable";
  auto failed = l.Run(base::Context::Background(), vault, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "frontmatter: database is locked");
}

// Finding nothing is a success holding an empty list, not an error.
TEST_F(LinterTest, CleanVaultIsAnEmptyList) {
  Answers empty;
  auto got = Standard(&empty).Run(base::Context::Background(), vault, {"dangling", "parse"});
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->empty());
}

}  // namespace
}  // namespace tarvo::core::lint
