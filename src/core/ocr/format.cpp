/*
 * Turns recognised pages into one stored string and back. Write keeps a running offset that counts
 * only the bytes Read will return, so its boxes and parts point into the text Read gives, not into
 * the stored string. Read first drops the note lines, then takes form feeds in pairs and records a
 * mark where each pair stood.
 */
#include "core/ocr/ocr.hpp"

namespace tarvo::core::ocr {

Written Write(std::span<const Page> pages) {
  Written out;
  int64_t offset = 0;  // what Read will give back
  for (const auto& page : pages) {
    out.File += "\f\f\n";
    // A page without a size would divide by zero below, so it yields no boxes; its text and parts
    // are still written.
    const bool measured = page.Width > 0 && page.Height > 0;
    for (size_t i = 0; i < page.Blocks.size(); ++i) {
      const Block& b = page.Blocks[i];
      if (i > 0) {
        out.File += "\n\n";
        offset += 2;
      }
      if (measured)
        for (const auto& s : b.Spans)
          out.Boxes.push_back({page.At, static_cast<int32_t>(offset + s.Start),
                               static_cast<int32_t>(s.Length),
                               static_cast<float>(double(s.Box.Min.X) / page.Width),
                               static_cast<float>(double(s.Box.Min.Y) / page.Height),
                               static_cast<float>(double(s.Box.Max.X) / page.Width),
                               static_cast<float>(double(s.Box.Max.Y) / page.Height)});
      // Needs offset before it moves past this block, as the spans above do.
      if (b.Head && !b.Text.empty()) out.Parts.push_back({offset, int64_t(b.Text.size()), b.Depth});
      out.File += b.Text;
      offset += int64_t(b.Text.size());
    }
    out.File += "\n";
    offset += 1;
  }
  return out;
}

namespace {

// The file without its notes (lines whose first byte is 0).
std::string WithoutNotes(std::string_view file) {
  std::string out;
  out.reserve(file.size());
  size_t i = 0;
  while (i < file.size()) {
    size_t end = file.find('\n', i);
    end = end == std::string_view::npos ? file.size() : end + 1;
    if (file[i] != '\0') out.append(file.substr(i, end - i));
    i = end;
  }
  return out;
}

}  // namespace

Reading Read(std::string_view file) {
  // Declared out here because file becomes a view into it and has to stay valid until the return.
  std::string kept;
  if (file.find('\0') != std::string_view::npos) {
    kept = WithoutNotes(file);
    file = kept;
  }
  Reading r;
  if (file.find('\f') == std::string_view::npos) {
    r.Text = std::string(file);
    return r;
  }
  r.Text.reserve(file.size());
  std::string_view rest = file;
  for (;;) {
    size_t first = rest.find('\f');
    if (first == std::string_view::npos) {
      r.Text.append(rest);
      break;
    }
    r.Text.append(rest.substr(0, first));
    // What stands between two form feeds is a label and is dropped; a form feed without a partner
    // loses only itself.
    size_t second = rest.find('\f', first + 1);
    if (second == std::string_view::npos) {
      r.Text.append(rest.substr(first + 1));
      break;
    }
    rest = rest.substr(second + 1);
    if (!rest.empty() && rest.front() == '\n') rest.remove_prefix(1);
    // The length of the text so far is where the page begins: "\f\f\nA\n\f\f\nB\n" gives marks 0
    // and 2.
    r.Marks.push_back({int64_t(r.Text.size())});
  }
  return r;
}

}  // namespace tarvo::core::ocr
