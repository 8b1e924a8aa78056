// Checks that a change of a Document keeps its promise: every byte outside the run it changes is
// written back exactly, a refused change leaves the document as it was, and reading the result
// with Parse shows the intended change and nothing else. Used by the property test and the
// fuzzer; it works from Parse's view of the note before and after, not from the editor's own
// bookkeeping.
//
// Not thread-safe (a Chooser carries state); use one per thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/domain/types.hpp"
#include "core/markdown/document.hpp"

namespace tarvo::core::markdown::check {

// A source of choices: a pseudo-random generator in tests, the input's bytes in the fuzzer.
class Chooser {
 public:
  virtual ~Chooser() = default;
  // A number in [0, n); n > 0.
  virtual uint32_t Pick(uint32_t n) = 0;
};

enum class Op {
  kSetTitle,
  kSetIdentifier,
  kAddLink,
  kRemoveLink,
  kUpdateLink,
  kPointLinksAt,
  kSetBody,
  kSetHeading,
  kInsertHeading,
  kPointProseAt,
};
inline constexpr int kOps = 10;

struct Change {
  Op op = Op::kSetTitle;
  std::string text;        // title, identifier, body, heading, or the new name
  domain::Link link;       // AddLink; the fields of UpdateLink
  domain::Address target;  // RemoveLink, UpdateLink, PointLinksAt, PointProseAt
  domain::LinkRole role;   // RemoveLink
};
std::string Describe(const Change& c);

// A change for the document whose bytes are `raw`: its targets are mostly links the note has,
// its texts are drawn from a set of awkward ones (YAML look-alikes, quotes, line breaks,
// Unicode, bracketed names).
Change Choose(Chooser& chooser, std::string_view raw);

struct Outcome {
  bool applied = false;    // the change was made (false: refused, or nothing to do)
  bool disturbed = false;  // refused with ErrDisturbs
  std::string violation;   // empty when every promise held
  // The change gave a note without frontmatter a body whose first line is "---" (or replaced
  // such a line): read from its bytes, the file now splits differently from the document, so a
  // caller goes on with a document opened afresh.
  bool reread = false;
};
// Applies `change` to `doc` and checks it. `path` is the note's path (for its title).
Outcome Apply(Document& doc, const Change& change, std::string_view path = "note.md");

}  // namespace tarvo::core::markdown::check
