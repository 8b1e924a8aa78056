// The records of the tools on the books and papers beside the notes: what each takes and
// answers with, each described once for its schema, its decoding and its encoding.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "adapter/mcp/record.hpp"

namespace tarvo::adapter::mcp {

// Both fields are required, so a document with read false still says so; an optional flag would be
// left out of the answer when false.
struct DocumentOut {
  std::string path;
  bool read = false;
};
template <>
struct Shape<DocumentOut> {
  static auto Fields() {
    return std::tuple(Required("path", &DocumentOut::path), Required("read", &DocumentOut::read));
  }
};

struct SourceListOut {
  std::vector<DocumentOut> documents;
  // Optional, so it is left out of the answer when empty, while documents is written even as an
  // empty list.
  std::string says;
};
template <>
struct Shape<SourceListOut> {
  static auto Fields() {
    return std::tuple(Required("documents", &SourceListOut::documents),
                      Optional("says", &SourceListOut::says));
  }
};

// A client must send start and length even when they are 0: Decode refuses a call that lacks
// either, and the defaults here do not stand in for them.
struct SourceReadIn {
  std::string path;
  int64_t start = 0, length = 0;
};
template <>
struct Shape<SourceReadIn> {
  static auto Fields() {
    return std::tuple(
        Required("path", &SourceReadIn::path, "the document, as source_list gives it"),
        Required("start", &SourceReadIn::start,
                 "where the run begins in the document's text, in bytes"),
        Required("length", &SourceReadIn::length, "how much to read, in bytes"));
  }
};

// The start may differ from the one asked for, so the next run should be counted from this answer:
// with start 200, length 300 and whole 1000, it begins at 500 and 500 remain. All three numbers
// are written even when zero.
struct SourceReadOut {
  std::string text, location;
  int64_t start = 0, length = 0, whole = 0;
};
template <>
struct Shape<SourceReadOut> {
  static auto Fields() {
    return std::tuple(
        Required("text", &SourceReadOut::text),
        Optional("location", &SourceReadOut::location,
                 "where the run begins in the document's own numbering"),
        Required("start", &SourceReadOut::start,
                 "where the run begins, which is what was asked for held within the text"),
        Required("length", &SourceReadOut::length, "how long the run is"),
        Required("whole", &SourceReadOut::whole,
                 "how long the document's text is, so what stands on either side can be asked "
                 "for"));
  }
};

}  // namespace tarvo::adapter::mcp
