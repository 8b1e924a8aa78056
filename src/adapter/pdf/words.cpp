#include "adapter/pdf/words.hpp"

#include <algorithm>
#include <optional>

namespace tarvo::adapter::pdf {

namespace {

struct Word {
  int64_t start = 0;
  int64_t length = 0;
  double left = 0, top = 0, right = 0, bottom = 0;
};

float Clamped(double v) { return static_cast<float>(std::clamp(v, 0.0, 1.0)); }

// A point of the unturned page as fractions of the shown page.
void Shown(const Frame& f, double x, double y, double& across, double& down) {
  const double W = f.Width, H = f.Height;
  switch (f.QuarterTurns) {
    case 1: across = y / H, down = x / W; break;
    case 2: across = (W - x) / W, down = y / H; break;
    case 3: across = (H - y) / H, down = (W - x) / W; break;
    default: across = x / W, down = (H - y) / H; break;
  }
}

core::placed::Box Placed(int page, const Word& w, const Frame& f) {
  double x1, y1, x2, y2;
  Shown(f, w.left, w.bottom, x1, y1);
  Shown(f, w.right, w.top, x2, y2);
  core::placed::Box b;
  b.Page = page;
  b.Start = static_cast<int32_t>(w.start);
  b.Length = static_cast<int32_t>(w.length);
  b.MinX = Clamped(std::min(x1, x2));
  b.MaxX = Clamped(std::max(x1, x2));
  b.MinY = Clamped(std::min(y1, y2));
  b.MaxY = Clamped(std::max(y1, y2));
  return b;
}

// Whether the character carries on the word: on the same line (their heights overlap by at
// least half the smaller), close after it (a gap of at most a quarter of that height), and
// moving rightwards.
bool Continues(const Word& w, const Character& c) {
  const double h = std::min(w.top - w.bottom, c.Top - c.Bottom);
  if (!(h > 0)) return false;
  const double overlap = std::min(w.top, c.Top) - std::max(w.bottom, c.Bottom);
  return overlap >= 0.5 * h && c.Left - w.right <= 0.25 * h && c.Right > w.right;
}

}  // namespace

std::vector<core::placed::Box> Words(int page, int64_t start, std::span<const Character> chars,
                                     const Frame& frame) {
  std::vector<core::placed::Box> boxes;
  if (!(frame.Width > 0) || !(frame.Height > 0)) return boxes;
  int64_t offset = start;
  std::optional<Word> word;
  auto end = [&] {
    if (word) boxes.push_back(Placed(page, *word, frame));
    word.reset();
  };
  for (const auto& c : chars) {
    if (c.Bytes == 0) continue;
    const bool empty = !(c.Left < c.Right) || !(c.Top > c.Bottom);
    if (c.Blank || empty) {
      end();
      offset += c.Bytes;
      continue;
    }
    if (word && Continues(*word, c)) {
      word->left = std::min(word->left, c.Left);
      word->right = std::max(word->right, c.Right);
      word->bottom = std::min(word->bottom, c.Bottom);
      word->top = std::max(word->top, c.Top);
    } else {
      end();
      word = Word{offset, 0, c.Left, c.Top, c.Right, c.Bottom};
    }
    word->length += c.Bytes;
    offset += c.Bytes;
  }
  end();
  return boxes;
}

}  // namespace tarvo::adapter::pdf
