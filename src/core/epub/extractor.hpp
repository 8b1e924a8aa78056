// The text of a book's content documents, written one after the other, with what the reading
// met on the way: where each document and each element with an id begins, the headings, and
// the page-break markers.
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::core::epub {

struct Heading {
  std::string Title;
  int64_t Offset = 0;
  int Level = 0;  // 1 to 6
};

struct Break {
  std::string Label;
  int64_t Offset = 0;
};

class Extractor {
 public:
  // Adds the document at `path` (its markup in `bytes`).
  void Document(const std::string& path, std::string_view bytes);

  const std::string& Text() const { return text_; }
  std::string TakeText() { return std::move(text_); }
  // Where the document at `path` begins; -1 when it was not read.
  int64_t DocumentStart(const std::string& path) const;
  // Where the element `path#id` begins; -1 when none was met.
  int64_t IdStart(const std::string& key) const;
  const std::vector<Heading>& Headings() const { return headings_; }
  const std::vector<Break>& Breaks() const { return breaks_; }

 private:
  void Walk(const xmlNode* n, int depth);
  void Element(const xmlNode* n, int depth);
  void Write(std::string_view s);
  void BreakLine();

  std::string text_;
  std::map<std::string, int64_t> documents_;
  std::map<std::string, int64_t> ids_;
  std::vector<Heading> headings_;
  std::vector<Break> breaks_;
  std::string path_;
  int pre_ = 0;
};

}  // namespace tarvo::core::epub
