/*
 * Turns bytes into libxml2 trees and answers small questions about their nodes. ParseXml and
 * ParseHtml hand back an owning Tree. The lookups return node pointers and name views that point
 * into that tree, so it must outlive them. Element lookups go through Named, which drops the
 * prefix and ignores ASCII case.
 */
#include "core/epub/markup.hpp"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <strings.h>

#include <climits>

namespace tarvo::core::epub {

namespace {

const char* Chars(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

// Lengths are compared first because strncasecmp would accept a mere prefix: "item" must not match
// "itemref".
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

void Gather(const xmlNode* n, std::string& out, int depth) {
  // Bounds the recursion on deeply nested markup; text below this depth is left out.
  if (depth > 1000) return;
  for (const xmlNode* c = n->children; c; c = c->next) {
    if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
      if (c->content) out += Chars(c->content);
    } else if (c->type == XML_ELEMENT_NODE) {
      Gather(c, out, depth + 1);
    }
  }
}

}  // namespace

Tree ParseXml(std::string_view bytes, std::string* why) {
  if (bytes.size() > INT_MAX) return nullptr;
  // libxml2 keeps the last error between calls, so without this an older parse's message could end
  // up in `why`.
  xmlResetLastError();
  Tree t(xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                       XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR |
                           XML_PARSE_NOWARNING));
  // In recovery mode broken input can still give a document, so one without a root element counts
  // as failure too.
  if (!t || !xmlDocGetRootElement(t.get())) {
    const xmlError* e = xmlGetLastError();
    if (why) *why = e && e->message ? std::string(e->message) : "no element in it";
    while (why && !why->empty() && why->back() == '\n') why->pop_back();
    return nullptr;
  }
  return t;
}

Tree ParseHtml(std::string_view bytes) {
  if (bytes.size() > INT_MAX) return nullptr;
  // Content documents are UTF-8 unless a byte-order mark says UTF-16; the HTML parser would
  // otherwise take Latin-1 for a document without a charset.
  const bool utf16 = bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') ||
                                           (bytes[0] == '\xFE' && bytes[1] == '\xFF'));
  // Unlike ParseXml this does not check for a root element, so callers must expect a tree without
  // one.
  return Tree(htmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr,
                             utf16 ? nullptr : "UTF-8",
                             HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR |
                                 HTML_PARSE_NOWARNING | HTML_PARSE_NOIMPLIED));
}

std::string_view NameOf(const xmlNode* n) {
  if (!n || !n->name) return {};
  std::string_view name = Chars(n->name);
  if (auto colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  return name;
}

bool Named(const xmlNode* n, std::string_view name) {
  return n && n->type == XML_ELEMENT_NODE && SameName(NameOf(n), name);
}

std::string Attribute(const xmlNode* n, std::string_view name) {
  if (!n || n->type != XML_ELEMENT_NODE) return {};
  for (const xmlAttr* a = n->properties; a; a = a->next) {
    if (!a->name) continue;
    std::string written = Chars(a->name);
    // The XML parser splits "epub:type" into prefix and name; joining them again lets both "type"
    // and "epub:type" find it.
    if (a->ns && a->ns->prefix) written = std::string(Chars(a->ns->prefix)) + ":" + written;
    if (!SameName(written, name) && !SameName(Chars(a->name), name)) continue;
    std::string value;
    // A value may be spread over several child nodes, so they are joined.
    for (const xmlNode* c = a->children; c; c = c->next)
      if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content)
        value += Chars(c->content);
    return value;
  }
  return {};
}

std::vector<xmlNode*> Children(const xmlNode* n, std::string_view name) {
  std::vector<xmlNode*> out;
  if (!n) return out;
  for (xmlNode* c = n->children; c; c = c->next)
    if (Named(c, name)) out.push_back(c);
  return out;
}

xmlNode* Child(const xmlNode* n, std::string_view name) {
  if (!n) return nullptr;
  for (xmlNode* c = n->children; c; c = c->next)
    if (Named(c, name)) return c;
  return nullptr;
}

std::string TextBelow(const xmlNode* n) {
  std::string out;
  if (n) Gather(n, out, 0);
  return out;
}

}  // namespace tarvo::core::epub
