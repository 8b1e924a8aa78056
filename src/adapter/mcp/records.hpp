// The records several tools answer with: a note as the tools name it, a passage of a source,
// a note's contents, a refusal of one item of a batch, a related note, and a new link.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "adapter/mcp/record.hpp"
#include "base/error.hpp"
#include "core/domain/types.hpp"

namespace tarvo::adapter::mcp {

struct NoteOut {
  std::string path, title, id;
};
template <>
struct Shape<NoteOut> {
  static auto Fields() {
    return std::tuple(
        Required("path", &NoteOut::path, "the note's path relative to the vault folder"),
        Required("title", &NoteOut::title, "what the note is called"),
        Optional("id", &NoteOut::id,
                 "the note's stable identifier, absent for a note written outside the "
                 "application"));
  }
};

inline NoteOut NoteOf(const core::domain::NoteRef& ref) {
  return {ref.Path, ref.Title, ref.ID};
}

struct NewLinkIn {
  std::string to, role, type, label, note;
};
template <>
struct Shape<NewLinkIn> {
  static auto Fields() {
    return std::tuple(
        Required("to", &NewLinkIn::to,
                 "the other note's name, or note://<identifier> when the name is ambiguous"),
        Required("role", &NewLinkIn::role,
                 "what kind of relationship this is: parent, child, jump, ref or attachment"),
        Optional("type", &NewLinkIn::type, "what the link is for, as a feature reads it"),
        Optional("label", &NewLinkIn::label,
                 "a few words naming the relationship, shown along the line"),
        Optional("note", &NewLinkIn::note, "why the link exists, in the person's words"));
  }
};

// The shared link a new link is written as: its target read as an address.
core::domain::Link written(const NewLinkIn& in);
// The bytes a new link carries.
std::size_t Weight(const NewLinkIn& in);

// A note's file as it was read or written: its size, a hyphen, its modification time in
// nanoseconds since the Unix epoch.
std::string fingerprintOf(const core::domain::FileRef& ref);
// The size and time a fingerprint stands for; the empty text gives an empty reference (a write
// without the check); anything else that is not two decimal numbers around a hyphen is refused.
base::Result<core::domain::FileRef> parseFingerprint(std::string_view text);

// Refusals of the sizes a call may carry.
inline constexpr std::size_t kMostBytes = 1048576;

}  // namespace tarvo::adapter::mcp
