/*
 * Turns the bytes of an EPUB into a Book of text, places and pages. The container names the
 * package document, whose manifest and spine give the documents to read and the navigation files.
 * The spine's documents go through the Extractor first, because table-of-contents and page entries
 * are then placed by looking up their targets in it. Contents come from the NCX, else the
 * navigation document, else the headings; pages come from the NCX, else the breaks in the text.
 */
#include "core/epub/epub.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "core/epub/archive.hpp"
#include "core/epub/extractor.hpp"
#include "core/epub/markup.hpp"
#include "core/epub/paths.hpp"

namespace tarvo::core::epub {

namespace {

// A table-of-contents or page-list entry before it is placed in the text.
struct Entry {
  std::string Title;
  // Already resolved against the document that held the link, so it can be looked up without
  // knowing where it came from.
  Reference Ref;
};

base::Error With(const base::Error& named, std::string_view words) {
  return base::Join(named, base::Error::New(std::string(words)));
}

// The package document named by META-INF/container.xml.
base::Result<std::string> PackagePath(const Archive& zip, int64_t limit) {
  auto container = zip.Read("META-INF/container.xml", limit);
  // Read gives nothing for a missing, oversized or damaged file alike, so all three end in this
  // error.
  if (!container) return base::Fail(ErrNoContainer);
  std::string why;
  Tree tree = ParseXml(*container, &why);
  if (!tree) return base::Fail(With(ErrNoContainer, why));
  // The first rootfile with a path is only a fallback: a later one with the package media type
  // wins over it.
  std::string first;
  for (xmlNode* rootfiles : Children(xmlDocGetRootElement(tree.get()), "rootfiles"))
    for (xmlNode* rf : Children(rootfiles, "rootfile")) {
      std::string path = Attribute(rf, "full-path");
      if (path.empty()) continue;
      if (Attribute(rf, "media-type") == "application/oebps-package+xml") return Clean(path);
      if (first.empty()) first = path;
    }
  return first.empty() ? std::string() : Clean(first);  // empty: it names no rootfile
}

// What the package document says: the spine's documents, the NCX and the navigation document.
struct Package {
  // Archive paths in reading order; a document referenced twice appears twice.
  std::vector<std::string> Spine;
  // Empty when the package names none, as is Nav.
  std::string Ncx;
  std::string Nav;
};

Package ReadPackage(const std::string& opfPath, xmlNode* root) {
  Package pkg;
  std::map<std::string, std::string> byId;
  std::map<std::string, std::string> mediaById;
  for (xmlNode* manifest : Children(root, "manifest"))
    for (xmlNode* item : Children(manifest, "item")) {
      // Hrefs are relative to the package document, not to the archive's root.
      Reference ref = Resolve(opfPath, Attribute(item, "href"));
      std::string id = Attribute(item, "id");
      std::string media = Attribute(item, "media-type");
      // The two maps are filled together, so an id in one is in the other; a repeated id keeps its
      // last item. An item without an id can still be picked as NCX or navigation document below.
      if (!id.empty() && !ref.Path.empty()) {
        byId[id] = ref.Path;
        mediaById[id] = media;
      }
      if (ref.Path.empty()) continue;
      if (media == "application/x-dtbncx+xml") pkg.Ncx = ref.Path;
      if (HasToken(Attribute(item, "properties"), "nav")) pkg.Nav = ref.Path;
    }
  if (xmlNode* spine = Child(root, "spine")) {
    if (std::string toc = Attribute(spine, "toc"); !toc.empty()) {
      auto it = mediaById.find(toc);
      // The spine's own choice overrides the NCX found by media type, but only when the id it
      // names really is an NCX.
      if (it != mediaById.end() && it->second == "application/x-dtbncx+xml") pkg.Ncx = byId[toc];
    }
    // References to unknown ids are passed over, so one bad entry does not cost the rest of the
    // book.
    for (xmlNode* ref : Children(spine, "itemref"))
      if (auto it = byId.find(Attribute(ref, "idref")); it != byId.end())
        pkg.Spine.push_back(it->second);
  }
  return pkg;
}

// Walks the points depth first, a parent before its children, so entries come out in the order of
// the printed contents. A point without content adds no entry, but its children are still read.
void NavPoints(const std::string& ncx, xmlNode* parent, std::vector<Entry>& out, int depth) {
  // Bounds the recursion, so that absurdly deep nesting cannot exhaust the stack.
  if (depth > 1000) return;
  for (xmlNode* point : Children(parent, "navPoint")) {
    if (xmlNode* content = Child(point, "content"))
      out.push_back({TextBelow(Child(Child(point, "navLabel"), "text")),
                     Resolve(ncx, Attribute(content, "src"))});
    NavPoints(ncx, point, out, depth + 1);
  }
}

// The NCX's navigation map and page list.
void ReadNcx(const std::optional<std::string>& bytes, const std::string& path,
             std::vector<Entry>& toc, std::vector<Entry>& pages) {
  if (!bytes) return;
  Tree tree = ParseXml(*bytes, nullptr);
  if (!tree) return;
  xmlNode* root = xmlDocGetRootElement(tree.get());
  NavPoints(path, Child(root, "navMap"), toc, 0);
  for (xmlNode* target : Children(Child(root, "pageList"), "pageTarget")) {
    xmlNode* content = Child(target, "content");
    if (!content) continue;
    // The value attribute is preferred as the page's label; the visible label text serves when it
    // is empty or absent.
    std::string title = Attribute(target, "value");
    if (title.empty()) title = TextBelow(Child(Child(target, "navLabel"), "text"));
    pages.push_back({std::move(title), Resolve(path, Attribute(content, "src"))});
  }
}

// Returns the first match in document order, or null when no nav element is marked as the table of
// contents by either attribute.
const xmlNode* FindToc(const xmlNode* n, int depth) {
  if (depth > 1000) return nullptr;
  for (const xmlNode* c = n->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    if (Named(c, "nav") && (HasToken(Attribute(c, "epub:type"), "toc") ||
                            HasToken(Attribute(c, "role"), "doc-toc")))
      return c;
    if (const xmlNode* found = FindToc(c, depth + 1)) return found;
  }
  return nullptr;
}

// Collects links with an href in document order, at whatever depth they lie in lists or other
// elements.
void Anchors(const std::string& nav, const xmlNode* n, std::vector<Entry>& out, int depth) {
  if (depth > 1000) return;
  for (const xmlNode* c = n->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    if (Named(c, "a")) {
      if (std::string href = Attribute(c, "href"); !href.empty())
        out.push_back({TextBelow(c), Resolve(nav, href)});
    }
    Anchors(nav, c, out, depth + 1);
  }
}

// The navigation document's table of contents.
std::vector<Entry> ReadNav(const std::optional<std::string>& bytes, const std::string& path) {
  std::vector<Entry> toc;
  if (!bytes) return toc;
  Tree tree = ParseHtml(*bytes);
  if (!tree) return toc;
  // libxml2's document and node structs begin with the same common fields, so the document can
  // serve as the root of a walk that reads only its children.
  const xmlNode* doc = reinterpret_cast<const xmlNode*>(tree.get());
  const xmlNode* nav = FindToc(doc, 0);
  // Without a marked table of contents, all links of the document are taken instead.
  Anchors(path, nav ? nav : doc, toc, 0);
  return toc;
}

// Where an entry lies in the text: at its element, else at its document; -1 when neither was
// read.
int64_t Placed(const Extractor& text, const Entry& e, std::string& title) {
  // Set even when the result is -1; callers use the title only with an offset of 0 or more.
  title = Collapsed(e.Title);
  // An entry without visible words or without a target path is dropped.
  if (title.empty() || e.Ref.Path.empty()) return -1;
  // An unknown fragment is no failure: the entry then falls back to the start of its document.
  if (!e.Ref.Fragment.empty())
    if (int64_t at = text.IdStart(e.Ref.Key()); at >= 0) return at;
  return text.DocumentStart(e.Ref.Path);
}

std::vector<Place> PlacesOf(const Extractor& text, const std::vector<Entry>& entries) {
  std::vector<Place> places;
  for (const auto& e : entries) {
    std::string title;
    if (int64_t at = Placed(text, e, title); at >= 0) places.push_back({std::move(title), at});
  }
  return places;
}

}  // namespace

base::Result<Book> Read(std::string_view bytes, const Limits& limits, const base::Context& ctx) {
  auto zip = Archive::Open(bytes);
  if (!zip) return base::Fail(With(ErrNotArchive, zip.error().Message()));

  auto opfPath = PackagePath(*zip, limits.File);
  if (!opfPath) return std::unexpected(opfPath.error());
  if (opfPath->empty()) return base::Fail(base::Error::Wrapping(
      fmt::format("{}: it names no rootfile", ErrNoContainer.Message()), {ErrNoContainer}));
  auto opf = zip->Read(*opfPath, limits.File);
  if (!opf)
    return base::Fail(base::Error::Wrapping(
        fmt::format("{}: {} is not in the archive", ErrNoPackage.Message(), *opfPath), {ErrNoPackage}));
  std::string why;
  Tree opfTree = ParseXml(*opf, &why);
  if (!opfTree) return base::Fail(With(ErrNoPackage, why));
  const Package pkg = ReadPackage(*opfPath, xmlDocGetRootElement(opfTree.get()));
  // pkg holds its own strings, so the tree can be freed before the book's documents are loaded.
  opfTree.reset();

  // The files the book needs, in one pass over the archive, within the content budget and a
  // file's worth for each navigation file. A spine document that pass did not bring is left
  // out: looking each one up again from the archive's start would cost the square of their
  // number. Only the two navigation files may be looked up again.
  std::set<std::string> wanted(pkg.Spine.begin(), pkg.Spine.end());
  wanted.insert(pkg.Ncx);
  wanted.insert(pkg.Nav);
  auto files = zip->ReadAll(wanted, limits.File, limits.Content + 2 * limits.File,
                            [&] { return ctx.Done(); });
  // A pass stopped by the context returns only part of the files; failing here keeps that part
  // from passing as a whole book.
  if (auto st = ctx.Err(); !st) return base::Fail(st.error());
  // The pointer leads into files, so it is valid only until that entry is erased below. Null means
  // the pass did not bring the file or it is above `limit`.
  auto take = [&](const std::string& path, int64_t limit) -> const std::string* {
    auto it = files.find(path);
    if (it == files.end() || static_cast<int64_t>(it->second.size()) > limit) return nullptr;
    return &it->second;
  };
  // Gives a copy, and reads the archive again only for a file the pass did not bring, for example
  // because the budget ended the pass first.
  auto file = [&](const std::string& path, int64_t limit) -> std::optional<std::string> {
    if (path.empty()) return std::nullopt;
    if (files.contains(path)) {
      if (const std::string* f = take(path, limit)) return *f;
      return std::nullopt;
    }
    return zip->Has(path) ? zip->Read(path, limit) : std::nullopt;
  };

  Extractor text;
  int64_t left = limits.Content;
  for (const auto& path : pkg.Spine) {
    if (left <= 0) break;
    if (auto st = ctx.Err(); !st) return base::Fail(st.error());
    // A document that does not fit is left out without ending the loop: with 100 bytes left, one
    // of 150 is skipped and a following one of 40 is still read, leaving 60. A path listed twice
    // is charged twice.
    const std::string* doc = take(path, std::min(left, limits.File));
    if (!doc) continue;
    left -= static_cast<int64_t>(doc->size());
    text.Document(path, *doc);
  }
  // The documents' bytes are no longer needed; the navigation files are.
  for (auto it = files.begin(); it != files.end();)
    it = it->first == pkg.Ncx || it->first == pkg.Nav ? std::next(it) : files.erase(it);

  std::vector<Entry> ncxToc, ncxPages;
  if (!pkg.Ncx.empty()) ReadNcx(file(pkg.Ncx, limits.File), pkg.Ncx, ncxToc, ncxPages);
  Book book;
  // All spine documents must have been through the extractor by now, or their entries would have
  // no offset.
  book.Places = PlacesOf(text, ncxToc);
  // Fewer than two placed entries do not count as a table of contents; the navigation document's
  // entries then replace them rather than add to them.
  if (book.Places.size() < 2 && !pkg.Nav.empty())
    book.Places = PlacesOf(text, ReadNav(file(pkg.Nav, limits.File), pkg.Nav));
  // The headings must meet the same minimum, so a book with a single heading ends up with no
  // places.
  if (book.Places.size() < 2) {
    book.Places.clear();
    if (text.Headings().size() >= 2)
      for (const auto& h : text.Headings()) book.Places.push_back({h.Title, h.Offset});
  }
  for (const auto& p : PlacesOf(text, ncxPages)) book.Pages.push_back({p.Title, p.Offset});
  // Breaks found in the text are used only when not one entry of the NCX page list could be
  // placed, so the two sources never mix.
  if (book.Pages.empty())
    for (const auto& b : text.Breaks()) book.Pages.push_back({b.Label, b.Offset});

  auto byOffset = [](const auto& a, const auto& b) { return a.Offset < b.Offset; };
  // Stable, so entries at the same offset keep their source order: a part stays ahead of its first
  // chapter when both point to the same spot.
  std::stable_sort(book.Places.begin(), book.Places.end(), byOffset);
  std::stable_sort(book.Pages.begin(), book.Pages.end(), byOffset);
  // Taken last, once every lookup in the extractor is done.
  book.Text = text.TakeText();
  return book;
}

}  // namespace tarvo::core::epub
