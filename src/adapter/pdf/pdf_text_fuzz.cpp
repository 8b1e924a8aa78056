// libFuzzer target: reads arbitrary bytes as a PDF, as extraction does (text, page starts,
// outline), then asks for the word boxes of its first pages. Whatever the bytes, nothing may
// crash, leak or run away; page starts must rise and places and boxes fall inside the text.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "adapter/pdf/documents.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarvo::adapter::pdf;
  static Engines engines(1, size_t(512) << 20);
  Documents docs(&engines, Limits{.Pages = 50});
  const auto bg = tarvo::base::Context::Background();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto reading = docs.Read(bg, bytes);
  if (!reading) return 0;
  const int64_t length = int64_t(reading->Text.size());
  int64_t last = 0;
  for (int64_t s : reading->Pages) {
    if (s < last || s > length) std::abort();
    last = s;
  }
  for (const auto& p : reading->Places)
    if (p.Offset < 0 || p.Offset > length || p.Title.empty()) std::abort();
  std::vector<int> pages = {0, 1, 2};
  auto boxes = docs.Placed(bg, bytes, reading->Pages, pages);
  if (!boxes) return 0;
  for (const auto& b : *boxes)
    if (b.Start < 0 || b.Length <= 0 || b.Start + b.Length > length || !(b.MinX <= b.MaxX) ||
        !(b.MinY <= b.MaxY) || b.MinX < 0 || b.MaxY > 1)
      std::abort();
  return 0;
}
