// The tools that point the window: a note put in focus, a passage of a document shown with its
// words lit. They are registered only when the endpoint has a window to point.
#include <string>

#include "adapter/mcp/records.hpp"
#include "adapter/mcp/tools.hpp"
#include "adapter/mcp/view_records.hpp"
#include "adapter/mcp/view_texts.hpp"
#include "base/error.hpp"
#include "core/port/vault_folder.hpp"

namespace tarvo::adapter::mcp {

namespace {

namespace domain = core::domain;
using base::Context;
using base::Result;

// The main passage and those under `also` together.
constexpr std::size_t kMostPlaces = 8;

// Whether the endpoint has a window to point: without one these tools are left out.
bool viewing(const Core& core) {
  return core.View != nullptr;
}

Result<NoteFocusOut> noteFocus(const Core& core, const Context& ctx, const NoteFocusIn& in) {
  if (in.path.empty()) return base::Fail("name the note to put in focus");
  // The lookup takes a set of paths and answers with a map, so a path that holds no note shows up
  // as a missing key, not as an error; hence the second test below.
  auto found = core.Cases->Questions.Notes(ctx, core.Showing().Vault, {in.path});
  if (!found) return base::Fail(found.error());
  auto it = found->find(in.path);
  if (it == found->end()) return base::Failf("no note at {}", in.path);
  // Zero start and length ask for no passage. This runs only after the note was found, so a wrong
  // path leaves the window where it was.
  core.View->Focus(ctx, domain::Place{.Path = in.path, .Start = 0, .Length = 0, .Also = {}});
  return NoteFocusOut{NoteOf(it->second)};
}

// Every refusal, including one for a bad entry in `also`, returns before Focus is called, so a
// failed call never moves the window.
Result<SourceShowOut> sourceShow(const Core& core, const Context& ctx, const SourceShowIn& in) {
  if (in.path.empty()) return base::Fail("name the document to show");
  // A length of zero passes, as it asks for the document's beginning.
  if (in.start < 0 || in.length < 0)
    return base::Fail(
        "a passage begins at or after the start of the text, and its length is zero or more");
  // The 1 is the main passage: seven others make eight and pass, eight others make nine and are
  // refused.
  if (in.also.size() + 1 > kMostPlaces)
    return base::Failf("light at most {} places of one document", kMostPlaces);
  // Fails the call when the lookup does, and gives the kind that decides the wording of the
  // answer.
  auto held = core.Cases->Questions.Holding(ctx, core.Showing().Vault, in.path);
  if (!held) return base::Fail(held.error());
  domain::Place place{.Path = in.path, .Start = in.start, .Length = in.length, .Also = {}};
  for (const auto& a : in.also) {
    // Stricter than the main passage: start 10 with length 0 is refused, because there would be no
    // words to light.
    if (a.start < 0 || a.length <= 0)
      return base::Fail(
          "a passage begins at or after the start of the text, and is longer than nothing");
    place.Also.push_back({a.start, a.length});
  }
  core.View->Focus(ctx, place);
  // Tested before the length, so a note asked for with length 40 is still reported as shown whole.
  if (held->Kind == domain::KindNote)
    return SourceShowOut{true, "the note is in front of them, and a note is shown whole"};
  if (in.length > 0)
    return SourceShowOut{true, "the document is open at that passage, with the words of it lit"};
  return SourceShowOut{true, "the document is open at its beginning"};
}

}  // namespace

std::span<const ToolRow> ViewTools() {
  // Static, as the returned span only points at the rows. Both carry the same condition, so they
  // are offered or left out together.
  static const ToolRow rows[] = {
      Offer("note_focus", "Put a note in front of the person", kNoteFocusAbout, &noteFocus,
            &viewing),
      Offer("source_show", "Show the person a passage of a document", kSourceShowAbout, &sourceShow,
            &viewing),
  };
  return rows;
}

}  // namespace tarvo::adapter::mcp
