// The tools on the books and papers filed beside the notes: which there are and whether a
// model has read them, and a run of one's text in the offsets a search gives.
#include <fmt/format.h>

#include <set>
#include <string>
#include <vector>

#include "adapter/mcp/core.hpp"
#include "adapter/mcp/records.hpp"

namespace tarvo::adapter::mcp {

namespace domain = core::domain;
using base::Context;
using base::Result;

namespace {

struct DocumentOut {
  std::string path;
  bool read = false;
};
struct ListOut {
  std::vector<DocumentOut> documents;
  std::string says;
};
struct RunIn {
  std::string path;
  int64_t start = 0, length = 0;
};
struct RunOut {
  std::string text, location;
  int64_t start = 0, length = 0, whole = 0;
};

}  // namespace

template <>
struct Shape<DocumentOut> {
  static auto Fields() {
    return std::tuple(Required("path", &DocumentOut::path), Required("read", &DocumentOut::read));
  }
};
template <>
struct Shape<ListOut> {
  static auto Fields() {
    return std::tuple(Required("documents", &ListOut::documents), Optional("says", &ListOut::says));
  }
};
template <>
struct Shape<RunIn> {
  static auto Fields() {
    return std::tuple(
        Required("path", &RunIn::path, "the document, as source_list gives it"),
        Required("start", &RunIn::start, "where the run begins in the document's text, in bytes"),
        Required("length", &RunIn::length, "how much to read, in bytes"));
  }
};
template <>
struct Shape<RunOut> {
  static auto Fields() {
    return std::tuple(
        Required("text", &RunOut::text),
        Optional("location", &RunOut::location,
                 "where the run begins in the document's own numbering"),
        Required("start", &RunOut::start,
                 "where the run begins, which is what was asked for held within the text"),
        Required("length", &RunOut::length, "how long the run is"),
        Required("whole", &RunOut::whole,
                 "how long the document's text is, so what stands on either side can be asked "
                 "for"));
  }
};

namespace {

constexpr std::string_view kListAbout =
    "List the books, papers and scans filed in the vault beside its notes, and say of each "
    "whether a model has read it. A scanned document carries no text of its own until it is "
    "read, and nothing in the words of a document that does carry text says whether that text is "
    "any good. Use this before asking for one to be read.";
constexpr std::string_view kReadAbout =
    "Read a stretch of one document's own text, in the offsets a search's passage carries. A "
    "passage is a window cut to a size and it ends where it was cut, so what answers the "
    "question often stands just past it: ask for the run beginning at the passage's start plus "
    "its length to read on, or for one beginning before it to read back. The text is what the "
    "reader that made it wrote, corrections and all, which is the text a search matched. Notes "
    "are read with note_read.";

}  // namespace

void addSourceTools(Toolbox& box, const Core& core) {
  const core::usecase::UseCases* cases = core.Cases;

  box.Add<Nothing, ListOut>(
      "source_list", "List the documents a vault holds", std::string(kListAbout),
      [cases, core](const Context& ctx, const Nothing&) -> Result<ListOut> {
        const std::string id = core.Showing().Vault.ID;
        auto books = cases->Sources.Fingerprints(ctx, id, domain::KindBook);
        if (!books) return base::Fail(books.error());
        auto recognised = cases->Sources.Recognised(ctx, id, domain::KindBook);
        if (!recognised) return base::Fail(recognised.error());
        std::set<std::string> read;
        for (const auto& r : *recognised)
          if (!r.From.empty()) read.insert(r.Path);
        ListOut out;
        for (const auto& [path, ref] : *books) out.documents.push_back({path, read.contains(path)});
        return out;
      });

  box.Add<RunIn, RunOut>(
      "source_read", "Read a run of a document's text", std::string(kReadAbout),
      [cases, core](const Context& ctx, const RunIn& in) -> Result<RunOut> {
        if (in.start < 0 || in.length < 0)
          return base::Fail(
              "a run begins at or after the start of the text, and its length is zero or more");
        auto run =
            cases->ReadSource.Execute(ctx, core.Showing().Vault, in.path, in.start, in.length);
        if (!run) return base::Fail(run.error());
        return RunOut{run->Text, run->Location, run->Start, run->Length, run->Size};
      });
}

}  // namespace tarvo::adapter::mcp
