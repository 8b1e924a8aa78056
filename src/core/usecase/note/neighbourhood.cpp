/*
 * Collects the notes around one note into seats: parents, children and jumps from links, and
 * siblings found through its parents. The links written in the note are seated first, then those
 * that reach it, then the children of each parent found so far. One seating shared by these passes
 * holds each path once, so at equal rank the earlier pass wins. At the end a single lookup gives
 * the notes' details, and related paths it does not return are left out.
 */
#include <map>

#include "core/usecase/note/detail.hpp"
#include "core/usecase/note/links.hpp"

namespace tarvo::core::usecase::note {

namespace {

// Every related note once, in the order first seated; a later seating replaces an earlier one
// only when its seat ranks strictly better.
struct seating {
  std::vector<domain::Seated> order;
  std::map<std::string, std::size_t> at;

  void take(std::string path, domain::Seat seat, std::string label, std::string through) {
    domain::Seated s{domain::NoteRef{path, "", ""}, std::move(seat), std::move(label),
                     std::move(through)};
    auto it = at.find(path);
    if (it == at.end()) {
      // The index stored is the size before the push, which is the place the new entry then gets.
      // `path` can be moved from here because the reference above took its own copy.
      at.emplace(std::move(path), order.size());
      order.push_back(std::move(s));
    } else if (domain::SeatRank(s.Seat) < domain::SeatRank(order[it->second].Seat)) {
      // The better seat takes over the old position, so the indexes in `at` stay valid.
      order[it->second] = std::move(s);
    }
  }
};

// Reads a role from the far end of the link: a note that calls this one its child is this note's
// parent. Other roles give no seat.
std::optional<domain::Seat> Mirrored(const domain::LinkRole& role) {
  if (role == domain::RoleChild) return domain::SeatParent;
  if (role == domain::RoleParent) return domain::SeatChild;
  if (role == domain::RoleJump) return domain::SeatJump;
  return std::nullopt;
}

std::optional<domain::Seat> Written(const domain::LinkRole& role) {
  if (role == domain::RoleParent) return domain::SeatParent;
  if (role == domain::RoleChild) return domain::SeatChild;
  if (role == domain::RoleJump) return domain::SeatJump;
  return std::nullopt;
}

// The seats around the note at `path`: what its links name, then what names it.
base::Result<seating> Around(const base::Context& ctx, port::LinkQueries& links,
                             const domain::Vault& vault, const std::string& path) {
  seating s;
  auto written = links.Links(ctx, vault.ID, path);
  if (!written) return base::Fail(written.error());
  for (const auto& l : *written) {
    // Seats are keyed by path within this vault, so a link without a path or into another vault
    // has no place here.
    if (l.To.empty() || l.ToVault != vault.ID) continue;
    if (auto seat = Written(l.Link.Role)) s.take(l.To, *seat, l.Link.Label, "");
  }
  auto reaching = links.Backlinks(ctx, vault.ID, path);
  if (!reaching) return base::Fail(reaching.error());
  for (const auto& l : *reaching) {
    if (auto seat = Mirrored(l.Link.Role)) s.take(l.From, *seat, l.Link.Label, "");
  }
  return s;
}

}  // namespace

base::Result<domain::Neighbourhood> ShowNeighbourhood::Execute(const base::Context& ctx,
                                                               const domain::Vault& vault,
                                                               std::string_view given) const {
  const std::string path = detail::Cleaned(given);
  auto seats = Around(ctx, Links, vault, path);
  if (!seats) return base::Fail(seats.error());

  // The count is fixed before the loop, since siblings are appended to the same list and must not
  // be walked as well.
  const std::size_t first = seats->order.size();
  for (std::size_t i = 0; i < first; ++i) {
    if (seats->order[i].Seat != domain::SeatParent) continue;
    // Copied, because seating a sibling can grow the list and move the entry this came from.
    const std::string parent = seats->order[i].Ref.Path;
    auto theirs = Around(ctx, Links, vault, parent);
    if (!theirs) return base::Fail(theirs.error());
    for (auto& s : theirs->order)
      if (s.Seat == domain::SeatChild)
        seats->take(s.Ref.Path, domain::SeatSibling, std::move(s.Label), parent);
  }

  std::vector<domain::Seated> related;
  related.reserve(seats->order.size());
  // The note is itself a child of its parents and so comes back as its own sibling; it is dropped
  // here.
  for (auto& s : seats->order)
    if (s.Ref.Path != path) related.push_back(std::move(s));

  std::vector<std::string> paths{path};
  for (const auto& s : related) paths.push_back(s.Ref.Path);
  auto known = Notes.Notes(ctx, vault.ID, paths);
  if (!known) return base::Fail(known.error());

  domain::Neighbourhood out;
  auto focus = known->find(path);
  // A note the lookup does not return gives an empty neighbourhood, not an error.
  if (focus == known->end()) return out;
  out.Focus = focus->second;
  for (auto& s : related) {
    auto it = known->find(s.Ref.Path);
    if (it != known->end()) out.Take(it->second, std::move(s));
  }
  return out;
}

}  // namespace tarvo::core::usecase::note
