/*
 * Produces a Document from a note, an EPUB, a PDF or a stored recognised reading. Reader::Of
 * chooses the way: with a producer it goes through Composed, which gathers the reading's files
 * from the derived store and hands them to Recognised; otherwise it loads the file from the vault
 * and Read picks the format by ReaderName. Both ways end in the same shape, with sections in Named
 * and Places and page labels in Paged.
 */
#include "core/text/source_text.hpp"

#include <fmt/format.h>

#include "core/epub/epub.hpp"
#include "core/ocr/ocr.hpp"

namespace tarvo::core::text {

namespace {

// Looks only at the last path component, so "a.pdf/b" has no extension. Only ASCII letters are
// lowered, whatever the locale.
std::string LowerExtension(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = last.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(last.substr(dot));
  for (auto& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return ext;
}

Document FromEpub(epub::Book&& book) {
  Document d;
  d.Text = std::move(book.Text);
  for (auto& p : book.Places) {
    // The title is copied here and moved on the next line; the other order would leave the mark
    // without its name.
    d.Named.push_back({p.Offset, p.Title});
    d.Places.push_back({std::move(p.Title), p.Offset});
  }
  // A page without a label gets no mark, so Locate falls back to the labelled page before it.
  for (auto& p : book.Pages)
    if (!p.Label.empty()) d.Paged.push_back({p.Offset, std::move(p.Label)});
  return d;
}

Document FromPdf(port::Reading&& r) {
  Document d;
  d.Text = std::move(r.Text);
  for (auto& p : r.Places) {
    d.Named.push_back({p.Offset, p.Title});
    d.Places.push_back(std::move(p));
  }
  for (size_t i = 0; i < r.Pages.size(); ++i)
    d.Paged.push_back({r.Pages[i], fmt::format("page {} of the file", i + 1)});
  return d;
}

}  // namespace

// Keeps a missing file apart from a failing store: only ErrNotExist becomes an empty optional, and
// other errors are passed on.
base::Result<std::optional<std::string>> Optional(const base::Context& ctx,
                                                  const port::DerivedStore& store,
                                                  const std::string& name) {
  auto got = store.Read(ctx, name);
  if (got) return std::optional<std::string>(std::move(*got));
  if (base::Is(got.error(), base::ErrNotExist)) return std::optional<std::string>();
  return std::unexpected(got.error());
}

// The kind is decided before the extension, so a note is "note-1" whatever its path ends in.
std::optional<std::string> ReaderName(const domain::FileRef& ref) {
  if (ref.Kind == domain::KindNote) return "note-1";
  const std::string ext = LowerExtension(ref.Path);
  if (ext == ".pdf") return "pdf-1";
  if (ext == ".epub") return "epub-1";
  return std::nullopt;
}

base::Result<Document> Read(const base::Context& ctx, port::Documents* documents,
                            std::string_view bytes, const domain::FileRef& ref) {
  auto reader = ReaderName(ref);
  if (!reader) return base::Fail(ErrUnreadable);
  if (*reader == "note-1") return Document{std::string(bytes), {}, {}, {}};
  if (*reader == "epub-1") {
    auto book = epub::Read(bytes, {}, ctx);
    if (!book) {
      // An ended context is reported as itself, not as ErrUnreadable; otherwise a cancelled read
      // would look like a bad file.
      if (auto err = ctx.Err(); !err) return std::unexpected(err.error());
      return base::Fail(base::Join(ErrUnreadable, book.error()));
    }
    return FromEpub(std::move(*book));
  }
  // Only "pdf-1" is left at this point, and it needs the port.
  if (!documents) return base::Fail(ErrUnreadable);
  auto reading = documents->Read(ctx, bytes);
  if (!reading) {
    if (auto err = ctx.Err(); !err) return std::unexpected(err.error());
    return base::Fail(base::Join(ErrUnreadable, reading.error()));
  }
  // A file with no pages has nothing to read, though it opened.
  if (reading->Pages.empty())
    return base::Fail(base::Join(ErrUnreadable, base::Error::New("the document has no pages")));
  return FromPdf(std::move(*reading));
}

Document Recognised(std::string_view reading, std::string_view partsBytes,
                    std::string_view boxesBytes, std::string_view correctionsBytes) {
  ocr::Reading r = ocr::Read(reading);
  std::vector<int64_t> starts;
  starts.reserve(r.Marks.size());
  for (const auto& m : r.Marks) starts.push_back(m.Offset);
  std::vector<ocr::Part> parts = DecodeParts(partsBytes);
  const auto corrections = DecodeCorrections(correctionsBytes);
  Document d;
  // The boxes matter only for placing corrections, so without any they are not even unpacked.
  if (!corrections.empty()) {
    auto boxes = placed::Unpack(boxesBytes);
    auto fixed = Prose(r.Text, starts, boxes, parts, corrections);
    d.Text = std::move(fixed.Text);
    // From here on the starts and parts are offsets into the corrected text, which the checks and
    // the cutting of titles below rely on.
    starts = std::move(fixed.PageStarts);
    parts = std::move(fixed.Parts);
  } else {
    d.Text = std::move(r.Text);
  }
  // The parts are taken all or none: one that starts before its predecessor, is empty or runs past
  // the text drops the whole list. This also keeps substr below within its range.
  bool ordered = true;
  int64_t previous = 0;
  for (const auto& p : parts) {
    if (p.Start < previous || p.Length <= 0 || p.Start < 0 ||
        p.Start + p.Length > int64_t(d.Text.size())) {
      ordered = false;
      break;
    }
    previous = p.Start;
  }
  if (ordered)
    for (const auto& p : parts) {
      std::string title = d.Text.substr(p.Start, p.Length);
      d.Named.push_back({p.Start, title});
      d.Places.push_back({std::move(title), p.Start});
    }
  // Pages are marked even when the parts were refused.
  for (size_t i = 0; i < starts.size(); ++i)
    d.Paged.push_back({starts[i], fmt::format("page {} of the file", i + 1)});
  return d;
}

std::string ReadingName(std::string_view from, std::string_view hash, std::string_view suffix) {
  return fmt::format("{}/{}{}", from, hash, suffix);
}

base::Result<Document> Composed(const base::Context& ctx, const port::DerivedStore& store,
                                std::string_view from, std::string_view hash) {
  std::optional<std::string> reading;
  // A finished ".txt" wins, and ".partial" is asked for only when there is none. A store error
  // ends the search instead of falling through to the partial reading.
  for (const char* suffix : {".txt", ".partial"}) {
    auto got = Optional(ctx, store, ReadingName(from, hash, suffix));
    if (!got) return std::unexpected(got.error());
    if (*got) {
      reading = std::move(*got);
      break;
    }
  }
  if (!reading) return base::Fail(ErrUnreadable);
  auto parts = Optional(ctx, store, ReadingName(from, hash, ".parts"));
  if (!parts) return std::unexpected(parts.error());
  auto fixes = Optional(ctx, store, ReadingName(from, hash, ".fixes"));
  if (!fixes) return std::unexpected(fixes.error());
  std::optional<std::string> boxes;
  // Saves a read of the store when there is nothing to correct.
  if (*fixes && !(*fixes)->empty()) {
    auto got = Optional(ctx, store, ReadingName(from, hash, ".boxes"));
    if (!got) return std::unexpected(got.error());
    boxes = std::move(*got);
  }
  // A missing side file is passed as no bytes, which decodes to no records.
  return Recognised(*reading, parts->value_or(""), boxes.value_or(""), fixes->value_or(""));
}

// With a producer, `path` is not used and Vault may be null; without one, Vault must be set.
base::Result<Document> Reader::Of(const base::Context& ctx, std::string_view path,
                                  std::string_view from, std::string_view hash) const {
  if (!from.empty()) {
    if (!Derived) return base::Fail(ErrUnreadable);
    return Composed(ctx, *Derived, from, hash);
  }
  auto ref = Vault->Stat(ctx, path);
  if (!ref) return std::unexpected(ref.error());
  // Stat comes first because its reference carries the kind and path by which Read picks the
  // reader.
  auto bytes = Vault->Read(ctx, path);
  if (!bytes) return std::unexpected(bytes.error());
  return Read(ctx, Documents, *bytes, *ref);
}

}  // namespace tarvo::core::text
