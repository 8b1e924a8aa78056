#include "app/display.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>

namespace tarvo::app {
namespace {

namespace fs = std::filesystem;

// A temporary folder, and the variables these functions read, saved and restored around each
// test.
class DisplayTest : public ::testing::Test {
 protected:
  static constexpr const char* kVariables[] = {"GDK_DPI_SCALE", "GSETTINGS_SCHEMA_DIR",
                                               "XDG_DATA_DIRS"};
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tarvo-display-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const char* name : kVariables)
      if (const char* v = std::getenv(name)) saved_[name] = v;
    // No system-wide schemas unless a test says so.
    fs::create_directories(dir_ / "data");
    ::setenv("XDG_DATA_DIRS", (dir_ / "data").c_str(), 1);
    ::unsetenv("GSETTINGS_SCHEMA_DIR");
    ::unsetenv("GDK_DPI_SCALE");
  }
  void TearDown() override {
    for (const char* name : kVariables) ::unsetenv(name);
    for (auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    fs::remove_all(dir_);
  }
  // Puts compiled schemas into `folder` (below the test's folder) and returns its path.
  std::string Schemas(const fs::path& folder) {
    fs::create_directories(dir_ / folder);
    std::ofstream(dir_ / folder / "gschemas.compiled") << "GVariant";
    return (dir_ / folder).string();
  }
  // A memory map in which the toolkit is loaded from `library`.
  std::string Maps(const fs::path& library) {
    fs::path maps = dir_ / "maps";
    std::ofstream(maps) << "55d0c0a00000-55d0c0a21000 r--p 00000000 08:01 131 /usr/bin/tarvo\n"
                           "7f3a10000000-7f3a10021000 rw-p 00000000 00:00 0 \n"
                           "7f3a12000000-7f3a12100000 r--p 00000000 08:01 77 "
                        << library.string()
                        << "\n7f3a13000000-7f3a13010000 r-xp 00000000 08:01 78 "
                           "/usr/lib/libc.so.6\n7ffd5c000000-7ffd5c021000 rw-p 00000000 00:00 0 "
                           "[stack]\n";
    return maps.string();
  }
  static std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "<unset>";
  }

  fs::path dir_;
  std::map<std::string, std::string> saved_;
};

TEST_F(DisplayTest, ZoomAskedThenConfiguredThenTheDisplayScaleThenOne) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double asked, configured;
    std::optional<std::string> scale;
    double want;
  };
  const Case cases[] = {
      {0, 0, std::nullopt, 1}, {0, 0, "1.25", 1.25},   {0, 0, "abc", 1},   {0, 0, "-2", 1},
      {0, 0, "0", 1},          {0, 0, "", 1},          {0, 0, "1.5x", 1},  {2, 1.5, "1.25", 2},
      {0, 1.5, "1.25", 1.5},   {-1, -1, "1.25", 1.25}, {inf, 0, "inf", 1}, {NAN, NAN, "nan", 1},
  };
  for (const auto& c : cases) {
    if (c.scale)
      ::setenv("GDK_DPI_SCALE", c.scale->c_str(), 1);
    else
      ::unsetenv("GDK_DPI_SCALE");
    EXPECT_EQ(drawnAt(c.asked, c.configured), c.want)
        << c.asked << " " << c.configured << " " << c.scale.value_or("<unset>");
  }
}

TEST_F(DisplayTest, SchemasAlreadyFoundChangeNothing) {
  std::string dir = Schemas("mine");
  std::string value = (dir_ / "empty").string() + ":" + dir;
  ::setenv("GSETTINGS_SCHEMA_DIR", value.c_str(), 1);
  Schemas("x/share/glib-2.0/schemas");
  findSchemas(Maps(dir_ / "x/lib/libgtk-4.so.1"));
  EXPECT_EQ(Env("GSETTINGS_SCHEMA_DIR"), value);

  // Found under the data folders instead.
  ::unsetenv("GSETTINGS_SCHEMA_DIR");
  std::string data = (dir_ / "nothing").string() + "::" + (dir_ / "data").string();
  ::setenv("XDG_DATA_DIRS", data.c_str(), 1);
  Schemas("data/glib-2.0/schemas");
  EXPECT_TRUE(settled());
  findSchemas(Maps(dir_ / "x/lib/libgtk-4.so.1"));
  EXPECT_EQ(Env("GSETTINGS_SCHEMA_DIR"), "<unset>");
}

TEST_F(DisplayTest, SchemasOfTheToolkitsOwnPrefixAreUsedWhenNoneAreFound) {
  std::string want = Schemas("x/share/glib-2.0/schemas");
  ::setenv("GSETTINGS_SCHEMA_DIR", "", 1);
  std::string maps = Maps(dir_ / "x/lib/libgtk-4.so.1");
  EXPECT_FALSE(settled());
  EXPECT_EQ(toolkit(maps), (dir_ / "x").string());
  findSchemas(maps);
  EXPECT_EQ(Env("GSETTINGS_SCHEMA_DIR"), want);
  EXPECT_TRUE(settled());

  // A previous value that held no schemas is kept behind the new one.
  ::setenv("GSETTINGS_SCHEMA_DIR", "/elsewhere", 1);
  findSchemas(maps);
  EXPECT_EQ(Env("GSETTINGS_SCHEMA_DIR"), want + ":/elsewhere");
}

TEST_F(DisplayTest, SchemasOfAStoreLayoutAreTakenInSortedOrder) {
  fs::path prefix = dir_ / "store";
  fs::create_directories(prefix / "share/gsettings-schemas/a-gtk/glib-2.0/schemas");  // empty
  std::string b = Schemas("store/share/gsettings-schemas/b-gtk/glib-2.0/schemas");
  Schemas("store/share/gsettings-schemas/c-gtk/glib-2.0/schemas");
  EXPECT_EQ(schemasOf(prefix.string()), b);

  // The prefix's own schemas come first.
  std::string own = Schemas("store/share/glib-2.0/schemas");
  EXPECT_EQ(schemasOf(prefix.string()), own);

  // A folder named like the file is not compiled schemas; a prefix with nothing gives nothing.
  fs::create_directories(dir_ / "odd/share/glib-2.0/schemas/gschemas.compiled");
  EXPECT_FALSE(compiled((dir_ / "odd/share/glib-2.0/schemas").string()));
  EXPECT_EQ(schemasOf((dir_ / "odd").string()), "");
  EXPECT_EQ(schemasOf((dir_ / "missing").string()), "");
}

TEST_F(DisplayTest, NoToolkitFoundChangesNothing) {
  Schemas("x/share/glib-2.0/schemas");
  // Not loaded, unreadable map, or a name that only looks alike in a folder name.
  for (std::string maps : {Maps("/usr/lib/libgtk-3.so.0"), (dir_ / "no-such-maps").string(),
                           Maps(dir_ / "libgtk-4.so.1/x/libfoo.so")}) {
    EXPECT_EQ(toolkit(maps), "") << maps;
    findSchemas(maps);
    EXPECT_EQ(Env("GSETTINGS_SCHEMA_DIR"), "<unset>");
  }
  // Loaded, but its prefix holds no schemas.
  findSchemas(Maps(dir_ / "y/lib/libgtk-4.so.1"));
  EXPECT_EQ(Env("GSETTINGS_SCHEMA_DIR"), "<unset>");
}

}  // namespace
}  // namespace tarvo::app
