/*
 * Checks the date writer and reader against fixed times, including that the three accepted
 * spellings of one moment give the same value.
 */
#include "adapter/pages/http_date.hpp"

#include <gtest/gtest.h>

namespace tarvo::adapter::pages {
namespace {

using std::chrono::seconds;
using std::chrono::sys_seconds;

TEST(HttpDateTest, WritesThePreferredForm) {
  EXPECT_EQ(FormatHttpDate(sys_seconds{seconds{784111777}}), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(FormatHttpDate(sys_seconds{seconds{0}}), "Thu, 01 Jan 1970 00:00:00 GMT");
}

TEST(HttpDateTest, ReadsTheThreeForms) {
  const sys_seconds want{seconds{784111777}};
  for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                           "Sun Nov  6 08:49:37 1994"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ParseHttpDate(text), want);
  }
  // The year 34 is below 70, so it is read as 2034, not 1934.
  EXPECT_EQ(ParseHttpDate("Wed, 01-Mar-34 00:00:00 GMT"), sys_seconds{seconds{2024784000}});
}

TEST(HttpDateTest, RefusesWhatIsNotADate) {
  // Some of these break the layout, such as the missing zone or the trailing "x"; 31 Feb and hour
  // 25 fit it and fail only on their ranges.
  for (const char* text :
       {"", "yesterday", "Sun, 06 Nov 1994 08:49:37", "Sun, 31 Feb 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 25:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 GMT x",
        "Sun, 06 Foo 1994 08:49:37 GMT", "1700000000"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ParseHttpDate(text), std::nullopt);
  }
}

}  // namespace
}  // namespace tarvo::adapter::pages
