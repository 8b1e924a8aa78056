#include <fmt/format.h>

#include "base/utf.hpp"
#include "core/markdown/document.hpp"
#include "core/markdown/text.hpp"
#include "core/usecase/note/detail.hpp"
#include "core/usecase/note/notes.hpp"

namespace tarvo::core::usecase::note {

std::string_view Word(Found found) {
  switch (found) {
    case Found::Ok:
      return "ok";
    case Found::Missing:
      return "missing";
    case Found::NotANote:
      return "not a note";
    case Found::TooLarge:
      return "too large";
    case Found::NotText:
      return "not text";
    case Found::Unreadable:
      return "unreadable";
  }
  return "unreadable";
}

base::Result<Contents> Read::Execute(const base::Context& ctx, const domain::Vault& vault,
                                     std::string_view given) const {
  Contents out;
  out.Path = detail::Cleaned(given);
  auto reader = Readers.Open(vault);
  if (!reader) return base::Fail(reader.error());

  auto looked = (*reader)->Stat(ctx, out.Path);
  if (looked) {
    if (looked->Kind != domain::KindNote) {
      out.Outcome = Found::NotANote;
      return out;
    }
    if (static_cast<uint64_t>(looked->Size) > kMaxNoteBytes) {
      out.Outcome = Found::TooLarge;
      out.Ref = std::move(*looked);
      return out;
    }
  } else if (base::Is(looked.error(), port::ErrNotANote) ||
             base::Is(looked.error(), port::ErrNameTooLong)) {
    // No note can be there: not a file, or a name longer than the file system allows.
    out.Outcome = Found::NotANote;
    return out;
  } else if (!base::Is(looked.error(), base::ErrNotExist)) {
    return base::Fail(base::Wrap(looked.error(), fmt::format("look at {}", out.Path)));
  }

  // A path outside the vault, or into the application's own folder, names no note it holds.
  auto raw = (*reader)->Read(ctx, out.Path);
  if (!raw) {
    if (base::Is(raw.error(), base::ErrNotExist)) {
      out.Outcome = Found::Missing;
      return out;
    }
    if (base::Is(raw.error(), port::ErrOutside)) {
      out.Outcome = Found::NotANote;
      return out;
    }
    return base::Fail(raw.error());  // the reader's failure names the path
  }
  // Nothing was there when looked at, yet something could be read: not a note of this vault
  // (a name it does not hold, or a file that appeared in between).
  if (!looked) {
    out.Outcome = Found::NotANote;
    return out;
  }
  // The file may have grown between the look and the read.
  if (raw->size() > kMaxNoteBytes) {
    out.Outcome = Found::TooLarge;
    out.Ref = std::move(*looked);
    out.Ref.Size = static_cast<int64_t>(raw->size());
    return out;
  }
  if (!base::ValidUtf8(*raw)) {
    out.Outcome = Found::NotText;
    return out;
  }
  auto doc = markdown::Document::Open(*raw);
  if (!doc) {
    out.Outcome = Found::Unreadable;
    return out;
  }
  out.Outcome = Found::Ok;
  out.Body = markdown::Normalised(doc->Body());
  out.Ref = std::move(*looked);
  return out;
}

}  // namespace tarvo::core::usecase::note
