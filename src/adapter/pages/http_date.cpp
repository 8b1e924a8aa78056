/*
 * Turns a time into the fixed-width HTTP date and reads such dates back. Reading tries three
 * layouts in turn, each with a fresh cursor over the whole text; the first that matches to the
 * last character hands its numbers to one function that checks their ranges and builds the time.
 * Names come from fixed English tables, so the process locale does not change them.
 */
#include "adapter/pages/http_date.hpp"

#include <fmt/format.h>

#include <array>
#include <cctype>

namespace tarvo::adapter::pages {

namespace {

// Sunday comes first because the weekday's C encoding, used as the index, counts from Sunday as 0.
constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A small cursor over the text; every step fails (returns false) without moving far.
struct Scan {
  std::string_view s;

  // Matches case exactly, and consumes nothing when it fails.
  bool Lit(std::string_view lit) {
    if (!s.starts_with(lit)) return false;
    s.remove_prefix(lit.size());
    return true;
  }
  bool Spaces() {  // one or more
    if (s.empty() || s.front() != ' ') return false;
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    return true;
  }
  // Takes at most digits_max digits and leaves the rest, so "1994" read with a maximum of 2 gives
  // 19 and a following Lit or Spaces then fails on the "9". With too few digits it fails, but what
  // it read is consumed and out is overwritten.
  bool Num(int digits_min, int digits_max, int& out) {
    int n = 0, v = 0;
    // The cast matters: isdigit is undefined for a negative char, which a byte above 0x7f may be.
    while (n < digits_max && !s.empty() && std::isdigit(static_cast<unsigned char>(s.front()))) {
      v = v * 10 + (s.front() - '0');
      s.remove_prefix(1);
      ++n;
    }
    out = v;
    return n >= digits_min;
  }
  bool Month(int& out) {
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
      if (Lit(kMonths[i])) {
        out = static_cast<int>(i) + 1;
        return true;
      }
    }
    return false;
  }
  bool Day() {  // a day name, short or long, which says nothing we need
    while (!s.empty() && std::isalpha(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    return true;
  }
  bool Clock(int& h, int& m, int& sec) {
    return Num(2, 2, h) && Lit(":") && Num(2, 2, m) && Lit(":") && Num(2, 2, sec);
  }
};

// Range checks for all the forms. A day the month lacks has to be caught before the conversion,
// which would carry 31 Feb 1994 over to 3 March. Second 60, a leap second, is accepted and counted
// as 59.
std::optional<std::chrono::sys_seconds> Make(int y, int mon, int d, int h, int m, int s) {
  using namespace std::chrono;
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mon)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || m > 59 || s > 60) return std::nullopt;
  return sys_seconds{sys_days{ymd}} + hours{h} + minutes{m} + seconds{s > 59 ? 59 : s};
}

}  // namespace

std::string FormatHttpDate(std::chrono::sys_seconds t) {
  using namespace std::chrono;
  // Rounds down, not towards zero, so a time before 1970 keeps a clock within its day: -1 s is
  // 23:59:59 on 31 Dec 1969.
  sys_days days = floor<std::chrono::days>(t);
  year_month_day ymd{days};
  hh_mm_ss clock{t - days};
  weekday wd{days};
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[wd.c_encoding()],
                     static_cast<unsigned>(ymd.day()),
                     kMonths[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(ymd.year()),
                     clock.hours().count(), clock.minutes().count(), clock.seconds().count());
}

std::optional<std::chrono::sys_seconds> ParseHttpDate(std::string_view text) {
  int y = 0, mon = 0, d = 0, h = 0, m = 0, s = 0;
  // "Sun, 06 Nov 1994 08:49:37 GMT"
  {
    Scan c{text};
    if (c.Day() && c.Lit(",") && c.Spaces() && c.Num(2, 2, d) && c.Spaces() && c.Month(mon) &&
        c.Spaces() && c.Num(4, 4, y) && c.Spaces() && c.Clock(h, m, s) && c.Spaces() &&
        c.Lit("GMT") && c.s.empty()) {
      return Make(y, mon, d, h, m, s);
    }
  }
  // "Sunday, 06-Nov-94 08:49:37 GMT": two-digit years are taken as 1970 to 2069.
  {
    Scan c{text};
    if (c.Day() && c.Lit(",") && c.Spaces() && c.Num(2, 2, d) && c.Lit("-") && c.Month(mon) &&
        c.Lit("-") && c.Num(2, 2, y) && c.Spaces() && c.Clock(h, m, s) && c.Spaces() &&
        c.Lit("GMT") && c.s.empty()) {
      return Make(y < 70 ? 2000 + y : 1900 + y, mon, d, h, m, s);
    }
  }
  // "Sun Nov  6 08:49:37 1994"
  {
    Scan c{text};
    // This form pads the day with a blank, so the day may have one digit, and Spaces takes both
    // blanks in "Nov  6".
    if (c.Day() && c.Spaces() && c.Month(mon) && c.Spaces() && c.Num(1, 2, d) && c.Spaces() &&
        c.Clock(h, m, s) && c.Spaces() && c.Num(4, 4, y) && c.s.empty()) {
      return Make(y, mon, d, h, m, s);
    }
  }
  return std::nullopt;
}

}  // namespace tarvo::adapter::pages
