/*
 * Picks the regions worth reading and joins the lines of a region into text. Distinct goes through
 * the regions from best to worst score and compares each with those already kept. Assemble has
 * Rows group the lines by shared height, RowText join each row with blanks, and then appends row
 * after row, looking at the end of the text so far to undo hyphenation. Spans are counted within a
 * row first and shifted when the row is appended.
 */
#include <utf8proc.h>

#include <algorithm>

#include "core/ocr/ocr.hpp"

namespace tarvo::core::ocr {

namespace {

// Boxes that don't meet give an intersection with negative sides; without the check two negative
// sides would multiply to a positive area.
int64_t Area(const Rect& r) {
  return r.Width() <= 0 || r.Height() <= 0 ? 0 : int64_t(r.Width()) * r.Height();
}

int64_t Intersection(const Rect& a, const Rect& b) {
  Rect i{{std::max(a.Min.X, b.Min.X), std::max(a.Min.Y, b.Min.Y)},
         {std::min(a.Max.X, b.Max.X), std::min(a.Max.Y, b.Max.Y)}};
  return Area(i);
}

double Overlap(const Rect& a, const Rect& b) {
  const int64_t inter = Intersection(a, b);
  const int64_t uni = Area(a) + Area(b) - inter;
  return inter <= 0 || uni <= 0 ? 0 : double(inter) / double(uni);
}

// Measures against the area of r alone, so a small region within a large one counts as inside, but
// not the other way round.
bool Inside(const Rect& r, const Rect& k) {
  const int64_t inter = Intersection(r, k);
  return inter > 0 && double(inter) > 0.9 * double(Area(r));
}

// How much of the smallest height a row and a line share.
double Shared(std::span<const Line> row, const Line& line) {
  // Narrows to the band common to the line and the whole row, so a slanting chain of lines can't
  // grow into one row. With 0..20 and 8..28 in the row, a line at 16..36 shares only 16..20, 4 of
  // 20, though it shares 12 with the second.
  int top = line.Box.Min.Y, bottom = line.Box.Max.Y, height = line.Box.Height();
  for (const auto& l : row) {
    top = std::max(top, l.Box.Min.Y);
    bottom = std::min(bottom, l.Box.Max.Y);
    height = std::min(height, l.Box.Height());
  }
  // A box without height shares nothing and so gets a row of its own.
  if (height <= 0) return 0;
  return std::max(0, bottom - top) / double(height);
}

std::vector<std::vector<Line>> Rows(std::span<const Line> lines) {
  std::vector<Line> sorted(lines.begin(), lines.end());
  // Only the open row is compared with the next line, which works because lines arrive from top to
  // bottom.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Line& a, const Line& b) { return a.Box.Min.Y < b.Box.Min.Y; });
  std::vector<std::vector<Line>> rows;
  std::vector<Line> row;
  auto close = [&] {
    if (row.empty()) return;
    std::stable_sort(row.begin(), row.end(),
                     [](const Line& a, const Line& b) { return a.Box.Min.X < b.Box.Min.X; });
    rows.push_back(std::move(row));
    // A moved-from vector has no guaranteed content, so it is emptied before reuse.
    row.clear();
  };
  for (auto& l : sorted) {
    if (!row.empty() && Shared(row, l) < 0.5) close();
    row.push_back(std::move(l));
  }
  close();
  return rows;
}

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && Blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && Blank(s.back())) s.remove_suffix(1);
  return s;
}

Assembled RowText(std::span<const Line> row) {
  Assembled out;
  for (const auto& l : row) {
    std::string_view t = Trimmed(l.Text);
    if (t.empty()) continue;
    if (!out.Text.empty()) out.Text.push_back(' ');
    // Taken after the blank is added, so the blank between two pieces belongs to no span.
    out.Spans.push_back({l.Box, int64_t(out.Text.size()), int64_t(t.size())});
    out.Text.append(t);
  }
  return out;
}

// The code point that ends at byte `end` of `s` and where it starts; -1 when none.
utf8proc_int32_t Before(std::string_view s, size_t end, size_t* start) {
  if (end == 0) return -1;
  size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && end - i < 4) --i;
  utf8proc_int32_t cp = -1;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                            utf8proc_ssize_t(end - i), &cp);
  // The bytes up to `end` must form exactly one code point; broken UTF-8 gives -1 and leaves
  // `start` untouched.
  if (n != utf8proc_ssize_t(end - i)) return -1;
  *start = i;
  return cp;
}

// The ASCII hyphen, the Unicode hyphen, the non-breaking hyphen and the soft hyphen. -1 is none of
// them, so empty text never counts as hyphenated.
bool Hyphen(utf8proc_int32_t cp) { return cp == '-' || cp == 0x2010 || cp == 0x2011 || cp == 0xAD; }

bool Letter(utf8proc_int32_t cp) {
  if (cp < 0) return false;
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::vector<Region> Distinct(std::span<const Region> regions, double most) {
  std::vector<Region> sorted(regions.begin(), regions.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Region& a, const Region& b) { return a.Score > b.Score; });
  std::vector<Region> kept;
  for (auto& r : sorted) {
    // Only kept regions can cover another; a dropped one no longer counts.
    const bool covered = std::any_of(kept.begin(), kept.end(), [&](const Region& k) {
      return Overlap(r.Box, k.Box) > most || Inside(r.Box, k.Box);
    });
    if (!covered) kept.push_back(std::move(r));
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Region& a, const Region& b) { return a.Order < b.Order; });
  return kept;
}

Assembled Assemble(std::span<const Line> lines) {
  Assembled out;
  for (const auto& row : Rows(lines)) {
    Assembled w = RowText(row);
    // Skipped before the hyphen is looked at, so a blank row between "exam-" and "ple" doesn't
    // keep them apart.
    if (w.Text.empty()) continue;
    size_t hyphenAt = 0, letterAt = 0;
    const auto last = Before(out.Text, out.Text.size(), &hyphenAt);
    // The order matters: hyphenAt is set only once a hyphen was found. Asking for a letter before
    // it leaves "1-" and "a--" as they are.
    if (Hyphen(last) && Letter(Before(out.Text, hyphenAt, &letterAt)) && !out.Spans.empty()) {
      const int64_t cut = int64_t(out.Text.size() - hyphenAt);
      out.Text.resize(hyphenAt);
      // The last span ends where the text ends, so it gives up the same bytes: one for "-", two
      // for a soft hyphen.
      out.Spans.back().Length -= cut;
    } else if (!out.Text.empty()) {
      out.Text.push_back(' ');
    }
    // Read after the hyphen is cut or the blank added, since both move the place where the row
    // starts.
    const int64_t shift = int64_t(out.Text.size());
    for (auto s : w.Spans) {
      s.Start += shift;
      out.Spans.push_back(s);
    }
    out.Text += w.Text;
  }
  return out;
}

}  // namespace tarvo::core::ocr
