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

}  // namespace
}  // namespace tarvo::base
