// The package, navigation and content files of a book as trees, through libxml2. XML is read
// leniently and without fetching anything: no network, no external entities or DTDs, and
// entity references are never expanded into text. Content documents are read with the HTML
// parser, which lower-cases names and keeps prefixed attributes ("epub:type") as written.
#pragma once

#include <libxml/tree.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::core::epub {

struct FreeDoc {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Tree = std::unique_ptr<xmlDoc, FreeDoc>;

// Null when nothing could be made of the bytes; `why` then says what the parser said.
Tree ParseXml(std::string_view bytes, std::string* why);
Tree ParseHtml(std::string_view bytes);

// The element's name without its namespace prefix.
std::string_view NameOf(const xmlNode* n);
bool Named(const xmlNode* n, std::string_view name);
// The attribute of that name (its local name, or its whole name as written), compared without
// regard to ASCII case; empty when missing.
std::string Attribute(const xmlNode* n, std::string_view name);
// Child elements with that local name, in order; the first of them, or null.
std::vector<xmlNode*> Children(const xmlNode* n, std::string_view name);
xmlNode* Child(const xmlNode* n, std::string_view name);
// The text of every text node below `n`, in order.
std::string TextBelow(const xmlNode* n);

}  // namespace tarvo::core::epub
