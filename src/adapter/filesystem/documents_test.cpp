/*
 * Checks Documents() by steering its inputs: HOME, XDG_CONFIG_HOME and XDG_DOCUMENTS_DIR are set
 * through Env objects, and user-dirs.dirs is written into a temporary folder. One test runs a
 * table of cases against a single configuration folder; the other leaves XDG_CONFIG_HOME unset to
 * reach the default place. Env changes the whole process, so no other thread may use the
 * environment meanwhile.
 */
#include "adapter/filesystem/documents.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "adapter/filesystem/test_folder.hpp"

namespace tarvo::adapter::filesystem {
namespace {

using testing::Put;
using testing::TempFolder;

// Sets an environment variable for the life of the object, then puts the old value back.
class Env {
 public:
  Env(const char* name, const char* value) : name_(name) {
    // The text is copied because the setenv below may invalidate what getenv returned. old_ stays
    // empty for a variable that was unset, which tells the destructor to unset it again.
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~Env() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Kept as a pointer, so the name must outlive the object; the tests pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DocumentsTest, FollowsTheUserDirectories) {
  TempFolder tmp;
  const std::string home = tmp / "home";
  struct Case {
    const char* name;
    const char* variable;   // XDG_DOCUMENTS_DIR in the environment, or none
    const char* user_dirs;  // the file's text, or none
    std::string want;
  };
  const Case cases[] = {
      {"variable", "$HOME/Docs", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", home + "/Docs"},
      {"empty variable", "", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", home + "/Papers"},
      {"file with comments and other keys", nullptr,
       "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
       "  XDG_DOCUMENTS_DIR = \"${HOME}/My \\\"Files\\\"\"  \nXDG_DOCUMENTS_DIR=\"/second\"\n",
       home + "/My \"Files\""},
      {"absolute and unclean", nullptr, "XDG_DOCUMENTS_DIR=\"/srv//docs/../papers/\"\n",
       "/srv/papers"},
      {"unquoted", nullptr, "XDG_DOCUMENTS_DIR=$HOME/raw\n", home + "/raw"},
      {"relative", nullptr, "XDG_DOCUMENTS_DIR=\"Documents2\"\n", home + "/Documents"},
      {"no such line", nullptr, "XDG_MUSIC_DIR=\"$HOME/Music\"\n", home + "/Documents"},
      {"no file", nullptr, nullptr, home + "/Documents"},
  };
  Env home_var("HOME", home.c_str());
  Env config_var("XDG_CONFIG_HOME", (tmp / "config").c_str());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the case before wrote; otherwise the case without a file would still find the
    // previous one's text.
    std::filesystem::remove_all(tmp / "config");
    if (c.user_dirs) Put(tmp / "config/user-dirs.dirs", c.user_dirs);
    Env docs_var("XDG_DOCUMENTS_DIR", c.variable);
    EXPECT_EQ(Documents(), c.want);
  }
}

TEST(DocumentsTest, ConfigurationFolderDefaultsToTheHomes) {
  TempFolder home;
  Put(home / ".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  Env home_var("HOME", home.Path().c_str());
  Env config_var("XDG_CONFIG_HOME", nullptr);
  Env docs_var("XDG_DOCUMENTS_DIR", nullptr);
  EXPECT_EQ(Documents(), home / "Dokumente");
}

}  // namespace
}  // namespace tarvo::adapter::filesystem
