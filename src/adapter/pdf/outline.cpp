#include "adapter/pdf/outline.hpp"

#include <unordered_set>

namespace tarvo::adapter::pdf {

namespace {

// Every run of white space as one blank, none at either end.
std::string Tidied(std::string_view s) {
  std::string out;
  bool gap = false;
  for (char ch : s) {
    const bool space = ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v';
    if (space) {
      gap = !out.empty();
      continue;
    }
    if (gap) out.push_back(' ');
    gap = false;
    out.push_back(ch);
  }
  return out;
}

struct Walk {
  const Opened& doc;
  std::span<const int64_t> starts;
  int maxDepth;
  int maxPlaces;
  std::unordered_set<uintptr_t> met;
  std::vector<OutlinePlace> places;
  std::vector<pdf_obj*> held;  // every entry reached, given back when the walk ends

  ~Walk() {
    for (pdf_obj* o : held) engine::DropObject(doc.ctx(), o);
  }

  void Chain(pdf_obj* entry, int level) {
    engine::Bookmark b;
    engine::Failure failure;
    while (entry) {
      if (!engine::ReadBookmark(doc.ctx(), doc.doc(), entry, &b, &failure)) return;
      if (b.first) held.push_back(b.first);
      if (b.next) held.push_back(b.next);
      if (!met.insert(b.identity).second) return;  // a cycle
      if (static_cast<int>(places.size()) >= maxPlaces) return;
      if (b.readable && b.page >= 0 && static_cast<size_t>(b.page) < starts.size()) {
        std::string title = Tidied(b.title);
        if (!title.empty()) places.push_back({std::move(title), starts[b.page], level});
      }
      if (b.first && level + 1 <= maxDepth) {
        pdf_obj* next = b.next;
        Chain(b.first, level + 1);
        entry = next;
      } else {
        entry = b.next;
      }
    }
  }
};

}  // namespace

std::vector<OutlinePlace> Outline(const Opened& doc, std::span<const int64_t> starts,
                                  int maxDepth, int maxPlaces) {
  pdf_obj* first = nullptr;
  engine::Failure failure;
  if (!engine::OutlineFirst(doc.ctx(), doc.doc(), &first, &failure) || !first) return {};
  // Each entry's page is found by its object: with the tree mapped that is a search of the map
  // instead of a walk of the whole tree.
  const bool mapped = engine::MapPages(doc.ctx(), doc.doc());
  std::vector<OutlinePlace> places;
  {
    Walk walk{doc, starts, maxDepth, maxPlaces, {}, {}, {first}};
    if (maxDepth >= 1) walk.Chain(first, 1);
    places = std::move(walk.places);
  }
  if (mapped) engine::DropPageTree(doc.ctx(), doc.doc());
  return places;
}

}  // namespace tarvo::adapter::pdf
