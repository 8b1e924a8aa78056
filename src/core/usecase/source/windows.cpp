/*
 * Cuts a document into large windows holding small ones, each with its text and location, and
 * names the recipe that describes such a cut.
 */
#include <fmt/format.h>

#include "core/usecase/source/extract.hpp"

namespace tarvo::core::usecase::source {

namespace {

// Small and Limit replace anything below 1, but the other three replace only 0, so a negative
// value there passes through.
window::Sizes Defaulted(window::Sizes s) {
  if (s.Large == 0) s.Large = 200;
  if (s.Small < 1) s.Small = 50;
  if (s.LargeOverlap == 0) s.LargeOverlap = 40;
  if (s.SmallOverlap == 0) s.SmallOverlap = 10;
  if (s.Limit < 1) s.Limit = 1000;
  return s;
}

}  // namespace

// Sizes left at 0 give "reader/large=200+40/small=50+10/limit=1000" for a reader called "reader".
std::string Recipe(const std::string& reader, const window::Sizes& sizes) {
  const auto s = Defaulted(sizes);
  return fmt::format("{}/large={}+{}/small={}+{}/limit={}", reader, s.Large, s.LargeOverlap,
                     s.Small, s.SmallOverlap, s.Limit);
}

std::vector<port::SourceWindow> WindowsOf(const text::Document& doc, const window::Sizes& sizes) {
  std::vector<port::SourceWindow> out;
  const std::string_view text = doc.Text;
  for (const auto& large : window::Cut(text, doc.Places, sizes)) {
    port::SourceWindow w;
    w.Start = large.Start;
    w.Length = large.Length;
    w.Text = std::string(text.substr(large.Start, large.Length));
    w.Location = doc.Locate(large.Start);
    // The early break relies on Named being sorted by offset. Only names exactly at the window's
    // start are taken, several if they share it.
    for (const auto& m : doc.Named) {
      if (m.Offset == large.Start) w.Opens.push_back(m.Name);
      if (m.Offset > large.Start) break;
    }
    for (const auto& small : large.Small)
      w.Small.push_back({small.Start, small.Length, doc.Locate(small.Start),
                         std::string(text.substr(small.Start, small.Length)), {}, {}});
    out.push_back(std::move(w));
  }
  return out;
}

}  // namespace tarvo::core::usecase::source
