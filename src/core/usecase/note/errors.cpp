/*
 * Builds the refusals that carry details and holds the small checks that the note use cases run on
 * sizes, bodies and paths before they write. The two public builders pair a message with a detail
 * object that a caller can get back by type. The checks in `detail` answer success or a named
 * refusal and change nothing, so they can run in any order.
 */
#include "core/usecase/note/errors.hpp"

#include <fmt/format.h>

#include <memory>

#include "base/quote.hpp"
#include "base/vault_path.hpp"
#include "core/usecase/note/detail.hpp"

namespace tarvo::core::usecase::note {

base::Error NowhereError(std::string matched, std::string instead) {
  auto detail = std::make_shared<Nowhere>();
  // The message is composed first because the strings are moved into the detail afterwards.
  std::string message =
      matched.empty()
          ? std::string("no part of this stretch is in the note")
          : fmt::format("this stretch is not in the note; it holds {} where the stretch has {}",
                        base::Quote(instead), base::Quote(matched + "…"));
  detail->Matched = std::move(matched);
  detail->Instead = std::move(instead);
  return base::Error::WithDetail(std::move(message), std::move(detail));
}

base::Error TwiceError(int places) {
  auto detail = std::make_shared<Twice>();
  detail->Places = places;
  return base::Error::WithDetail(
      fmt::format("this stretch stands in {} places; take in enough of what is around one of "
                  "them to tell it from the others",
                  places),
      std::move(detail));
}

namespace detail {

// Wrapping the cause keeps base::Is true for it, while the words gain what it is about.
base::Error Saying(const base::Error& cause, std::string_view more) {
  return base::Error::Wrapping(fmt::format("{}: {}", cause.Message(), more), {cause});
}

base::Status Sized(std::size_t size) {
  // The limit itself is allowed: 1048576 bytes pass, 1048577 do not.
  if (size <= kMaxNoteBytes) return base::Ok();
  return base::Fail(
      Saying(ErrTooLarge, fmt::format("{} bytes, and {} is the most", size, kMaxNoteBytes)));
}

base::Status ReadsBack(std::string_view path, std::size_t size) {
  if (size <= kMaxNoteBytes) return base::Ok();
  return base::Fail(Saying(
      ErrTooLarge, fmt::format("{} would be {} bytes with its frontmatter, and a note is read up to "
                               "{}: write less",
                               path, size, kMaxNoteBytes)));
}

base::Status Prose(std::string_view body) {
  // Only the local view is shortened. "---\nrole" is refused with or without the mark, while
  // "----" and "--- x" pass because something else follows the three dashes.
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  if (!body.starts_with("---")) return base::Ok();
  body.remove_prefix(3);
  // "\n" and "\r\n" end the line; so do a lone "\r" and the end of the text, because the body
  // is written with its line breaks made whole, and "---" alone on the first line of a file
  // opens a frontmatter block.
  if (body.empty() || body.front() == '\n' || body.front() == '\r')
    return base::Fail(ErrBodyRefused);
  return base::Ok();
}

std::string Cleaned(std::string_view path) {
  if (path.empty()) return {};
  return base::CleanPath(path);
}

base::Result<std::string> Inside(std::string_view path) {
  // The path is judged as given, before cleaning.
  if (!base::IsLocalPath(path)) return base::Fail(base::Wrap(port::ErrOutside, path));
  return base::CleanPath(path);
}

bool Unset(const domain::FileRef& ref) {
  // Both must be zero: an empty file with a time still counts as a fingerprint.
  return ref.Size == 0 && ref.MTime == 0;
}

std::chrono::system_clock::time_point Time(const Clock& now) {
  return now ? now() : std::chrono::system_clock::now();
}

}  // namespace detail
}  // namespace tarvo::core::usecase::note
