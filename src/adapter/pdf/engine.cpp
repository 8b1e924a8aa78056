// Every function here keeps to plain C: its locals are trivially destructible, so MuPDF's
// longjmp from fz_throw to fz_catch skips nothing that needed running. Keep it that way: no
// std::string, no containers, no RAII inside these functions.
#include "adapter/pdf/engine.hpp"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace tarvo::adapter::pdf::engine {

namespace {

// Every allocation carries its size in front of it, so that the engine's memory can be counted
// and bounded: a hostile file must not take the machine's memory.
struct Budget {
  size_t used;
  size_t limit;
};
constexpr size_t kHeader = 16;  // keeps the engine's 16-byte alignment

void* Allocate(void* user, size_t size) {
  auto* b = static_cast<Budget*>(user);
  if (size > b->limit - b->used) return nullptr;
  auto* p = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (!p) return nullptr;
  std::memcpy(p, &size, sizeof size);
  b->used += size;
  return p + kHeader;
}

void Free(void* user, void* ptr) {
  if (!ptr) return;
  auto* b = static_cast<Budget*>(user);
  auto* p = static_cast<unsigned char*>(ptr) - kHeader;
  size_t size;
  std::memcpy(&size, p, sizeof size);
  b->used -= size;
  std::free(p);
}

void* Reallocate(void* user, void* old, size_t size) {
  if (!old) return Allocate(user, size);
  if (size == 0) {
    Free(user, old);
    return nullptr;
  }
  auto* b = static_cast<Budget*>(user);
  auto* p = static_cast<unsigned char*>(old) - kHeader;
  size_t was;
  std::memcpy(&was, p, sizeof was);
  if (size > was && size - was > b->limit - b->used) return nullptr;
  auto* q = static_cast<unsigned char*>(std::realloc(p, size + kHeader));
  if (!q) return nullptr;
  std::memcpy(q, &size, sizeof size);
  b->used = b->used - was + size;
  return q + kHeader;
}

void Quiet(void*, const char*) {}

void Keep(fz_context* ctx, Failure* failure) {
  const char* message = fz_caught_message(ctx);
  std::strncpy(failure->message, message ? message : "", sizeof failure->message - 1);
  failure->message[sizeof failure->message - 1] = 0;
}

// Copies UTF-8 text into a fixed buffer, cut at a character boundary.
void CopyText(const char* text, char* out, size_t room) {
  size_t n = text ? std::strlen(text) : 0;
  if (n >= room) {
    n = room - 1;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  if (n) std::memcpy(out, text, n);
  out[n] = 0;
}

// The page a destination names, or -1.
int DestinationPage(fz_context* ctx, pdf_document* doc, pdf_obj* dest) {
  if (pdf_is_name(ctx, dest) || pdf_is_string(ctx, dest)) dest = pdf_lookup_dest(ctx, doc, dest);
  if (pdf_is_dict(ctx, dest)) dest = pdf_dict_get(ctx, dest, PDF_NAME(D));
  if (!pdf_is_array(ctx, dest)) return -1;
  pdf_obj* target = pdf_array_get(ctx, dest, 0);
  if (pdf_is_dict(ctx, target)) return pdf_lookup_page_number(ctx, doc, target);
  return -1;
}

}  // namespace

fz_context* NewEngine(size_t memoryLimit) {
  auto* budget = static_cast<Budget*>(std::malloc(sizeof(Budget)));
  if (!budget) return nullptr;
  budget->used = 0;
  budget->limit = memoryLimit;
  fz_alloc_context alloc = {budget, Allocate, Reallocate, Free};
  // The store caches decoded resources (fonts, images) between pages of one document; a
  // quarter of the budget keeps rendering quick without letting the cache crowd parsing out.
  fz_context* ctx = fz_new_context(&alloc, nullptr, memoryLimit / 4);
  if (!ctx) {
    std::free(budget);
    return nullptr;
  }
  fz_set_error_callback(ctx, Quiet, nullptr);
  fz_set_warning_callback(ctx, Quiet, nullptr);
  return ctx;
}

void DropEngine(fz_context* ctx) {
  if (!ctx) return;
  void* budget = ctx->alloc.user;
  fz_drop_context(ctx);
  std::free(budget);
}

bool Open(fz_context* ctx, const unsigned char* data, size_t size, pdf_document** doc,
          Failure* failure) {
  fz_stream* stream = nullptr;
  pdf_document* d = nullptr;
  int locked = 0;
  fz_var(stream);
  fz_var(d);
  fz_var(locked);
  fz_try(ctx) {
    stream = fz_open_memory(ctx, data, size);
    d = pdf_open_document_with_stream(ctx, stream);
    if (pdf_needs_password(ctx, d) && !pdf_authenticate_password(ctx, d, "")) {
      locked = 1;
      fz_throw(ctx, FZ_ERROR_GENERIC, "a password is needed to open it");
    }
  }
  fz_always(ctx) { fz_drop_stream(ctx, stream); }
  fz_catch(ctx) {
    pdf_drop_document(ctx, d);
    Keep(ctx, failure);
    // MuPDF names the security handlers it cannot use ("unknown crypt filter", "unsupported
    // encryption"): those files are locked to it as well.
    failure->encrypted = locked || strcasestr(failure->message, "crypt") != nullptr;
    return false;
  }
  *doc = d;
  return true;
}

void DropDocument(fz_context* ctx, pdf_document* doc) { pdf_drop_document(ctx, doc); }

bool CountPages(fz_context* ctx, pdf_document* doc, int* count, Failure* failure) {
  fz_try(ctx) { *count = pdf_count_pages(ctx, doc); }
  fz_catch(ctx) {
    Keep(ctx, failure);
    return false;
  }
  return true;
}

bool MapPages(fz_context* ctx, pdf_document* doc) {
  fz_try(ctx) { pdf_load_page_tree(ctx, doc); }
  fz_catch(ctx) { return false; }
  return true;
}

void DropPageTree(fz_context* ctx, pdf_document* doc) { pdf_drop_page_tree(ctx, doc); }

bool LoadPage(fz_context* ctx, pdf_document* doc, int number, pdf_page** page, Failure* failure) {
  fz_try(ctx) { *page = pdf_load_page(ctx, doc, number); }
  fz_catch(ctx) {
    Keep(ctx, failure);
    return false;
  }
  return true;
}

void DropPage(fz_context* ctx, pdf_page* page) { fz_drop_page(ctx, page ? &page->super : nullptr); }

bool PageText(fz_context* ctx, pdf_page* page, fz_stext_page** text, Failure* failure) {
  fz_stext_options options;
  std::memset(&options, 0, sizeof options);
  // Ligatures expanded, white space as blanks, gaps between words as blanks, no images, and
  // nothing that lies wholly off the page.
  options.flags = FZ_STEXT_MEDIABOX_CLIP;
  fz_try(ctx) { *text = fz_new_stext_page_from_page(ctx, &page->super, &options); }
  fz_catch(ctx) {
    Keep(ctx, failure);
    return false;
  }
  return true;
}

void DropText(fz_context* ctx, fz_stext_page* text) { fz_drop_stext_page(ctx, text); }

bool PageGeometry(fz_context* ctx, pdf_page* page, Geometry* geometry, Failure* failure) {
  fz_try(ctx) {
    pdf_page_transform(ctx, page, &geometry->box, &geometry->toShown);
    int rotate = pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, page->obj, PDF_NAME(Rotate)));
    // As MuPDF draws it: any angle, taken to the nearest quarter turn.
    rotate %= 360;
    if (rotate < 0) rotate += 360;
    geometry->quarterTurns = ((rotate + 45) / 90) % 4;
  }
  fz_catch(ctx) {
    Keep(ctx, failure);
    return false;
  }
  return true;
}

bool PageBounds(fz_context* ctx, pdf_page* page, fz_rect* bounds, Failure* failure) {
  fz_try(ctx) { *bounds = pdf_bound_page(ctx, page); }
  fz_catch(ctx) {
    Keep(ctx, failure);
    return false;
  }
  return true;
}

bool Render(fz_context* ctx, pdf_page* page, float scale, fz_pixmap** pixmap, Failure* failure) {
  fz_try(ctx) {
    *pixmap = fz_new_pixmap_from_page(ctx, &page->super, fz_scale(scale, scale),
                                      fz_device_rgb(ctx), 0);
  }
  fz_catch(ctx) {
    Keep(ctx, failure);
    return false;
  }
  return true;
}

void DropPixmap(fz_context* ctx, fz_pixmap* pixmap) { fz_drop_pixmap(ctx, pixmap); }

bool OutlineFirst(fz_context* ctx, pdf_document* doc, pdf_obj** first, Failure* failure) {
  // Entries are kept while the walk holds them: repairing a damaged file while an entry is read
  // may drop the objects the document had loaded.
  fz_try(ctx) {
    *first = pdf_keep_obj(ctx, pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Outlines/First"));
  }
  fz_catch(ctx) {
    Keep(ctx, failure);
    return false;
  }
  return true;
}

bool ReadBookmark(fz_context* ctx, pdf_document* doc, pdf_obj* entry, Bookmark* bookmark,
                  Failure* failure) {
  bookmark->first = nullptr;
  bookmark->next = nullptr;
  bookmark->readable = false;
  bookmark->page = -1;
  bookmark->title[0] = 0;
  fz_try(ctx) {
    bookmark->identity = pdf_is_indirect(ctx, entry)
                             ? static_cast<uintptr_t>(pdf_to_num(ctx, entry))
                             : reinterpret_cast<uintptr_t>(entry) | (uintptr_t(1) << 63);
    if (!pdf_is_dict(ctx, entry)) fz_throw(ctx, FZ_ERROR_GENERIC, "an outline entry is no dictionary");
    bookmark->first = pdf_keep_obj(ctx, pdf_dict_get(ctx, entry, PDF_NAME(First)));
    bookmark->next = pdf_keep_obj(ctx, pdf_dict_get(ctx, entry, PDF_NAME(Next)));
  }
  fz_catch(ctx) {
    pdf_drop_obj(ctx, bookmark->first);
    bookmark->first = nullptr;
    Keep(ctx, failure);
    return false;
  }
  fz_try(ctx) {
    CopyText(pdf_to_text_string(ctx, pdf_dict_get(ctx, entry, PDF_NAME(Title))), bookmark->title,
             sizeof bookmark->title);
    pdf_obj* dest = pdf_dict_get(ctx, entry, PDF_NAME(Dest));
    if (!dest) {
      pdf_obj* action = pdf_dict_get(ctx, entry, PDF_NAME(A));
      if (pdf_name_eq(ctx, pdf_dict_get(ctx, action, PDF_NAME(S)), PDF_NAME(GoTo)))
        dest = pdf_dict_get(ctx, action, PDF_NAME(D));
    }
    bookmark->page = dest ? DestinationPage(ctx, doc, dest) : -1;
    bookmark->readable = true;
  }
  fz_catch(ctx) { Keep(ctx, failure); }
  return true;
}

void DropObject(fz_context* ctx, pdf_obj* obj) { pdf_drop_obj(ctx, obj); }

}  // namespace tarvo::adapter::pdf::engine
