// The tools on links: add (one write per note, in the order the notes first appear), update,
// remove and list.
#include <fmt/format.h>

#include <map>
#include <string>
#include <vector>

#include "adapter/mcp/link_records.hpp"
#include "adapter/mcp/link_texts.hpp"
#include "adapter/mcp/records.hpp"
#include "adapter/mcp/tools.hpp"
#include "core/domain/address.hpp"
#include "core/usecase/note/links.hpp"

namespace tarvo::adapter::mcp {

namespace {

namespace domain = core::domain;
namespace note = core::usecase::note;
using base::Context;
using base::Result;

// Backs the four link tools with functions that take a Core, a context and a decoded record, and
// return a record or an error. They ask core.Showing() for the vault at call time and leave the
// work to the use cases in core.Cases. Adding reports trouble with a single link inside its
// answer, while the other three fail the whole call. LinkTools() lists them in the order they are
// offered.
constexpr std::size_t kMostLinks = 50;

LinkOut LinkOf(const domain::ResolvedLink& r) {
  return {.from = r.From,
          .to = r.To,
          .address = r.Link.Target.String(),
          .role = r.Link.Role.value,
          .type = r.Link.Type,
          .label = r.Link.Label,
          .note = r.Link.Note,
          .ambiguous = r.Ambiguous};
}

Result<LinkAddOut> linkAdd(const Core& core, const Context& ctx, const LinkAddIn& in) {
  // Both limits are checked before anything is written: 50 links pass, 51 refuse the whole call.
  if (in.links.size() > kMostLinks)
    return base::Failf("write at most {} links at a time", kMostLinks);
  std::size_t weight = 0;
  for (const auto& l : in.links) weight += Weight(l.Link());
  if (weight > kMostBytes)
    return base::Failf("a call writing {} bytes is more than this carries at once, which is {}",
                       weight, kMostBytes);
  LinkAddOut out;
  // The writable links of each note, in the order the notes first appear.
  std::vector<std::string> order;
  // Holds indexes into in.links rather than links, so a failed write can be reported on the right
  // outcomes.
  std::map<std::string, std::vector<std::size_t>> of;
  for (const auto& l : in.links) {
    // Pushed before the check, refused or not, which keeps out.added[i] the outcome of
    // in.links[i].
    out.added.push_back({l.from, l.to, {}});
    domain::Link link = written(l.Link());
    if (auto ok = note::Writable(link); !ok) {
      out.added.back().refused = ok.error().Message();
      continue;
    }
    // Must come before of[l.from], which creates the key. For links A, B, A the result is order
    // {A, B} and of[A] = {0, 2}; a note whose links were all refused never enters.
    if (!of.contains(l.from)) order.push_back(l.from);
    of[l.from].push_back(out.added.size() - 1);
  }
  // Taken once, so every note of this call goes to the same vault even if another is shown
  // meanwhile.
  const domain::Vault v = core.Showing().Vault;
  for (const auto& from : order) {
    // Looked at between notes: once the context has ended no further note is written, and the
    // caller gets the error instead of the outcomes.
    if (auto err = ctx.Err(); !err) return base::Fail(err.error());
    std::vector<domain::Link> links;
    for (auto i : of[from]) links.push_back(written(in.links[i].Link()));
    // One call writes all links of the note, so its failure is noted on each of them.
    if (auto added = core.Cases->Linking.Add(ctx, v, from, links); !added)
      for (auto i : of[from]) out.added[i].refused = added.error().Message();
  }
  return out;
}

Result<LinkDoneOut> linkUpdate(const Core& core, const Context& ctx, const LinkUpdateIn& in) {
  // change.Target serves both to find the link and as its new target, which is why an update
  // cannot redirect it.
  const domain::Link change =
      written(NewLinkIn{.to = in.to, .role = in.role, .type = in.type, .label = in.label,
                        .note = in.note});
  if (auto s =
          core.Cases->Linking.Update(ctx, core.Showing().Vault, in.from, change.Target, change);
      !s)
    return base::Fail(s.error());
  return LinkDoneOut{in.from};
}

Result<LinkDoneOut> linkRemove(const Core& core, const Context& ctx, const LinkRemoveIn& in) {
  if (auto s = core.Cases->Linking.Remove(ctx, core.Showing().Vault, in.from,
                                          domain::ParseAddress(in.to), domain::LinkRole(in.role));
      !s)
    return base::Fail(s.error());
  return LinkDoneOut{in.from};
}

Result<LinkListOut> linkList(const Core& core, const Context& ctx, const LinkListIn& in) {
  auto links = core.Cases->Links.Execute(ctx, core.Showing().Vault, in.path);
  if (!links) return base::Fail(links.error());
  LinkListOut out;
  for (const auto& l : links->Links) out.links.push_back(LinkOf(l));
  for (const auto& l : links->Backlinks) out.backlinks.push_back(LinkOf(l));
  return out;
}

}  // namespace

std::span<const ToolRow> LinkTools() {
  // Static because the returned span points into it; a plain local array would be gone on return.
  static const ToolRow rows[] = {
      Offer("link_add", "Add links", kLinkAddAbout, &linkAdd),
      Offer("link_update", "Change links", kLinkUpdateAbout, &linkUpdate),
      Offer("link_remove", "Remove links", kLinkRemoveAbout, &linkRemove),
      Offer("link_list", "List links", kLinkListAbout, &linkList),
  };
  return rows;
}

}  // namespace tarvo::adapter::mcp
