// The text of a page as the adapter gives it, from MuPDF's structured text: block by block, each
// line's characters followed by one line break. AppendText and Characters walk the same
// characters in the same order and count the same bytes for each, so that offsets of word boxes
// fall on the text that Read gave.
#pragma once

#include <string>
#include <vector>

#include "adapter/pdf/engine.hpp"
#include "adapter/pdf/words.hpp"

namespace tarvo::adapter::pdf {

void AppendText(const fz_stext_page* page, std::string& out);

// The characters with their boxes carried by `toPage` from the shown page's coordinates into the
// page's own (see Words); the line breaks come as blank characters with no box.
std::vector<Character> Characters(const fz_stext_page* page, fz_matrix toPage);

}  // namespace tarvo::adapter::pdf
