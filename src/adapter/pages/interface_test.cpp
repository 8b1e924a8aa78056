#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "adapter/pages/embedded.hpp"
#include "adapter/pages/entity_tag.hpp"
#include "adapter/pages/pages.hpp"
#include "base/files.hpp"
#include "base/http/recorder.hpp"

namespace tarvo::adapter::pages {
namespace {

namespace fs = std::filesystem;

// The interface this build embedded: when there is one, its start page loads one script and one
// style sheet from /built/ and the server hands out both; when there is none, start-up gets the
// error that says how to build one.
TEST(InterfaceTest, TheEmbeddedInterfaceOrWhyThereIsNone) {
  auto tree = interfaceIn();
  if (!tree) {
    EXPECT_EQ(tree.error().Message(),
              "no interface in this binary \xe2\x80\x94 run: make interface");
    EXPECT_TRUE(base::Is(tree.error(), ErrNoInterface));
    GTEST_SKIP() << "this build embedded no interface";
  }
  std::string index(*tree->Read("index.html"));
  EXPECT_NE(index.find("id=\"app\""), std::string::npos) << index;
  EXPECT_GT(tree->Modified().time_since_epoch().count(), 0);

  std::string script, style;
  EXPECT_TRUE(RE2::PartialMatch(index, R"re(<script[^>]* src="(/built/[^"]+\.js)")re", &script))
      << index;
  EXPECT_TRUE(RE2::PartialMatch(index, R"re(<link[^>]* href="(/built/[^"]+\.css)")re", &style))
      << index;
  // Nothing is fetched from anywhere but the page's own origin.
  EXPECT_FALSE(RE2::PartialMatch(index, R"re((src|href)="(https?:)?//)re")) << index;

  auto handler = Pages(*tree);
  for (auto [path, type] : {std::pair{script, "text/javascript; charset=utf-8"},
                            std::pair{style, "text/css; charset=utf-8"},
                            std::pair{std::string("/"), "text/html; charset=utf-8"}}) {
    SCOPED_TRACE(path);
    base::http::Recorder w;
    handler({.method = "GET", .path = path}, w);
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.Header("Content-Type"), type);
    EXPECT_FALSE(w.body.empty());
  }
  // Each file's tag, worked out when the build embedded it, is the one its bytes give now.
  for (std::size_t i = 0; i < embedded::kFileCount; ++i)
    EXPECT_EQ(embedded::kTags[i], EntityTag(embedded::kFiles[i].second))
        << embedded::kFiles[i].first;
}

class EmbedToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("pages-embed-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "in");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Put(const std::string& path, const std::string& bytes) {
    fs::create_directories((dir_ / "in" / path).parent_path());
    ASSERT_TRUE(base::ReplaceFile(dir_ / "in" / path, bytes));
  }
  // Runs the tool and returns the source it wrote.
  std::string Embed() {
    fs::path out = dir_ / "out.cpp";
    std::string cmd = std::string("'") + TARVO_EMBED_TREE + "' '" + (dir_ / "in").string() + "' '" +
                      out.string() + "'";
    int rc = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << cmd;
    return std::string(*base::ReadFile(out));
  }
  // The bytes the source holds for its `n`th file (numbers between "fN[] = {" and "}").
  static std::string Bytes(const std::string& src, int n) {
    std::string head = "f" + std::to_string(n) + "[] = {";
    auto at = src.find(head);
    EXPECT_NE(at, std::string::npos);
    std::string out;
    std::size_t i = at + head.size();
    while (src[i] != '}') {
      if (src[i] == '\n' || src[i] == ',') {
        ++i;
        continue;
      }
      std::size_t used = 0;
      out += static_cast<char>(std::stoi(src.substr(i), &used));
      i += used;
    }
    out.pop_back();  // the terminating zero the tool adds
    return out;
  }

  fs::path dir_;
};

TEST_F(EmbedToolTest, HoldsEveryByteAndEscapesPaths) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  Put("index.html", "<p>hi</p>");
  Put("built/all.bin", all);
  Put("built/na\"me\\\xc3\xa9.txt", "");
  std::string src = Embed();
  // Files are sorted by path: built/all.bin, built/na"me\é.txt, index.html.
  EXPECT_EQ(Bytes(src, 0), all);
  EXPECT_EQ(Bytes(src, 1), "");
  EXPECT_EQ(Bytes(src, 2), "<p>hi</p>");
  EXPECT_NE(src.find(R"({"built/na\"me\\\303\251.txt", )"), std::string::npos) << src;
  EXPECT_NE(src.find("kFileCount = 3;"), std::string::npos);
}

TEST_F(EmbedToolTest, WithoutAnIndexPageTheTreeIsEmpty) {
  Put("built/app.js", "x");
  EXPECT_NE(Embed().find("kFileCount = 0;"), std::string::npos);
  fs::remove_all(dir_ / "in");
  EXPECT_NE(Embed().find("kFileCount = 0;"), std::string::npos);
}

}  // namespace
}  // namespace tarvo::adapter::pages
