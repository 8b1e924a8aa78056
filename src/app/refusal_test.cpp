/*
 * Tests the refusal page in its two halves: first the data `refuse` gathers from an error, a
 * configuration and a build, then the HTML that `page` and `EscapeHtml` make of hand-written data.
 * The fixture supplies a configuration whose index lies in a temporary folder and a build with
 * both version and revision set. Tests that need less pass an empty `BuildInfo` or `Config`
 * instead.
 */
#include "app/refusal.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/port/index_errors.hpp"

namespace tarvo::app {
namespace {

namespace fs = std::filesystem;

bool Has(const std::string& s, std::string_view part) {
  return s.find(part) != std::string::npos;
}

class RefusalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folders.
    dir_ = fs::temp_directory_path() / ("tarvo-refusal-" + std::to_string(::getpid()));
    // The index sits below `dir_`, so whatever folder `refuse` makes for it goes away with `dir_`
    // in TearDown.
    config_.IndexPath = (dir_ / "index" / "index.db").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  container::Config config_;
  BuildInfo build_{"0.1.0 (1f056ab-dirty)", "1f056ab5c1e0d5b0c6d3a8e9b7f1a2c3d4e5f6a7"};
};

TEST_F(RefusalTest, AFailureIsSaidWithTheIndexAndTheBuild) {
  refusal r = refuse(base::Error::New("vaults.json: unexpected end of input"), config_, build_);
  EXPECT_EQ(r.Says, "vaults.json: unexpected end of input");
  EXPECT_EQ(r.Do, "");
  ASSERT_EQ(r.Facts.size(), 3u);
  EXPECT_EQ(r.Facts[0].Name, "index");
  EXPECT_EQ(r.Facts[0].Value, config_.IndexPath);
  EXPECT_EQ(r.Facts[1].Name, "this build");
  EXPECT_EQ(r.Facts[1].Value, build_.Version);
  EXPECT_EQ(r.Facts[2].Name, "revision");
  EXPECT_EQ(r.Facts[2].Value, build_.Revision);
}

TEST_F(RefusalTest, AnIndexFromALaterSchemaSaysWhatToDo) {
  // Wrapped twice, as an error is after passing through two callers: the schema numbers must still
  // be found underneath.
  base::Error err = base::Wrap(base::Wrap(core::port::MakeAhead(12, 9), "open index"), "start");
  // An empty build adds no facts, which leaves the two schema numbers and the index path.
  refusal r = refuse(err, config_, BuildInfo{});
  EXPECT_EQ(r.Says, "This index was written by a later version of tarvo.");
  EXPECT_EQ(r.Do, "Update tarvo to the version that wrote it.");
  ASSERT_EQ(r.Facts.size(), 3u);
  EXPECT_EQ(r.Facts[0].Name, "schema the index holds");
  EXPECT_EQ(r.Facts[0].Value, "12");
  EXPECT_EQ(r.Facts[1].Name, "schema this build knows");
  EXPECT_EQ(r.Facts[1].Value, "9");
  EXPECT_EQ(r.Facts[2].Name, "index");
}

TEST_F(RefusalTest, FactsThatCannotBeKnownAreLeftOut) {
  // A build without version information, or one that calls itself a development build.
  for (BuildInfo b : {BuildInfo{}, BuildInfo{"(devel)", ""}}) {
    refusal r = refuse(base::Error::New("x"), config_, b);
    ASSERT_EQ(r.Facts.size(), 1u);
    EXPECT_EQ(r.Facts[0].Name, "index");
  }
  // An index path that cannot be worked out.
  const char* home = std::getenv("HOME");
  // Copied, because the pointer from getenv may no longer hold the old value once the environment
  // is changed.
  std::string saved = home ? home : "";
  const char* cache = std::getenv("XDG_CACHE_HOME");
  std::string savedCache = cache ? cache : "";
  ::unsetenv("HOME");
  ::unsetenv("XDG_CACHE_HOME");
  // With no path configured and neither variable set, there is nothing to derive an index path
  // from.
  refusal r = refuse(base::Error::New("x"), container::Config{}, BuildInfo{});
  // Put back before the check, and only if it was set, so later tests see the environment they
  // started with.
  if (home) ::setenv("HOME", saved.c_str(), 1);
  if (cache) ::setenv("XDG_CACHE_HOME", savedCache.c_str(), 1);
  EXPECT_TRUE(r.Facts.empty());
}

TEST_F(RefusalTest, ThisBuildCarriesTheProjectVersion) {
  EXPECT_TRUE(ThisBuild().Version.starts_with("0.1.0")) << ThisBuild().Version;
}

TEST(RefusalPage, ShowsEverythingEscaped) {
  refusal r{"registry \"a&b\": <script>alert('x')</script>",
            {{"index", "/tmp/<i>&.db"}, {"revision", "abc"}},
            "Update <tarvo>."};
  std::string html = page(r);
  EXPECT_TRUE(html.starts_with("<!DOCTYPE html>"));
  EXPECT_TRUE(Has(html, "<title>tarvo</title>"));
  EXPECT_TRUE(Has(html, "<h1>tarvo cannot open this vault</h1>"));
  EXPECT_TRUE(Has(html, "prefers-color-scheme: dark"));
  EXPECT_TRUE(Has(html,
                  "registry &#34;a&amp;b&#34;: &lt;script&gt;alert(&#39;x&#39;)"
                  "&lt;/script&gt;"));
  EXPECT_FALSE(Has(html, "<script"));
  EXPECT_TRUE(Has(html, "<dt>index</dt><dd>/tmp/&lt;i&gt;&amp;.db</dd>"));
  EXPECT_TRUE(Has(html, "<dt>revision</dt><dd>abc</dd>"));
  // The facts must appear in the order they were added.
  EXPECT_LT(html.find("<dt>index"), html.find("<dt>revision"));
  EXPECT_TRUE(Has(html, "<em>Update &lt;tarvo&gt;.</em>"));
}

TEST(RefusalPage, LeavesOutWhatIsEmpty) {
  std::string html = page(refusal{"it failed", {}, ""});
  EXPECT_TRUE(Has(html, ">it failed</p>"));
  EXPECT_FALSE(Has(html, "<dl>"));
  EXPECT_FALSE(Has(html, "<em>"));
}

TEST(RefusalPage, EscapeHtml) {
  EXPECT_EQ(EscapeHtml(""), "");
  EXPECT_EQ(EscapeHtml("plain ünïcödé"), "plain ünïcödé");
  // Text that is already escaped is escaped again, "&amp;" to "&amp;amp;", so that the reader sees
  // exactly the characters given.
  EXPECT_EQ(EscapeHtml("<a href=\"x\">'&amp;'</a>"),
            "&lt;a href=&#34;x&#34;&gt;&#39;&amp;amp;&#39;&lt;/a&gt;");
}

}  // namespace
}  // namespace tarvo::app
