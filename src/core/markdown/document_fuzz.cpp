// libFuzzer target: reads arbitrary bytes as a note, then applies a sequence of document
// changes decoded from the input and checks every promise of the editor (edit_check). The note
// is taken from the front of the input and the choices from its end, so a plain note file is a
// good seed. Aborts on any violation.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/markdown/document.hpp"
#include "core/markdown/edit_check.hpp"
#include "core/markdown/parse.hpp"

namespace {

using tarvo::core::markdown::Document;
namespace check = tarvo::core::markdown::check;

class Bytes : public check::Chooser {
 public:
  explicit Bytes(FuzzedDataProvider& fdp) : fdp_(fdp) {}
  uint32_t Pick(uint32_t n) override { return fdp_.ConsumeIntegralInRange<uint32_t>(0, n - 1); }

 private:
  FuzzedDataProvider& fdp_;
};

[[noreturn]] void Violated(const std::string& raw, const std::string& what) {
  std::fprintf(stderr, "violation: %s\nnote was %zu bytes\n", what.c_str(), raw.size());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  std::string raw = fdp.ConsumeRandomLengthString(size);
  tarvo::core::domain::FileRef ref{"fuzz.md", tarvo::core::domain::KindNote, 0, 0};

  // Reading never fails and never crashes.
  tarvo::core::domain::Note note = tarvo::core::markdown::Parse(ref, raw);
  if (note.Title.empty()) Violated(raw, "a note without a title");

  auto doc = Document::Open(raw);
  if (!doc) {
    if (note.FrontmatterErr.empty()) Violated(raw, "Open failed on a readable frontmatter");
    return 0;
  }
  if (doc->Bytes() != raw) Violated(raw, "opening and writing back changed the bytes");

  Bytes chooser(fdp);
  for (int step = 0; step < 12; ++step) {
    check::Change c = check::Choose(chooser, doc->Bytes());
    check::Outcome o = check::Apply(*doc, c, "fuzz.md");
    if (!o.violation.empty()) Violated(raw, o.violation);
    if (o.reread) {
      auto again = Document::Open(doc->Bytes());
      if (!again) break;
      *doc = std::move(*again);
    }
    if (fdp.remaining_bytes() == 0) break;
  }
  return 0;
}
