// The tools that point the window: a note put in focus, a passage of a document shown with its
// words lit. They are registered only when the endpoint has a window to point.
#include <fmt/format.h>

#include <string>
#include <vector>

#include "adapter/mcp/core.hpp"
#include "adapter/mcp/records.hpp"
#include "base/error.hpp"
#include "core/port/vault_folder.hpp"

namespace tarvo::adapter::mcp {

namespace domain = core::domain;
using base::Context;
using base::Result;

namespace {

constexpr std::size_t kMostPlaces = 8;

struct FocusIn {
  std::string path;
};
struct FocusOut {
  NoteOut focused;
};
struct PlaceIn {
  int64_t start = 0, length = 0;
};
struct ShowIn {
  std::string path;
  int64_t start = 0, length = 0;
  std::vector<PlaceIn> also;
};
struct ShownOut {
  bool shown = false;
  std::string says;
};

}  // namespace

template <>
struct Shape<FocusIn> {
  static auto Fields() {
    return std::tuple(Required("path", &FocusIn::path,
                               "the note to put in focus, by its path relative to the vault "
                               "folder"));
  }
};
template <>
struct Shape<FocusOut> {
  static auto Fields() { return std::tuple(Required("focused", &FocusOut::focused)); }
};
template <>
struct Shape<PlaceIn> {
  static auto Fields() {
    return std::tuple(Required("start", &PlaceIn::start), Required("length", &PlaceIn::length));
  }
};
template <>
struct Shape<ShowIn> {
  static auto Fields() {
    return std::tuple(
        Required("path", &ShowIn::path,
                 "the document to open, by its path relative to the vault folder"),
        Required("start", &ShowIn::start,
                 "where the passage begins in the document's text, in bytes, as a search gives "
                 "it"),
        Required("length", &ShowIn::length,
                 "how long the passage is, in bytes, as a search gives it; zero opens the "
                 "document at its beginning"),
        Optional("also", &ShowIn::also,
                 "the other passages of the same document to light, as a search gives them"));
  }
};
template <>
struct Shape<ShownOut> {
  static auto Fields() {
    return std::tuple(Required("shown", &ShownOut::shown), Required("says", &ShownOut::says));
  }
};

namespace {

constexpr std::string_view kFocusAbout =
    "Make a note the one the person is looking at, so that the neighbourhood they see is drawn "
    "around it. Use it while talking about a note, or after changing one. It reads nothing back: "
    "`note_read` does that.";
constexpr std::string_view kShowAbout =
    "Open one of the vault's documents in front of the person at one passage: the page it stands "
    "on is drawn, and the words of it are lit. `note_search` gives the range of every passage it "
    "answers with, and this takes that range as it stands. Where a question is answered in "
    "several places of one document, name the rest under `also`: the person is taken to the "
    "first and the others are lit where they fall. Use it when somebody asks to be shown "
    "something in a book, or to put what you are talking about in front of them.";

// The file the vault holds at `path`, with its kind.
Result<domain::FileRef> holding(const Context& ctx, const core::port::VaultReaders& readers,
                                const domain::Vault& vault, const std::string& path) {
  auto reader = readers.Open(vault);
  if (!reader) return base::Fail(reader.error());
  auto ref = (*reader)->Stat(ctx, path);
  if (!ref) {
    if (base::Is(ref.error(), base::ErrNotExist) || base::Is(ref.error(), core::port::ErrNotANote))
      return base::Failf("this vault holds nothing at {}", path);
    return base::Fail(ref.error());
  }
  return *ref;
}

}  // namespace

void addViewTools(Toolbox& box, const Core& core) {
  if (!core.View) return;
  const core::usecase::UseCases* cases = core.Cases;
  core::port::View* view = core.View;

  box.Add<FocusIn, FocusOut>(
      "note_focus", "Put a note in front of the person", std::string(kFocusAbout),
      [cases, core, view](const Context& ctx, const FocusIn& in) -> Result<FocusOut> {
        if (in.path.empty()) return base::Fail("name the note to put in focus");
        auto found = cases->Notes.Notes(ctx, core.Showing().Vault.ID, {in.path});
        if (!found) return base::Fail(found.error());
        auto it = found->find(in.path);
        if (it == found->end()) return base::Failf("no note at {}", in.path);
        view->Focus(ctx, domain::Place{.Path = in.path, .Start = 0, .Length = 0, .Also = {}});
        return FocusOut{NoteOf(it->second)};
      });

  box.Add<ShowIn, ShownOut>(
      "source_show", "Show the person a passage of a document", std::string(kShowAbout),
      [cases, core, view](const Context& ctx, const ShowIn& in) -> Result<ShownOut> {
        if (in.path.empty()) return base::Fail("name the document to show");
        if (in.start < 0 || in.length < 0)
          return base::Fail(
              "a passage begins at or after the start of the text, and its length is zero or more");
        if (in.also.size() + 1 > kMostPlaces)
          return base::Failf("light at most {} places of one document", kMostPlaces);
        auto held = holding(ctx, cases->Readers, core.Showing().Vault, in.path);
        if (!held) return base::Fail(held.error());
        domain::Place place{.Path = in.path, .Start = in.start, .Length = in.length, .Also = {}};
        for (const auto& a : in.also) {
          if (a.start < 0 || a.length <= 0)
            return base::Fail(
                "a passage begins at or after the start of the text, and is longer than nothing");
          place.Also.push_back({a.start, a.length});
        }
        view->Focus(ctx, place);
        if (held->Kind == domain::KindNote)
          return ShownOut{true, "the note is in front of them, and a note is shown whole"};
        if (in.length > 0)
          return ShownOut{true, "the document is open at that passage, with the words of it lit"};
        return ShownOut{true, "the document is open at its beginning"};
      });
}

}  // namespace tarvo::adapter::mcp
