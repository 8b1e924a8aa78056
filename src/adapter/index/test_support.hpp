// Helpers for the index's tests: a temporary folder per test, whole-file reads, and running a
// piece of code in a child process (to hold a lock from another process, or to act as another
// user).
#pragma once

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "adapter/index/db.hpp"
#include "base/context.hpp"

namespace tarvo::adapter::index::testing {

namespace fs = std::filesystem;

inline base::Context Bg() {
  return base::Context::Background();
}

// The first column of every row `sql` gives, as text ("NULL" for a null); a failure fails the
// test.
inline std::vector<std::string> Column(Conn& conn, const std::string& sql) {
  std::vector<std::string> out;
  auto st = conn.Prepare(sql);
  EXPECT_TRUE(st) << (st ? "" : st.error().Message());
  if (!st) return out;
  while (true) {
    auto row = st->Step();
    EXPECT_TRUE(row) << sql << ": " << (row ? "" : row.error().Message());
    if (!row || !*row) break;
    out.push_back(st->IsNull(0) ? "NULL" : st->Text(0));
  }
  return out;
}

class TempDir {
 public:
  TempDir() {
    auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = fs::temp_directory_path() / ("tarvo-index-" + std::to_string(::getpid()) + "-" +
                                         info->test_suite_name() + "-" + info->name());
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

inline std::string ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A child process running `body`; what it writes to its pipe end comes back through Read, and
// the parent answers through Tell. The child ends when body returns.
class Child {
 public:
  explicit Child(std::function<void(int in, int out)> body) {
    int down[2], up[2];
    if (::pipe(down) != 0 || ::pipe(up) != 0) std::abort();
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(down[1]);
      ::close(up[0]);
      body(down[0], up[1]);
      ::_exit(0);
    }
    ::close(down[0]);
    ::close(up[1]);
    to_ = down[1];
    from_ = up[0];
  }
  ~Child() { Wait(); }

  // Everything the child wrote until it wrote `end` (or closed its side).
  std::string Read(char end = '\n') {
    std::string s;
    char c;
    while (::read(from_, &c, 1) == 1 && c != end) s += c;
    return s;
  }
  void Tell(const std::string& s) { (void)!::write(to_, s.data(), s.size()); }
  // Ends the child at once, as a crash or kill -9 would, and reaps it.
  void Kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    Wait();
  }
  void Wait() {
    if (pid_ <= 0) return;
    ::close(to_);
    ::close(from_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  static void Say(int out, const std::string& s) { (void)!::write(out, s.data(), s.size()); }
  static void Await(int in) {
    char c;
    (void)!::read(in, &c, 1);
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

// The uid and gid of an unprivileged account, for tests that need permissions to bite.
inline std::pair<uid_t, gid_t> Nobody() {
  if (const passwd* pw = ::getpwnam("nobody")) return {pw->pw_uid, pw->pw_gid};
  return {65534, 65534};
}

}  // namespace tarvo::adapter::index::testing
