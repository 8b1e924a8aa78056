/*
 * Turns one document after another into a single text and notes the byte offsets where documents,
 * ids, headings and page breaks begin. Document parses a file and starts the walk; Walk sorts
 * nodes by type and hands elements to Element, which calls Walk again for the children. Text is
 * added only through Write and BreakLine, which decide by the last byte of text_ what is still
 * needed.
 */
#include "core/epub/extractor.hpp"

#include <array>
#include <algorithm>

#include "core/epub/markup.hpp"
#include "core/epub/paths.hpp"

namespace tarvo::core::epub {

namespace {

// Elements that start and end a line.
constexpr std::array<std::string_view, 31> kBlocks = {
    "address", "article", "aside", "blockquote", "body", "caption", "dd", "div", "dl", "dt",
    "figcaption", "figure", "footer", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hr", "li",
    "main", "nav", "ol", "p", "pre", "section", "table", "tr", "ul"};

bool Block(std::string_view name) {
  return std::find(kBlocks.begin(), kBlocks.end(), name) != kBlocks.end();
}

// Markup nested deeper than this is not read: a hostile document must not exhaust the stack.
constexpr int kDeepest = 1000;

}  // namespace

// A second call adds no empty line, so nested blocks can each break: "a " becomes "a\n" and stays
// so.
void Extractor::BreakLine() {
  if (!text_.empty() && text_.back() == ' ') text_.pop_back();
  if (!text_.empty() && text_.back() != '\n') text_.push_back('\n');
}

// Outside pre, a run of blanks split over two nodes still gives one blank, as the text's last byte
// is checked and not the input before it.
void Extractor::Write(std::string_view s) {
  if (pre_ > 0) {
    text_.append(s);
    return;
  }
  for (size_t i = 0; i < s.size();) {
    int n;
    if (SpaceAt(s.substr(i), &n)) {
      if (!text_.empty() && text_.back() != ' ' && text_.back() != '\n') text_.push_back(' ');
      i += n;
    } else {
      text_.push_back(s[i++]);
    }
  }
}

void Extractor::Document(const std::string& path, std::string_view bytes) {
  BreakLine();
  // A path met twice keeps its first offset, though its text is added again.
  documents_.emplace(path, static_cast<int64_t>(text_.size()));
  path_ = path;
  pre_ = 0;
  if (Tree tree = ParseHtml(bytes)) Walk(reinterpret_cast<const xmlNode*>(tree.get()), 0);
  BreakLine();
}

void Extractor::Walk(const xmlNode* n, int depth) {
  switch (n->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
      if (n->content) Write(reinterpret_cast<const char*>(n->content));
      return;
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
      for (const xmlNode* c = n->children; c; c = c->next) Walk(c, depth + 1);
      return;
    case XML_ELEMENT_NODE:
      if (depth <= kDeepest) Element(n, depth);
      return;
    default:
      return;  // comments, doctypes, processing instructions
  }
}

void Extractor::Element(const xmlNode* n, int depth) {
  const std::string_view name = NameOf(n);
  if (name == "head" || name == "title" || name == "script" || name == "style") return;
  if (name == "br") {
    BreakLine();
    return;
  }
  if (name == "td" || name == "th") Write(" ");
  const bool block = Block(name);
  if (block) BreakLine();
  // Taken after the line break, so a block's id points at its own line; of equal ids in a document
  // the first wins.
  if (std::string id = Attribute(n, "id"); !id.empty())
    ids_.emplace(path_ + "#" + id, static_cast<int64_t>(text_.size()));
  const int64_t start = static_cast<int64_t>(text_.size());
  const bool pre = name == "pre";
  // A count and not a flag, so leaving an inner pre does not end the outer one.
  pre_ += pre;
  for (const xmlNode* c = n->children; c; c = c->next) Walk(c, depth + 1);
  pre_ -= pre;
  if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
    // The title is cut from what the children just wrote, so they must be walked first.
    if (std::string title = Collapsed(std::string_view(text_).substr(start)); !title.empty())
      headings_.push_back({std::move(title), start, name[1] - '0'});
  }
  if (HasToken(Attribute(n, "epub:type"), "pagebreak") ||
      HasToken(Attribute(n, "role"), "doc-pagebreak")) {
    std::string label = Collapsed(Attribute(n, "title"));
    if (label.empty()) label = Collapsed(Attribute(n, "aria-label"));
    if (label.empty()) label = Collapsed(std::string_view(text_).substr(start));
    if (!label.empty()) breaks_.push_back({std::move(label), start});
  }
  if (block) BreakLine();
}

int64_t Extractor::DocumentStart(const std::string& path) const {
  auto it = documents_.find(path);
  return it == documents_.end() ? -1 : it->second;
}

// The key is path#id as Element builds it; unknown is -1, since 0 is a real offset.
int64_t Extractor::IdStart(const std::string& key) const {
  auto it = ids_.find(key);
  return it == ids_.end() ? -1 : it->second;
}

}  // namespace tarvo::core::epub
