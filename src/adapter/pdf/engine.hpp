// The one layer through which the PDF adapter calls MuPDF. MuPDF reports failures by longjmp
// out of fz_try; a longjmp that crosses a C++ frame with a destructor skips that destructor. So
// every MuPDF call that can fail is made here, inside functions whose locals are all trivially
// destructible, and comes back as a plain return code with the engine's message copied into a
// Failure. Nothing above this layer calls MuPDF except for reading the plain structures it
// hands out (structured text, pixmaps), which cannot fail.
//
// An engine (fz_context) belongs to one thread at a time; so do the documents, pages and
// structures made with it.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace tarvo::adapter::pdf::engine {

// What went wrong in a call: the engine's own words.
struct Failure {
  char message[512] = {};
  bool encrypted = false;  // the document needs a password, or its security is not understood
};

// A new engine whose allocations are counted and refused beyond `memoryLimit` bytes, with its
// messages kept off the standard error. Null when even that cannot be made.
fz_context* NewEngine(size_t memoryLimit);
void DropEngine(fz_context* ctx);

// Opens a PDF from memory (the bytes must outlive the document). A document that needs a
// password opens only when the empty password is enough; else Failure.encrypted is set.
bool Open(fz_context* ctx, const unsigned char* data, size_t size, pdf_document** doc,
          Failure* failure);
void DropDocument(fz_context* ctx, pdf_document* doc);
bool CountPages(fz_context* ctx, pdf_document* doc, int* count, Failure* failure);
// Maps the page tree once, so that finding the number of a page is quick; a tree that cannot be
// mapped is walked as needed instead. A mapped tree is dropped with DropPageTree before its
// document. No page may be loaded while the tree is mapped: MuPDF 1.21 then keeps a reference
// to every page it loads, and never gives it back.
bool MapPages(fz_context* ctx, pdf_document* doc);
void DropPageTree(fz_context* ctx, pdf_document* doc);

bool LoadPage(fz_context* ctx, pdf_document* doc, int number, pdf_page** page, Failure* failure);
void DropPage(fz_context* ctx, pdf_page* page);
// The page's characters in lines and blocks, in the coordinates of the page as shown.
bool PageText(fz_context* ctx, pdf_page* page, fz_stext_page** text, Failure* failure);
void DropText(fz_context* ctx, fz_stext_page* text);

// The page before rotation: its box in the file's own coordinates (y growing upwards), the
// transform from those coordinates to the shown page's, and its turn in quarter turns
// clockwise (0 to 3).
struct Geometry {
  fz_rect box;
  fz_matrix toShown;
  int quarterTurns;
};
bool PageGeometry(fz_context* ctx, pdf_page* page, Geometry* geometry, Failure* failure);
// The page's box as shown, in points.
bool PageBounds(fz_context* ctx, pdf_page* page, fz_rect* bounds, Failure* failure);
// The page drawn in RGB at `scale` times its size in points.
bool Render(fz_context* ctx, pdf_page* page, float scale, fz_pixmap** pixmap, Failure* failure);
void DropPixmap(fz_context* ctx, fz_pixmap* pixmap);

// One entry of the outline, read without following anything but its own dictionary.
struct Bookmark {
  uintptr_t identity;  // the same for the same entry, however it is reached
  pdf_obj* first;      // first child, or null; kept for the caller (DropObject)
  pdf_obj* next;       // next sibling, or null; kept for the caller (DropObject)
  bool readable;       // title and page below could be read
  int page;            // the page its destination or go-to action names; -1 when none
  char title[1024];    // UTF-8, cut at a character boundary
};
// The first entry of the document's outline, or null; kept for the caller (DropObject).
bool OutlineFirst(fz_context* ctx, pdf_document* doc, pdf_obj** first, Failure* failure);
// Reads one entry. Returns false only when not even its links could be read.
bool ReadBookmark(fz_context* ctx, pdf_document* doc, pdf_obj* entry, Bookmark* bookmark,
                  Failure* failure);

void DropObject(fz_context* ctx, pdf_obj* obj);

}  // namespace tarvo::adapter::pdf::engine
