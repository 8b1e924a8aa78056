#include "adapter/filesystem/gitignore.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <set>
#include <string>
#include <vector>

#include "adapter/filesystem/test_folder.hpp"

namespace tarvo::adapter::filesystem {
namespace {

using testing::TempFolder;

// A set of patterns and the paths to judge with them; a path ending in "/" is a folder.
struct Case {
  std::string name;
  std::vector<std::string> patterns;
  std::vector<std::string> paths;
};

// The paths git itself leaves out of a work tree whose .gitignore holds `patterns`: builds the
// tree in a fresh repository and asks `git check-ignore`.
std::set<std::string> GitIgnores(const Case& c) {
  TempFolder repo;
  std::string gitignore;
  for (const auto& p : c.patterns) gitignore += p + "\n";
  testing::Put(repo / ".gitignore", gitignore);
  std::string list;
  for (std::string p : c.paths) {
    bool dir = p.ends_with("/");
    if (dir) p.pop_back();
    if (dir) {
      testing::MakeDir(repo / p);
    } else {
      testing::Put(repo / p, "x");
    }
    list += p;
    list += '\0';
  }
  testing::Put(repo / "..list", list);
  // A private HOME and no system configuration, so that no excludes file of this machine
  // takes part.
  std::string cmd = fmt::format(
      "cd '{0}' && env -i PATH=/usr/bin:/bin HOME='{0}' XDG_CONFIG_HOME='{0}' "
      "GIT_CONFIG_NOSYSTEM=1 sh -c 'git init -q . && git check-ignore --no-index -z --stdin "
      "< ..list > ..out'",
      repo.Path());
  int status = std::system(cmd.c_str());
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  EXPECT_TRUE(code == 0 || code == 1) << "git check-ignore failed with " << code;
  std::set<std::string> out;
  std::string got = testing::Get(repo / "..out");
  for (std::size_t i = 0; i < got.size();) {
    std::size_t end = got.find('\0', i);
    if (end == std::string::npos) end = got.size();
    out.insert(got.substr(i, end - i));
    i = end + 1;
  }
  return out;
}

TEST(GitignoreTest, AgreesWithGit) {
  const std::vector<Case> cases = {
      {"names at any depth",
       {"*.log", "build", "?x.md", "a*b.md"},
       {"x.log", "d/x.log", "d/e/x.log", "build/", "build/a.md", "d/build", "e/build/", "ax.md",
        "abx.md", "d/ax.md", "ab.md", "axxb.md", "a/b.md", "alog"}},
      {"anchored patterns",
       {"/top.md", "docs/*.md", "a/b/", "/x/y.md"},
       {"top.md", "d/top.md", "docs/x.md", "docs/sub/x.md", "d/docs/x.md", "a/b/", "a/b/c.md",
        "x/a/b/", "x/y.md", "z/x/y.md"}},
      {"folders only",
       {"tmp/", "cache", "deep/er/"},
       {"tmp/", "f/tmp", "g/tmp/", "g/tmp/n.md", "cache", "k/cache/", "k/cache/n.md", "deep/er/",
        "deep/er/n.md", "deep/er2/", "z/deep/er/"}},
      {"double stars",
       {"**/logs", "a/**/b.md", "c/**", "**/d/*.md", "x**y.md", "m/n**/o.md", "p**/q.md",
        "r/**s.md"},
       {"logs/",      "q/logs/", "q/logs/z.md", "a/b.md",     "a/x/b.md",     "a/x/y/b.md",
        "ab.md",      "c/",      "c/z.md",      "c/y/z.md",   "d/k.md",       "e/d/k.md",
        "e/d/f/k.md", "xay.md",  "q/xy.md",     "m/nab/o.md", "m/nab/c/o.md", "pz/q.md",
        "pz/w/q.md",  "r/s.md",  "r/ts.md",     "r/t/s.md"}},
      {"character classes",
       {"[abc].md", "[!a-c]x.md", "[[:digit:]]*.md", "[]]z.md", "[a-]w.md", "[^q]v.md", "f[",
        "[[:foo:]]u.md", "[[:upper:][:punct:]]t.md", "[a\\]]s.md"},
       {"a.md",  "d.md",  "ab.md", "dx.md", "ax.md", "1n.md", "n.md", "]z.md",
        "-w.md", "aw.md", "bw.md", "qv.md", "rv.md", "f[",    "fa",   "[u.md",
        "Kt.md", "_t.md", "kt.md", "]s.md", "as.md", "\\s.md"}},
      {"negation",
       {"*.md", "!keep.md", "dir/", "!dir/inner.md", "sub/*", "!sub/kept.md", "!/again.md"},
       {"a.md", "keep.md", "d/keep.md", "dir/", "dir/inner.md", "sub/x.md", "sub/kept.md",
        "again.md", "z/again.md", "other.txt"}},
      {"escapes, spaces and comments",
       {"#comment.md", "\\#hash.md", "\\!bang.md", "trail.md   ", "space\\ .md", "star\\*.md",
        "q\\?.md", "", "   "},
       {"#comment.md", "#hash.md", "!bang.md", "trail.md", "trail.md ", "space .md", "star*.md",
        "starx.md", "q?.md", "qx.md"}},
      {"the vault's own rules",
       {".*", "drafts/", "!.keep.md"},
       {".hidden/", ".hidden/a.md", "a/.b.md", ".keep.md", "drafts/", "drafts/x.md",
        "x/drafts/y.md", "draftsy.md", "drafts.md", "a/b.md"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Gitignore g = Gitignore::Compile(c.patterns);
    std::set<std::string> git = GitIgnores(c);
    for (std::string p : c.paths) {
      bool dir = p.ends_with("/");
      if (dir) p.pop_back();
      EXPECT_EQ(g.Ignored(p, dir), git.contains(p)) << "path " << p;
    }
  }
}

// Git itself takes minutes over the second pattern here; every star must stay cheap, since
// the patterns come from a file anyone can edit.
TEST(GitignoreTest, ManyStarsStayCheap) {
  Gitignore g = Gitignore::Compile({"*a*a*a*a*a*a*a*a*a*b.md", "**/*a*a*a*a*a*a*a*a*c/**"});
  const std::string as(200, 'a');
  EXPECT_FALSE(g.Ignored(as + ".md", false));
  EXPECT_TRUE(g.Ignored(as + "b.md", false));
  EXPECT_FALSE(g.Ignored("x/" + as + "/y/" + as + ".md", false));
  EXPECT_TRUE(g.Ignored("x/" + as + "c/y.md", false));
}

// Match judges one path alone; Ignored also takes the folders above into account, so a negated
// pattern cannot bring back a file whose folder is left out.
TEST(GitignoreTest, FoldersAboveDecideFirst) {
  Gitignore g = Gitignore::Compile({"drafts/", "!drafts/keep.md"});
  EXPECT_FALSE(g.Match("drafts/keep.md", false));
  EXPECT_TRUE(g.Ignored("drafts/keep.md", false));
  EXPECT_TRUE(g.Match("drafts", true));
  EXPECT_FALSE(g.Match("drafts", false));
  EXPECT_FALSE(Gitignore::Compile({}).Ignored("anything/at/all.md", false));
}

}  // namespace
}  // namespace tarvo::adapter::filesystem
