#include "base/fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace tarvo::base {
namespace {

// Bytes through a pipe, so that reads and writes come in pieces; the size hint is only a hint.
TEST(FdTest, WriteAllAndReadAllCarryEveryByteWhateverTheHint) {
  std::string bytes;
  for (int i = 0; i < 300'000; ++i) bytes.push_back(static_cast<char>(i * 7));
  for (std::size_t hint : {std::size_t{0}, std::size_t{10}, bytes.size(), bytes.size() * 2}) {
    SCOPED_TRACE(hint);
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    Fd in{p[0]};
    Fd out{p[1]};
    std::jthread writer([&] {
      EXPECT_TRUE(WriteAll(out.Get(), bytes, "write"));
      out.Reset();
    });
    auto got = ReadAll(in.Get(), "read", hint);
    writer.join();
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, bytes);
  }
}

TEST(FdTest, FailuresNameWhatWasDone) {
  Fd closed{::open("/dev/null", O_RDONLY | O_CLOEXEC)};
  int raw = closed.Get();
  EXPECT_TRUE(closed.Close("close"));
  EXPECT_FALSE(closed.Valid());
  auto read = ReadAll(raw, "read notes/a.md");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(SystemCode(read.error()), EBADF);
  EXPECT_TRUE(read.error().Message().starts_with("read notes/a.md: ")) << read.error().Message();
  auto wrote = WriteAll(raw, "x", "write notes/a.md");
  ASSERT_FALSE(wrote.has_value());
  EXPECT_TRUE(wrote.error().Message().starts_with("write notes/a.md: "));
}

// A bound is checked before the buffer is sized from the file, and the reading never goes past
// it, whatever size the file claims or how it grows.
TEST(FdTest, ReadAllStopsAtItsBound) {
  char name[] = "/tmp/tarvo-fd-XXXXXX";
  Fd f{::mkstemp(name)};
  ASSERT_TRUE(f.Valid());
  ::unlink(name);
  constexpr std::size_t kMost = 1 << 20;
  struct Case {
    off_t size;          // of the (sparse) file
    std::size_t expect;  // the caller's hint
    bool fits;
  };
  for (Case c : {Case{off_t{30} << 30, std::size_t{30} << 30, false},  // a 30 GB sparse file
                 Case{off_t{30} << 30, 0, false},                      // its size not told
                 Case{kMost + 1, 10, false},                           // grew after the look
                 Case{kMost, kMost, true}, Case{kMost, 0, true}, Case{0, 0, true}}) {
    SCOPED_TRACE(testing::Message() << c.size << " " << c.expect);
    ASSERT_EQ(::ftruncate(f.Get(), c.size), 0);
    ASSERT_EQ(::lseek(f.Get(), 0, SEEK_SET), 0);
    auto got = ReadAll(f.Get(), "read big.md", c.expect, kMost);
    EXPECT_LE(::lseek(f.Get(), 0, SEEK_CUR), static_cast<off_t>(kMost + 1));
    if (c.fits) {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      EXPECT_EQ(got->size(), static_cast<std::size_t>(c.size));
      continue;
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(Is(got.error(), ErrTooLarge)) << got.error().Message();
    auto sizes = As<TooLarge>(got.error());
    ASSERT_NE(sizes, nullptr);
    EXPECT_EQ(sizes->most, kMost);
    EXPECT_TRUE(got.error().Message().starts_with("read big.md: ")) << got.error().Message();
  }
  auto told = ReadAll(f.Get(), "read big.md", std::size_t{30} << 30, kMost);
  ASSERT_FALSE(told.has_value());
  EXPECT_EQ(told.error().Message(),
            "read big.md: it is 32212254720 bytes, larger than the 1048576 this reads");
}

}  // namespace
}  // namespace tarvo::base
