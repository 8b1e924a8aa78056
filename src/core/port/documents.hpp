// Documents is the port through which the core reads PDF files: their text with the places of
// their outline and where each page's text begins, the boxes of the words of chosen pages, and
// pages drawn as pictures. Every operation works on the bytes of one file, so the caller decides
// where they come from.
//
// Any number of threads may call the operations at once; the implementation bounds how many
// documents are open at a time and makes the others wait. A Drawn belongs to one thread at a
// time and holds its share of that bound until it is closed.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "core/placed/placed.hpp"
#include "core/window/window.hpp"

namespace tarvo::core::port {

// The file is no document this reads (not a PDF, or too damaged to open).
inline const base::Error ErrNotADocument = base::Error::New("not a document this reads");
// The file needs a password.
inline const base::Error ErrEncrypted = base::Error::New("the document is locked");

// The pages of a document any part reads, measures or draws: the first ones of a longer one.
inline constexpr int kMostPages = 20000;

// The text of a document.
struct Reading {
  std::string Text;
  // The outline's entries with the byte offsets where they begin, sorted by offset.
  std::vector<window::Place> Places;
  // For each page read, the byte offset in Text where its text begins.
  std::vector<int64_t> Pages;
};

// A drawn page: RGBA, four bytes a pixel, rows top to bottom with no padding.
struct Picture {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Pixels;
};

// An open document for drawing its pages.
class Drawn {
 public:
  virtual ~Drawn() = default;
  // Every page of the file.
  virtual int Pages() const = 0;
  // Width and height of a page (from 0) as shown, in points.
  virtual base::Result<std::pair<double, double>> Size(int page) = 0;
  // The page drawn at `dpi` dots per inch (300 when dpi is 0 or less).
  virtual base::Result<Picture> Image(int page, double dpi) = 0;
  // Gives the document up; also done when the Drawn is destroyed.
  virtual void Close() = 0;
};

class Documents {
 public:
  virtual ~Documents() = default;
  virtual base::Result<Reading> Read(const base::Context& ctx, std::string_view bytes) = 0;
  // The word boxes of the wanted pages (from 0), given the page starts Read gave for the same
  // bytes. Pages outside those starts are left out; none left: no boxes, nothing opened.
  virtual base::Result<std::vector<placed::Box>> Placed(const base::Context& ctx,
                                                        std::string_view bytes,
                                                        std::span<const int64_t> starts,
                                                        std::span<const int> pages) = 0;
  virtual base::Result<std::unique_ptr<Drawn>> Draw(const base::Context& ctx,
                                                    std::string_view bytes) = 0;
};

}  // namespace tarvo::core::port
