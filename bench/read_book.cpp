// Prints the text of a PDF or EPUB file as tarvo reads it (for timing beside pdftotext and
// pandoc): read_book FILE.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "adapter/pdf/documents.hpp"
#include "core/epub/epub.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: read_book FILE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string bytes = ss.str();
  const std::string path = argv[1];
  std::string text;
  if (path.ends_with(".epub")) {
    auto book = tarvo::core::epub::Read(bytes);
    if (!book) {
      std::fprintf(stderr, "read_book: %s\n", book.error().Message().c_str());
      return 1;
    }
    text = std::move(book->Text);
  } else {
    auto reading = tarvo::adapter::pdf::Documents().Read(tarvo::base::Context::Background(), bytes);
    if (!reading) {
      std::fprintf(stderr, "read_book: %s\n", reading.error().Message().c_str());
      return 1;
    }
    text = std::move(reading->Text);
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
