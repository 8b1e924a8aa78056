// libFuzzer target: reads arbitrary bytes as an EPUB book. Whatever the bytes, Read must end,
// stay within its limits and never crash; what it gives must hold together: places and pages
// inside the text, in order.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/epub/epub.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarvo::core::epub;
  auto book = Read(std::string_view(reinterpret_cast<const char*>(data), size),
                   Limits{.File = 1 << 20, .Content = 4 << 20});
  if (!book) return 0;
  int64_t last = 0;
  for (const auto& p : book->Places) {
    if (p.Offset < last || p.Offset > int64_t(book->Text.size()) || p.Title.empty()) std::abort();
    last = p.Offset;
  }
  last = 0;
  for (const auto& p : book->Pages) {
    if (p.Offset < last || p.Offset > int64_t(book->Text.size()) || p.Label.empty()) std::abort();
    last = p.Offset;
  }
  return 0;
}
