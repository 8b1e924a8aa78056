#include "adapter/pdf/documents.hpp"

#include <algorithm>
#include <cstring>
#include <chrono>
#include <optional>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "adapter/pdf/opened.hpp"
#include "adapter/pdf/outline.hpp"
#include "adapter/pdf/page_text.hpp"
#include "adapter/pdf/words.hpp"

namespace tarvo::adapter::pdf {

namespace {

using core::placed::Box;
using core::port::Picture;

// A loaded page, dropped when it goes out of scope.
class Page {
 public:
  Page(const Opened& doc, int number) : ctx_(doc.ctx()) {
    if (!engine::LoadPage(ctx_, doc.doc(), number, &page_, &failure_)) page_ = nullptr;
  }
  ~Page() { engine::DropPage(ctx_, page_); }
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;
  pdf_page* get() const { return page_; }
  // Why the page could not be loaded.
  const char* failure() const { return failure_.message; }

 private:
  fz_context* ctx_;
  pdf_page* page_ = nullptr;
  engine::Failure failure_;
};

// The structured text of a page, dropped when it goes out of scope; null when the engine
// could not give it.
class Text {
 public:
  Text(fz_context* ctx, pdf_page* page) : ctx_(ctx) {
    engine::Failure failure;
    if (page && !engine::PageText(ctx, page, &text_, &failure)) text_ = nullptr;
  }
  ~Text() { engine::DropText(ctx_, text_); }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  const fz_stext_page* get() const { return text_; }

 private:
  fz_context* ctx_;
  fz_stext_page* text_ = nullptr;
};

// The words of one page whose text begins at `start`; none when the page cannot be measured
// or read.
std::vector<Box> PageWords(const Opened& doc, int number, int64_t start) {
  Page page(doc, number);
  if (!page.get()) return {};
  engine::Geometry g;
  engine::Failure failure;
  if (!engine::PageGeometry(doc.ctx(), page.get(), &g, &failure)) return {};
  const Frame frame{g.box.x1 - g.box.x0, g.box.y1 - g.box.y0, g.quarterTurns};
  if (!(frame.Width > 0) || !(frame.Height > 0)) return {};
  Text text(doc.ctx(), page.get());
  if (!text.get()) return {};
  // From the shown page back to the page's own coordinates, origin at its box's lower-left.
  const fz_matrix toPage =
      fz_concat(fz_invert_matrix(g.toShown), fz_translate(-g.box.x0, -g.box.y0));
  auto chars = Characters(text.get(), toPage);
  return Words(number, start, chars, frame);
}

// Documents of at least this many pages are read by two engines at once when one is free.
constexpr int kSplitAt = 64;

// The text of pages [from, to) of `doc`, one entry per page (ending in a newline unless empty);
// stops early once `budget` bytes are gathered, and fails when the context ends.
base::Result<std::vector<std::string>> PageTexts(const base::Context& ctx, const Opened& doc,
                                                 int from, int to, int64_t budget) {
  std::vector<std::string> out;
  out.reserve(to - from);
  int64_t gathered = 0;
  for (int i = from; i < to && gathered <= budget; ++i) {
    // A long book is read page by page; stop between pages once the caller gives up.
    if (auto err = ctx.Err(); !err) return std::unexpected(err.error());
    std::string text;
    Page page(doc, i);
    Text stext(doc.ctx(), page.get());
    if (stext.get()) {
      AppendText(stext.get(), text);
      if (!text.empty() && text.back() != '\n') text.push_back('\n');
    }
    gathered += static_cast<int64_t>(text.size());
    out.push_back(std::move(text));
  }
  return out;
}

// The Drawn of one open document.
class Scan : public core::port::Drawn {
 public:
  Scan(std::string bytes) : bytes_(std::move(bytes)) {}
  base::Status Open(const base::Context& ctx, Engines& engines, base::Clock::duration wait) {
    auto opened = Opened::Open(ctx, engines, wait, bytes_);
    if (!opened) return base::Fail(Refused(opened.error()));
    doc_ = std::move(*opened);
    return base::Ok();
  }

  int Pages() const override { return doc_.pages(); }

  base::Result<std::pair<double, double>> Size(int number) override {
    if (auto err = Check(number); !err) return std::unexpected(err.error());
    Page page(doc_, number);
    fz_rect bounds;
    engine::Failure failure;
    if (!page.get() || !engine::PageBounds(doc_.ctx(), page.get(), &bounds, &failure))
      return base::Failf("pdf: page {} cannot be measured", number);
    const double w = bounds.x1 - bounds.x0, h = bounds.y1 - bounds.y0;
    if (!(w > 0) || !(h > 0)) return base::Failf("pdf: page {} cannot be measured", number);
    return std::pair{w, h};
  }

  base::Result<Picture> Image(int number, double dpi) override {
    if (auto err = Check(number); !err) return std::unexpected(err.error());
    if (dpi <= 0) dpi = 300;
    Page page(doc_, number);
    if (!page.get()) return base::Fail(page.failure());
    fz_pixmap* pix = nullptr;
    engine::Failure failure;
    if (!engine::Render(doc_.ctx(), page.get(), static_cast<float>(dpi / 72.0), &pix, &failure))
      return base::Fail(failure.message);
    Picture picture;
    picture.Width = pix->w;
    picture.Height = pix->h;
    picture.Pixels.resize(size_t(pix->w) * size_t(pix->h) * 4);
    uint8_t* out = picture.Pixels.data();
    for (int y = 0; y < pix->h; ++y) {
      const unsigned char* row = pix->samples + ptrdiff_t(y) * pix->stride;
      for (int x = 0; x < pix->w; ++x, out += 4, row += pix->n) {
        out[0] = row[0];
        out[1] = row[1];
        out[2] = row[2];
        out[3] = 255;
      }
    }
    engine::DropPixmap(doc_.ctx(), pix);
    return picture;
  }

  void Close() override { doc_.Close(); }

 private:
  base::Status Check(int number) const {
    if (number < 0 || number >= doc_.pages()) return base::Failf("pdf: page {} of {}", number, doc_.pages());
    return base::Ok();
  }
  std::string bytes_;  // the document reads from these for as long as it is open
  Opened doc_;
};

}  // namespace

base::Result<Engines*> Documents::Pool() const {
  if (engines_) return engines_;
  auto pool = Shared();
  if (!pool) return base::Fail(base::Wrap(pool.error(), "pdf"));
  return pool;
}

base::Result<core::port::Reading> Documents::Read(const base::Context& ctx, std::string_view bytes) {
  if (auto err = ctx.Err(); !err) return std::unexpected(err.error());
  auto pool = Pool();
  if (!pool) return std::unexpected(pool.error());
  auto opened = Opened::Open(ctx, **pool, limits_.Wait, bytes);
  if (!opened) return base::Fail(Refused(opened.error()));
  const Opened& doc = *opened;

  core::port::Reading reading;
  const int pages = std::min(doc.pages(), limits_.Pages);

  // A long document is read in two halves at once when a second engine is free right now: the
  // second half opens the same bytes on its own engine.
  const int half = pages >= kSplitAt ? pages / 2 : pages;
  std::optional<Opened> second;
  if (half < pages) {
    auto other = Opened::Open(ctx, **pool, std::chrono::seconds(0), bytes);
    if (other) second = std::move(*other);
  }
  base::Result<std::vector<std::string>> later = std::vector<std::string>{};
  std::thread reading2;
  if (second)
    reading2 = std::thread(
        [&] { later = PageTexts(ctx, *second, half, pages, limits_.Text); });
  auto first = PageTexts(ctx, doc, 0, second ? half : pages, limits_.Text);
  if (reading2.joinable()) reading2.join();
  second.reset();
  if (!first) return std::unexpected(first.error());
  if (!later) return std::unexpected(later.error());

  reading.Pages.reserve(pages);
  for (auto* part : {&*first, &*later}) {
    for (auto& text : *part) {
      if (static_cast<int64_t>(reading.Text.size()) > limits_.Text) break;
      reading.Pages.push_back(static_cast<int64_t>(reading.Text.size()));
      reading.Text += text;
      std::string().swap(text);
    }
  }

  auto places = Outline(doc, reading.Pages, limits_.Depth, limits_.Places);
  if (places.size() >= 2) {
    std::stable_sort(places.begin(), places.end(),
                     [](const auto& a, const auto& b) { return a.Offset < b.Offset; });
    reading.Places.reserve(places.size());
    for (auto& p : places) reading.Places.push_back({std::move(p.Title), p.Offset});
  }
  return reading;
}

base::Result<std::vector<Box>> Documents::Placed(const base::Context& ctx, std::string_view bytes,
                                                 std::span<const int64_t> starts,
                                                 std::span<const int> pages) {
  if (auto err = ctx.Err(); !err) return std::unexpected(err.error());
  std::set<int> wanted;
  for (int p : pages)
    if (p >= 0 && static_cast<size_t>(p) < starts.size()) wanted.insert(p);
  if (wanted.empty()) return std::vector<Box>{};
  auto pool = Pool();
  if (!pool) return std::unexpected(pool.error());
  auto opened = Opened::Open(ctx, **pool, limits_.Wait, bytes);
  if (!opened) return base::Fail(Refused(opened.error()));
  std::vector<Box> boxes;
  for (int p : wanted) {
    if (p >= opened->pages()) break;
    if (auto err = ctx.Err(); !err) return std::unexpected(err.error());
    auto words = PageWords(*opened, p, starts[p]);
    boxes.insert(boxes.end(), words.begin(), words.end());
  }
  return boxes;
}

base::Result<std::unique_ptr<core::port::Drawn>> Documents::Draw(const base::Context& ctx,
                                                                 std::string_view bytes) {
  if (auto err = ctx.Err(); !err) return std::unexpected(err.error());
  auto pool = Pool();
  if (!pool) return std::unexpected(pool.error());
  auto scan = std::make_unique<Scan>(std::string(bytes));
  if (auto err = scan->Open(ctx, **pool, limits_.Wait); !err) return std::unexpected(err.error());
  return std::unique_ptr<core::port::Drawn>(std::move(scan));
}

}  // namespace tarvo::adapter::pdf
