// Refusals of the note use cases, tested with base::Is through any wrapping. The refusals of
// editing a note file are those of the markdown package, under the same values.
#pragma once

#include <string>

#include "base/error.hpp"
#include "core/markdown/document.hpp"

namespace tarvo::core::usecase::note {

inline const base::Error ErrNoNote = base::Error::New("the vault holds no note at this path");
inline const base::Error ErrUnnameable = base::Error::New("a note cannot be given this title");
inline const base::Error ErrTooLarge =
    base::Error::New("this is more text than a note is written with");
inline const base::Error ErrBodyRefused = base::Error::New(
    "a body is the prose below the frontmatter, and this one begins with a frontmatter block; "
    "send what note_read gave you, or use the link tools to change the frontmatter");
inline const base::Error ErrAlreadyWritten =
    base::Error::New("this replacement is already in the note");

inline const base::Error& ErrNotAHeading = markdown::ErrNotAHeading;
inline const base::Error& ErrUnreadable = markdown::ErrUnreadable;
inline const base::Error& ErrInline = markdown::ErrInline;
inline const base::Error& ErrUnterminated = markdown::ErrUnterminated;

// The most bytes a note's text may have.
inline constexpr std::size_t kMaxNoteBytes = 1048576;

// A stretch to replace that the note does not hold. `Matched` is the longest beginning of the
// stretch that the note does hold (empty when none), `Instead` what the note has where that
// beginning stands. Found with base::As<Nowhere>.
struct Nowhere : base::ErrorDetail {
  std::string Matched;
  std::string Instead;
};
// "no part of this stretch is in the note", or "this stretch is not in the note; it holds %q
// where the stretch has %q" (Instead, then Matched followed by "…").
base::Error NowhereError(std::string matched, std::string instead);

// A stretch to replace that stands in several places. Found with base::As<Twice>.
struct Twice : base::ErrorDetail {
  int Places = 0;
};
// "this stretch stands in %d places; take in enough of what is around one of them to tell it
// from the others"
base::Error TwiceError(int places);

}  // namespace tarvo::core::usecase::note
