// Reading an EPUB book (EPUB 2 with an NCX, EPUB 3 with a navigation document) from the bytes
// of its file into one plain text: the spine's documents in reading order, the places where its
// sections begin (from its table of contents, else its headings) and where its printed pages
// begin (from its page list, else the page-break markers in its markup).
//
// A book is untrusted input. What it can cost is bounded: a file of the archive is read only
// when it really yields at most 16 MiB, and the spine's documents together at most 256 MiB;
// XML entities are never fetched or expanded into the text. Only a file that is no ZIP archive,
// a missing or unusable container and a missing or unreadable package document fail; everything
// else that cannot be read is left out and the rest of the book is read.
//
// Read is a pure function of its bytes and safe from any number of threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

namespace tarvo::core::epub {

inline const base::Error ErrNotArchive = base::Error::New("epub: not a zip archive");
inline const base::Error ErrNoContainer = base::Error::New("epub: no META-INF/container.xml");
inline const base::Error ErrNoPackage = base::Error::New("epub: no package document");

struct Place {
  std::string Title;  // white space collapsed
  int64_t Offset = 0;
  bool operator==(const Place&) const = default;
};

struct Page {
  std::string Label;  // white space collapsed
  int64_t Offset = 0;
  bool operator==(const Page&) const = default;
};

struct Book {
  std::string Text;
  std::vector<Place> Places;  // sorted by offset, stable
  std::vector<Page> Pages;    // sorted by offset, stable
};

// The bounds of one reading.
struct Limits {
  int64_t File = 16 << 20;        // bytes one file of the archive may yield
  int64_t Content = 256 << 20;    // bytes the spine's documents may yield together
};

// Reads the archive's files in one pass. The context is asked between files; once it ended, the
// reading stops and its error is returned.
base::Result<Book> Read(std::string_view bytes, const Limits& limits = {},
                        const base::Context& ctx = base::Context::Background());

}  // namespace tarvo::core::epub
