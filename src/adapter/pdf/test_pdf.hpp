// Small PDF files made in tests: pages of text in Helvetica (each line placed where the test
// says), page turns, and outlines written as raw dictionaries so that tests can break them.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace tarvo::adapter::pdf::testing {

struct TextLine {
  double x = 72, y = 720;  // the baseline's start, in points from the lower-left corner
  std::string text;        // PDF string syntax is escaped for ( ) and backslash
  double size = 12;
};

struct TestPage {
  std::vector<TextLine> lines;
  int rotate = 0;
  double width = 612, height = 792;
};

class PdfBuilder {
 public:
  // Object numbers: 1 catalog, 2 page tree, 3 font; then what is added.
  int Add(std::string body) {
    objects_.push_back(std::move(body));
    return static_cast<int>(objects_.size()) + 3;
  }
  // Reserves a number for an object written later with Set (for entries that point at each
  // other).
  int Reserve() { return Add(""); }
  void Set(int number, std::string body) { objects_[number - 4] = std::move(body); }

  int AddPage(const TestPage& page) {
    std::string content;
    for (const auto& l : page.lines) {
      std::string escaped;
      for (char c : l.text) {
        if (c == '(' || c == ')' || c == '\\') escaped.push_back('\\');
        escaped.push_back(c);
      }
      content += fmt::format("BT /F1 {} Tf {} {} Td ({}) Tj ET\n", l.size, l.x, l.y, escaped);
    }
    int stream = Add(fmt::format("<< /Length {} >>\nstream\n{}endstream", content.size(), content));
    int number = Add(fmt::format(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Rotate {} /Contents {} 0 R "
        "/Resources << /Font << /F1 3 0 R >> >> >>",
        page.width, page.height, page.rotate, stream));
    pages_.push_back(number);
    return number;
  }
  const std::vector<int>& Pages() const { return pages_; }

  // The catalog gets `catalogExtra` inside its dictionary (e.g. "/Outlines 9 0 R"). With a
  // `fanOut`, the pages hang under intermediate nodes of that many pages each.
  std::string Build(const std::string& catalogExtra = "", size_t fanOut = 0) const {
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    auto put = [&](int number, const std::string& body) {
      offsets.push_back(out.size());
      out += fmt::format("{} 0 obj\n{}\nendobj\n", number, body);
    };
    put(1, "<< /Type /Catalog /Pages 2 0 R " + catalogExtra + " >>");
    std::vector<std::string> objects = objects_;
    std::string kids;
    if (fanOut == 0) {
      for (int p : pages_) kids += fmt::format("{} 0 R ", p);
    } else {
      // Intermediate nodes after the other objects; pages keep /Parent 2 0 R, which readers
      // do not check when they walk down.
      for (size_t at = 0; at < pages_.size(); at += fanOut) {
        std::string some;
        size_t n = std::min(fanOut, pages_.size() - at);
        for (size_t i = at; i < at + n; ++i) some += fmt::format("{} 0 R ", pages_[i]);
        objects.push_back(fmt::format("<< /Type /Pages /Parent 2 0 R /Kids [{}] /Count {} >>", some, n));
        kids += fmt::format("{} 0 R ", objects.size() + 3);
      }
    }
    put(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages_.size()));
    put(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (size_t i = 0; i < objects.size(); ++i) put(static_cast<int>(i) + 4, objects[i]);
    const size_t xref = out.size();
    out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets.size() + 1);
    for (size_t o : offsets) out += fmt::format("{:010} 00000 n \n", o);
    out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n",
                       offsets.size() + 1, xref);
    return out;
  }

 private:
  std::vector<std::string> objects_;
  std::vector<int> pages_;
};

// A page with one line of text per entry, 20 points apart from the top.
inline TestPage Lines(std::vector<std::string> texts) {
  TestPage p;
  double y = 720;
  for (auto& t : texts) {
    p.lines.push_back({72, y, std::move(t)});
    y -= 20;
  }
  return p;
}

}  // namespace tarvo::adapter::pdf::testing
