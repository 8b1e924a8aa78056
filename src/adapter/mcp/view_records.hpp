// The records of the tools that point the window: what each takes and answers with, each
// described once for its schema, its decoding and its encoding.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "adapter/mcp/record.hpp"
#include "adapter/mcp/records.hpp"

namespace tarvo::adapter::mcp {

struct NoteFocusIn {
  std::string path;
};
template <>
struct Shape<NoteFocusIn> {
  // Ties the field name a client sends to the member it fills. Renaming the text changes what
  // clients must send; renaming the member does not.
  static auto Fields() {
    return std::tuple(Required("path", &NoteFocusIn::path,
                               "the note to put in focus, by its path relative to the vault "
                               "folder"));
  }
};

struct NoteFocusOut {
  // Filled from the note that noteFocus looked up before moving the window.
  NoteOut focused;
};
template <>
struct Shape<NoteFocusOut> {
  static auto Fields() { return std::tuple(Required("focused", &NoteFocusOut::focused)); }
};

// One further passage to light. Unlike the main passage of SourceShowIn, sourceShow refuses it
// when its length is zero.
struct PlaceIn {
  // Signed, so that a negative number can be held and then refused with a message.
  int64_t start = 0, length = 0;
};
template <>
struct Shape<PlaceIn> {
  static auto Fields() {
    return std::tuple(
        Required("start", &PlaceIn::start,
                 "where the passage begins in the document's text, in bytes, as a search gives it"),
        Required("length", &PlaceIn::length,
                 "how long the passage is, in bytes, as a search gives it"));
  }
};

struct SourceShowIn {
  std::string path;
  int64_t start = 0, length = 0;
  // Counts towards the same limit as the main passage, so sourceShow takes at most seven here.
  std::vector<PlaceIn> also;
};
template <>
struct Shape<SourceShowIn> {
  // `also` is the one field a caller may leave out; `length` must be sent even when it is zero.
  static auto Fields() {
    return std::tuple(
        Required("path", &SourceShowIn::path,
                 "the document to open, by its path relative to the vault folder"),
        Required("start", &SourceShowIn::start,
                 "where the passage begins in the document's text, in bytes, as a search gives "
                 "it"),
        Required("length", &SourceShowIn::length,
                 "how long the passage is, in bytes, as a search gives it; zero opens the "
                 "document at its beginning"),
        Optional("also", &SourceShowIn::also,
                 "the other passages of the same document to light, as a search gives them"));
  }
};

struct SourceShowOut {
  // sourceShow sets this to true in every answer it gives; its refusals travel as errors instead.
  bool shown = false;
  // Tells the model what the person now sees: a whole note, a lit passage, or the document's
  // beginning.
  std::string says;
};
template <>
struct Shape<SourceShowOut> {
  static auto Fields() {
    return std::tuple(Required("shown", &SourceShowOut::shown),
                      Required("says", &SourceShowOut::says));
  }
};

}  // namespace tarvo::adapter::mcp
