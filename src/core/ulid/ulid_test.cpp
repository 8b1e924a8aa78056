#include "core/ulid/ulid.hpp"

#include <gtest/gtest.h>

#include <set>

namespace tarvo::core::ulid {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

system_clock::time_point At(int64_t ms) {
  return system_clock::time_point(milliseconds(ms));
}

// The time the first ten characters carry.
int64_t TimeOf(std::string_view id) {
  int64_t ms = 0;
  for (char c : id.substr(0, 10)) ms = ms * 32 + static_cast<int64_t>(kAlphabet.find(c));
  return ms;
}

TEST(Ulid, CarriesItsTimeInTheFirstTenCharacters) {
  // The clock's nanoseconds reach the year 2262, long before 48 bits of milliseconds run out.
  for (int64_t ms : {int64_t{0}, int64_t{1}, int64_t{1469918176385}, int64_t{1700000000123},
                     int64_t{9223372036854}}) {
    auto id = New(At(ms));
    ASSERT_TRUE(id.has_value()) << id.error().Message();
    EXPECT_EQ(id->size(), 26u);
    EXPECT_TRUE(Valid(*id)) << *id;
    EXPECT_EQ(TimeOf(*id), ms) << *id;
  }
  EXPECT_EQ(New(At(1469918176385))->substr(0, 10), "01ARYZ6S41");
  EXPECT_EQ(New(At(0))->substr(0, 10), "0000000000");
  // Sub-millisecond parts of the time are dropped, not rounded.
  EXPECT_EQ(TimeOf(*New(At(5) + std::chrono::microseconds(999))), 5);
}

TEST(Ulid, RandomPartDiffersAndUsesTheWholeAlphabet) {
  std::set<std::string> seen;
  std::set<char> chars;
  for (int i = 0; i < 2000; ++i) {
    auto id = New(At(1700000000000));
    ASSERT_TRUE(id.has_value());
    seen.insert(*id);
    chars.insert(id->begin() + 10, id->end());
  }
  EXPECT_EQ(seen.size(), 2000u);
  EXPECT_EQ(chars.size(), 32u);  // every character of the alphabet turns up, and no other
  for (char c : chars) EXPECT_NE(kAlphabet.find(c), std::string_view::npos) << c;
}

TEST(Ulid, LaterMillisecondsSortLater) {
  std::string prev = *New(At(1700000000000));
  for (int64_t ms : {int64_t{1700000000001}, int64_t{1700000001000}, int64_t{1800000000000},
                     int64_t{4102444800000}}) {
    std::string next = *New(At(ms));
    EXPECT_LT(prev, next);
    prev = next;
  }
}

TEST(Ulid, RefusesTimesBeforeTheEpoch) {
  for (auto t : {At(-1), system_clock::time_point::min()}) {
    auto id = New(t);
    ASSERT_FALSE(id.has_value()) << *id;
    EXPECT_NE(id.error().Message().find("ULID"), std::string::npos);
  }
}

TEST(Ulid, Valid) {
  struct Case {
    std::string s;
    bool want;
  } cases[] = {
      {"01ARZ3NDEKTSV4RRFFQ69G5FAV", true},
      {"00000000000000000000000000", true},
      {"7ZZZZZZZZZZZZZZZZZZZZZZZZZ", true},
      {"", false},
      {"01ARZ3NDEKTSV4RRFFQ69G5FA", false},    // 25
      {"01ARZ3NDEKTSV4RRFFQ69G5FAVX", false},  // 27
      {"01arz3ndektsv4rrffq69g5fav", false},   // lower case
      {"01ARZ3NDEKTSV4RRFFQ69G5FAI", false},   // I, L, O and U are not in the alphabet
      {"01ARZ3NDEKTSV4RRFFQ69G5FAL", false},
      {"01ARZ3NDEKTSV4RRFFQ69G5FAO", false},
      {"01ARZ3NDEKTSV4RRFFQ69G5FAU", false},
      {"01ARZ3NDEKTSV4RRFFQ69G5FA ", false},
      {std::string("01ARZ3NDEKTSV4RRFFQ69G5FA\0", 26), false},
      {"01ARZ3NDEKTSV4RRFFQ69G5FÄ", false},  // 26 bytes, but not 26 characters of the alphabet
  };
  for (const auto& c : cases) EXPECT_EQ(Valid(c.s), c.want) << "\"" << c.s << "\"";
  EXPECT_EQ(ErrNotULID.Message(), "not a valid ULID");
}

}  // namespace
}  // namespace tarvo::core::ulid
