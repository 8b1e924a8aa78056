/*
 * Serves a document's page sizes and single pages as JPEG. A page is looked for in memory, then on
 * the optional shelf, and only then drawn from a document taken from the pool; after a success the
 * next page is prepared in the background. The pool and the pictures in memory form one state that
 * Empty swaps as a whole, while a running request keeps the state it began with. A document's scan
 * and its cached sizes are used only under its drawing lock.
 */
#include "adapter/webui/assets/viewer.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "adapter/webui/assets/jpeg.hpp"

namespace tarvo::adapter::webui::assets {

const base::Error errNoPage = base::Error::New("no such page in this document");
const base::Error errTooLarge = base::Error::New("the picture would be too large to draw");

namespace {

// The drawing lock of a document, taken before `ctx` ends (errBusy otherwise).
base::Result<std::unique_lock<std::timed_mutex>> drawingLock(const base::Context& ctx,
                                                             Document& doc,
                                                             std::chrono::milliseconds patience) {
  // The context's own deadline decides; `patience` counts only when it has none.
  auto until = ctx.Deadline().value_or(base::Clock::now() + patience);
  std::unique_lock lock(doc.drawing, std::defer_lock);
  if (!lock.try_lock_until(until)) return base::Fail(errBusy);
  return lock;
}

}  // namespace

Viewer::Viewer(core::port::Documents& documents, Shelf* shelf, Options options)
    : documents_(documents), shelf_(shelf), options_(options) {
  state_ = std::make_shared<state>(
      state{Pool::Make(options_.Kept), std::make_shared<Pictures>(options_.Memory)});
}

Viewer::~Viewer() {
  // The read-ahead uses this object and may hold a document, so it is joined before the pool is
  // closed.
  Settle();
  now()->docs->Close();
}

void Viewer::Settle() {
  std::lock_guard lock(aheadMu_);
  if (ahead_.joinable()) ahead_.join();
}

void Viewer::Empty() {
  // New requests find the fresh state at once, while running ones hold the old one through their
  // shared pointer. Closing the old pool waits for the documents they have in use; a take they
  // begin after that fails with errBusy.
  auto old = state_.exchange(std::make_shared<state>(
      state{Pool::Make(options_.Kept), std::make_shared<Pictures>(options_.Memory)}));
  old->docs->Close();
}

std::pair<std::size_t, int64_t> Viewer::Held() const {
  // Both numbers are read from one state, so they belong together even if Empty runs in between.
  auto s = now();
  return {s->docs->Open(), s->drawn->Bytes()};
}

base::Result<Fingerprint> Viewer::standing(const base::Context& ctx,
                                           const core::port::VaultReader& reader,
                                           const std::string& path) const {
  auto ref = reader.Stat(ctx, path);
  if (!ref) return base::Fail(ref.error());
  // The path is the one Stat reports, not the one asked for, so spellings it maps to one file
  // share a key.
  return Fingerprint{reader.Root(), ref->Path, ref->Size, ref->MTime};
}

base::Result<Pool::Taken> Viewer::opening(const base::Context& ctx, state& s,
                                          std::shared_ptr<const core::port::VaultReader> reader,
                                          const Fingerprint& fp) {
  // The opening may outlast the request that began it, so the reader is shared and the path
  // copied. `c` is the pool's context, which the request's timeout does not touch.
  return s.docs->Take(ctx, fp, [this, reader, path = fp.Path](const base::Context& c)
                                   -> base::Result<std::unique_ptr<core::port::Drawn>> {
    auto bytes = reader->Read(c, path);
    if (!bytes) return base::Fail(bytes.error());
    return documents_.Draw(c, *bytes);
  });
}

base::Result<Shape> Viewer::Document(const base::Context& parent,
                                     std::shared_ptr<const core::port::VaultReader> reader,
                                     const std::string& path) {
  // One time limit covers the whole request: stat, opening, the wait for the lock and the
  // measuring.
  auto [ctx, cancel] = base::WithTimeout(parent, options_.Patience);
  auto fp = standing(ctx, *reader, path);
  if (!fp) return base::Fail(fp.error());
  auto s = now();
  auto doc = opening(ctx, *s, reader, *fp);
  if (!doc) return base::Fail(doc.error());
  // Declared after `doc`, so it is released first. Giving the document back may lead to its
  // destruction, and the mutex must not be locked then.
  auto lock = drawingLock(ctx, **doc, options_.Patience);
  if (!lock) return base::Fail(lock.error());
  // Measured once per open document: a long book has thousands of pages to load, each asked
  // only while the request still waits for it.
  auto& sheets = (*doc)->sheets;
  const int pages = std::min((*doc)->scan->Pages(), core::port::kMostPages);
  if (sheets.capacity() == 0) sheets.reserve(static_cast<std::size_t>(std::max(pages, 0)));
  // The number of sheets is also the next page to measure. If an earlier request stopped after 300
  // of 1000 pages, this one goes on at page 300.
  while (static_cast<int>(sheets.size()) < pages) {
    if (ctx.Done()) return base::Fail(errBusy);
    auto size = (*doc)->scan->Size(static_cast<int>(sheets.size()));
    // An unreadable page is entered as 0 by 0, which keeps index and page number equal; it is not
    // measured again while the document stays open.
    sheets.push_back(size ? *size : std::pair{0.0, 0.0});
  }
  // The sizes are copied while the lock is held, since another request may use `sheets` as soon as
  // it is released.
  return Shape{pages, std::vector(sheets.begin(), sheets.begin() + std::max(pages, 0))};
}

base::Result<std::string> Viewer::Page(const base::Context& parent,
                                       std::shared_ptr<const core::port::VaultReader> reader,
                                       const std::string& path, int page, int wide) {
  auto [ctx, cancel] = base::WithTimeout(parent, options_.Patience);
  auto fp = standing(ctx, *reader, path);
  if (!fp) return base::Fail(fp.error());
  auto s = now();
  const Shot shot{*fp, page, wide};
  auto jpeg = picture(ctx, *s, reader, shot);
  if (!jpeg) return jpeg;
  // Runs only after a success, so asking for a page past the end does not start a read-ahead of
  // the one after it.
  readAhead(s, reader, Shot{*fp, page + 1, wide});
  return jpeg;
}

base::Result<std::string> Viewer::picture(const base::Context& ctx, state& s,
                                          std::shared_ptr<const core::port::VaultReader> reader,
                                          const Shot& shot) {
  // Called only when the picture is neither held nor being drawn, and on this thread before Draw
  // returns, so capturing by reference works. A picture from the shelf spares opening the document
  // at all.
  return s.drawn->Draw(ctx, shot, [&]() -> base::Result<std::string> {
    if (shelf_)
      if (auto kept = shelf_->Get(shot)) return std::move(*kept);
    auto drawn = drawing(ctx, s, reader, shot);
    if (drawn && shelf_) shelf_->Put(shot, *drawn);
    return drawn;
  });
}

base::Result<std::string> Viewer::drawing(const base::Context& ctx, state& s,
                                          std::shared_ptr<const core::port::VaultReader> reader,
                                          const Shot& shot) {
  auto doc = opening(ctx, s, reader, shot.Of);
  if (!doc) return base::Fail(doc.error());
  auto lock = drawingLock(ctx, **doc, options_.Patience);
  if (!lock) return base::Fail(lock.error());
  auto& scan = *(*doc)->scan;
  const int pages = std::min(scan.Pages(), core::port::kMostPages);
  // Pages count from 0: with 10 pages, 0 to 9 pass and 10 is refused.
  if (shot.At < 0 || shot.At >= pages)
    return base::Fail(base::Error::Wrapping(
        fmt::format("{}: page {} of {}", errNoPage.Message(), shot.At, pages), {errNoPage}));
  auto& points = (*doc)->points;
  auto known = points.find(shot.At);
  if (known == points.end()) {
    // A page the count names but the engine cannot load (a count that lies) is no page.
    auto size = scan.Size(shot.At);
    if (!size)
      return base::Fail(base::Error::Wrapping(
          fmt::format("{}: page {} cannot be read", errNoPage.Message(), shot.At),
          {errNoPage, size.error()}));
    // Cutting off the fraction can only raise the resolution worked out below, so the picture does
    // not come out narrower than asked.
    const int width = static_cast<int>(size->first);
    if (width <= 0) return base::Failf("page {} has no width", shot.At);
    known = points.emplace(shot.At, std::pair{width, size->second}).first;
  }
  // The smallest whole resolution that makes the page at least `wide` pixels wide.
  const auto [width, height] = known->second;
  // A page 595 points wide asked at 1200 pixels needs 145.2 dpi, rounded up to 146, which gives
  // 1207 pixels. A width of 0 or less ends at 1 dpi.
  const double dpi = std::max(1.0, std::ceil(72.0 * shot.Wide / width));
  // What the engine would draw, checked before it draws: a narrow page asked wide is very tall.
  const double wide = std::ceil(std::max(1, width) * dpi / 72.0);
  const double high = std::ceil(std::max(0.0, height) * dpi / 72.0);
  // A page 10 by 1000 points asked at 1000 pixels wide needs 7200 dpi and would be 100000 pixels
  // high. The area is multiplied as doubles, so it cannot overflow an integer.
  if (wide > kMostSide || high > kMostSide || wide * high > double(kMostPixels))
    return base::Fail(base::Error::Wrapping(
        fmt::format("{}: page {} at {} pixels wide would be {:.0f} by {:.0f} pixels, more than "
                    "the {} a picture may have",
                    errTooLarge.Message(), shot.At, shot.Wide, wide, high, kMostPixels),
        {errTooLarge}));
  // Waiting for the document and its lock may have used up the time. This is the last chance to
  // stop, as Image takes no context.
  if (auto st = ctx.Err(); !st) return base::Fail(errBusy);
  auto image = scan.Image(shot.At, dpi);
  if (!image) return base::Fail(image.error());
  return Jpeg(*image, options_.Quality);
}

void Viewer::readAhead(std::shared_ptr<state> s,
                       std::shared_ptr<const core::port::VaultReader> reader, Shot shot) {
  if (s->drawn->Has(shot)) return;
  // When a read-ahead is already running, this one is skipped, not queued; the page is then drawn
  // when it is asked for.
  if (reading_.exchange(true)) return;  // one read-ahead at a time
  // Settle joins the same thread object, so replacing it and joining it both happen under this
  // mutex.
  std::lock_guard lock(aheadMu_);
  if (ahead_.joinable()) ahead_.join();  // it has freed the place: it is ending
  ahead_ = std::jthread([this, s = std::move(s), reader = std::move(reader),
                         shot = std::move(shot)] {
    // The request may be over before this ends, so the work has a background context with its own
    // limit and holds the state and the reader itself.
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), options_.Ahead);
    (void)picture(ctx, *s, reader, shot);  // a page past the end fails here and is not kept
    // Cleared as the last step, so whoever takes the place next waits only briefly in the join.
    reading_ = false;
  });
}

}  // namespace tarvo::adapter::webui::assets
