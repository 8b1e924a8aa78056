/*
 * Fills empty options with their defaults and sorts file names into notes and books by their
 * endings. KindOf reads the lists as they stand, so on options that never went through
 * WithDefaults an empty list matches no name.
 */
#include "adapter/filesystem/options.hpp"

#include "base/utf.hpp"

namespace tarvo::adapter::filesystem {

namespace {

bool IsAscii(std::string_view s) {
  // Read as unsigned, since where char is signed no byte would reach 0x80.
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when `name` is longer than `ending` and ends with it, letter case aside.
bool EndsWith(std::string_view name, std::string_view ending) {
  if (ending.empty() || name.size() <= ending.size()) return false;
  if (IsAscii(ending)) {
    std::string_view tail = name.substr(name.size() - ending.size());
    for (std::size_t i = 0; i < tail.size(); ++i)
      if (AsciiLower(tail[i]) != AsciiLower(ending[i])) return false;
    return true;
  }
  // Folding can change a text's length, so the sizes are compared again once both are folded.
  std::string folded = base::CaseFold(name);
  std::string want = base::CaseFold(ending);
  return folded.size() > want.size() && folded.ends_with(want);
}

}  // namespace

Options Options::WithDefaults() const {
  Options o = *this;
  if (o.ServiceDir.empty()) o.ServiceDir = std::string(kServiceDir);
  if (o.Extensions.empty()) o.Extensions = {".md"};
  if (o.BookExtensions.empty()) o.BookExtensions = {".epub", ".pdf"};
  if (o.Hold <= std::chrono::nanoseconds::zero()) o.Hold = kHold;
  return o;
}

domain::SourceKind Options::KindOf(std::string_view name) const {
  // Notes are tried first, so an ending in both lists makes a note.
  for (const auto& e : Extensions)
    if (EndsWith(name, e)) return domain::KindNote;
  for (const auto& e : BookExtensions)
    if (EndsWith(name, e)) return domain::KindBook;
  return {};
}

}  // namespace tarvo::adapter::filesystem
