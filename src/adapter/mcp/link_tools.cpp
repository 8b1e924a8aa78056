// The tools on links: add (one write per note, in the order the notes first appear), update,
// remove and list.
#include <fmt/format.h>

#include <string>
#include <vector>

#include "adapter/mcp/core.hpp"
#include "adapter/mcp/records.hpp"
#include "core/domain/address.hpp"
#include "core/usecase/note/links.hpp"

namespace tarvo::adapter::mcp {

namespace domain = core::domain;
namespace note = core::usecase::note;
using base::Context;
using base::Result;

namespace {

constexpr std::size_t kMostLinks = 50;

// A new link and the note it is written in.
struct AdditionIn {
  std::string from, to, role, type, label, note;
  NewLinkIn Link() const { return {to, role, type, label, note}; }
};
struct AddIn {
  std::vector<AdditionIn> links;
};
struct AddOutcome {
  std::string from, to, refused;
};
struct AddOut {
  std::vector<AddOutcome> added;
};
struct UpdateIn {
  std::string from, to, role, type, label, note;
};
struct UnlinkIn {
  std::string from, to, role;
};
struct DoneOut {
  std::string path;
};
struct AboutIn {
  std::string path;
};
struct LinkOut {
  std::string from, to, address, role, type, label, note;
  bool ambiguous = false;
};
struct ListOut {
  std::vector<LinkOut> links, backlinks;
};

}  // namespace

template <>
struct Shape<AdditionIn> {
  static auto Fields() {
    return std::tuple(
        Required("from", &AdditionIn::from, "the path of the note the link is written in"),
        Required("to", &AdditionIn::to,
                 "the other note's name, or note://<identifier> when the name is ambiguous"),
        Required("role", &AdditionIn::role,
                 "what kind of relationship this is: parent, child, jump, ref or attachment"),
        Optional("type", &AdditionIn::type, "what the link is for, as a feature reads it"),
        Optional("label", &AdditionIn::label,
                 "a few words naming the relationship, shown along the line"),
        Optional("note", &AdditionIn::note, "why the link exists, in the person's words"));
  }
};
template <>
struct Shape<AddIn> {
  static auto Fields() {
    return std::tuple(Required("links", &AddIn::links, "the relationships to write"));
  }
};
template <>
struct Shape<AddOutcome> {
  static auto Fields() {
    return std::tuple(Required("from", &AddOutcome::from), Required("to", &AddOutcome::to),
                      Optional("refused", &AddOutcome::refused,
                               "why this one was not written, empty when it was"));
  }
};
template <>
struct Shape<AddOut> {
  static auto Fields() { return std::tuple(Required("added", &AddOut::added)); }
};
template <>
struct Shape<UpdateIn> {
  static auto Fields() {
    return std::tuple(
        Required("from", &UpdateIn::from, "the path of the note the link is written in"),
        Required("to", &UpdateIn::to, "the target as it is written now"),
        Optional("role", &UpdateIn::role,
                 "the role it should carry: parent, child, jump, ref or attachment"),
        Optional("type", &UpdateIn::type, "what the link is for, as a feature reads it"),
        Optional("label", &UpdateIn::label, "a few words naming the relationship"),
        Optional("note", &UpdateIn::note, "why the link exists"));
  }
};
template <>
struct Shape<UnlinkIn> {
  static auto Fields() {
    return std::tuple(
        Required("from", &UnlinkIn::from, "the path of the note the link is written in"),
        Required("to", &UnlinkIn::to, "the target as it is written"),
        Optional("role", &UnlinkIn::role,
                 "only remove the link carrying this role; every role by default"));
  }
};
template <>
struct Shape<DoneOut> {
  static auto Fields() { return std::tuple(Required("path", &DoneOut::path)); }
};
template <>
struct Shape<AboutIn> {
  static auto Fields() {
    return std::tuple(Required("path", &AboutIn::path, "the note to ask about"));
  }
};
template <>
struct Shape<LinkOut> {
  static auto Fields() {
    return std::tuple(
        Required("from", &LinkOut::from, "the note the link is written in"),
        Optional("to", &LinkOut::to, "the note it reaches now, absent when it reaches nothing"),
        Required("address", &LinkOut::address), Required("role", &LinkOut::role),
        Optional("type", &LinkOut::type), Optional("label", &LinkOut::label),
        Optional("note", &LinkOut::note),
        Optional("ambiguous", &LinkOut::ambiguous,
                 "more than one note answers to this name, and it reached the nearest"));
  }
};
template <>
struct Shape<ListOut> {
  static auto Fields() {
    return std::tuple(Required("links", &ListOut::links),
                      Required("backlinks", &ListOut::backlinks));
  }
};

namespace {

constexpr std::string_view kAddAbout =
    "Join notes to other notes. A link is written in the note it goes from and shows at both "
    "ends. `parent` and `child` are the hierarchy the product draws; `jump` is a shortcut across "
    "it; `ref` is a plain mention. Write the target as the other note's name — a name follows a "
    "note that moves. Links going into the same note are written together, in one change the "
    "person sees once. A note being made takes its links in note_create instead, so that it "
    "never exists unjoined.";
constexpr std::string_view kUpdateAbout =
    "Change what an existing link says about itself — its role, its type, its label, why it "
    "exists — without changing where it goes. Fields left out are cleared; role left out is "
    "kept.";
constexpr std::string_view kUnlinkAbout =
    "Take a link out of the note it is written in. The note at the other end is untouched: what "
    "goes is one end's account of the relationship.";
constexpr std::string_view kListAbout =
    "What one note points at and what points at it. A link is a backlink because it resolves "
    "here, whichever end wrote it.";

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

}  // namespace

void addLinkTools(Toolbox& box, const Core& core) {
  const core::usecase::UseCases* cases = core.Cases;
  auto vault = [core] { return core.Showing().Vault; };

  box.Add<AddIn, AddOut>(
      "link_add", "Add links", std::string(kAddAbout),
      [cases, vault](const Context& ctx, const AddIn& in) -> Result<AddOut> {
        if (in.links.size() > kMostLinks)
          return base::Failf("write at most {} links at a time", kMostLinks);
        std::size_t weight = 0;
        for (const auto& l : in.links) weight += Weight(l.Link());
        if (weight > kMostBytes)
          return base::Failf(
              "a call writing {} bytes is more than this carries at once, which is {}", weight,
              kMostBytes);
        AddOut out;
        // The writable links of each note, in the order the notes first appear.
        std::vector<std::string> order;
        std::map<std::string, std::vector<std::size_t>> of;
        for (const auto& l : in.links) {
          out.added.push_back({l.from, l.to, {}});
          domain::Link link = written(l.Link());
          if (auto ok = note::Writable(link); !ok) {
            out.added.back().refused = ok.error().Message();
            continue;
          }
          if (!of.contains(l.from)) order.push_back(l.from);
          of[l.from].push_back(out.added.size() - 1);
        }
        const domain::Vault v = vault();
        for (const auto& from : order) {
          if (auto err = ctx.Err(); !err) return base::Fail(err.error());
          std::vector<domain::Link> links;
          for (auto i : of[from]) links.push_back(written(in.links[i].Link()));
          if (auto added = cases->Linking.Add(ctx, v, from, links); !added)
            for (auto i : of[from]) out.added[i].refused = added.error().Message();
        }
        return out;
      });

  box.Add<UpdateIn, DoneOut>(
      "link_update", "Change links", std::string(kUpdateAbout),
      [cases, vault](const Context& ctx, const UpdateIn& in) -> Result<DoneOut> {
        domain::Link change{.Target = domain::ParseAddress(in.to),
                            .Role = domain::LinkRole(in.role),
                            .Type = in.type,
                            .Note = in.note,
                            .Label = in.label};
        if (auto s = cases->Linking.Update(ctx, vault(), in.from, change.Target, change); !s)
          return base::Fail(s.error());
        return DoneOut{in.from};
      });

  box.Add<UnlinkIn, DoneOut>(
      "link_remove", "Remove links", std::string(kUnlinkAbout),
      [cases, vault](const Context& ctx, const UnlinkIn& in) -> Result<DoneOut> {
        if (auto s = cases->Linking.Remove(ctx, vault(), in.from, domain::ParseAddress(in.to),
                                           domain::LinkRole(in.role));
            !s)
          return base::Fail(s.error());
        return DoneOut{in.from};
      });

  box.Add<AboutIn, ListOut>(
      "link_list", "List links", std::string(kListAbout),
      [cases, vault](const Context& ctx, const AboutIn& in) -> Result<ListOut> {
        auto links = cases->Links.Execute(ctx, vault(), in.path);
        if (!links) return base::Fail(links.error());
        ListOut out;
        for (const auto& l : links->Links) out.links.push_back(LinkOf(l));
        for (const auto& l : links->Backlinks) out.backlinks.push_back(LinkOf(l));
        return out;
      });
}

}  // namespace tarvo::adapter::mcp
