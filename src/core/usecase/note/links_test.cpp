// Linking notes, listing their links and seating their neighbourhoods over a real vault folder
// and a real index file.
#include "core/usecase/note/links.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/markdown/parse.hpp"
#include "core/usecase/note/test_vault.hpp"

namespace tarvo::core::usecase::note {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::TestVault;

using testing::Bg;
using testing::IdOf;
// Gives Linking the same index object for both of its query arguments, so both are answered from
// one index, and v.Index() as the refresh that follows a write. The last member stays empty. The
// vault must outlive the returned value's use.
Linking Linker(TestVault& v) {
  return Linking{v.readers, v.writers, v.queries.get(), v.queries.get(), v.Index(), {}};
}

// Builds a link addressed by name rather than by identity. An empty label means the entry gets no
// label line when it is written, as the jump to B in the first test shows.
domain::Link To(std::string name, const domain::LinkRole& role, std::string label = "") {
  domain::Link l;
  l.Target = {"name", std::move(name)};
  l.Role = role;
  l.Label = std::move(label);
  return l;
}

// A ready identity for notes whose exact bytes are compared. A note that lacks one is given a
// generated id when links are added, so its text could not be spelled out beforehand.
const std::string kId = "01JA00000000000000000000AA";

// ---- Linking ----

TEST(Linking, AddsLinksInOrderOnce) {
  TestVault v;
  // The prose already links to B, yet Add must still write a frontmatter entry for it: a link in
  // the prose does not count as the same link with a role.
  v.Put("a.md", "# A\n\nsee [[B]]\n");
  auto added = Linker(v).Add(Bg(), v.vault, "a.md",
                             {To("P", domain::RoleParent, "up"), To("B", domain::RoleJump)});
  ASSERT_TRUE(added) << added.error().Message();
  const std::string id = IdOf(v, "a.md");
  ASSERT_FALSE(id.empty());
  // The links first, then the identity the note lacked.
  const std::string want =
      "---\nlinks:\n  - to: P\n    role: parent\n    label: up\n  - to: B\n    role: jump\nid: " +
      id + "\n---\n# A\n\nsee [[B]]\n";
  EXPECT_EQ(v.Get("a.md"), want);
  // Two links and a new identity go out in one write, so the index is told of the note once, not
  // once per link.
  EXPECT_THAT(v.indexed, ElementsAre("a.md"));

  // Already there with the same role: nothing new; with another role: a second entry.
  ASSERT_TRUE(Linker(v).Add(Bg(), v.vault, "a.md", {To("P", domain::RoleParent)}));
  // The repeated link carries no label. Comparing the whole text shows that the stored label "up"
  // is neither cleared nor the entry doubled.
  EXPECT_EQ(v.Get("a.md"), want);
  ASSERT_TRUE(Linker(v).Add(Bg(), v.vault, "a.md", {To("P", domain::RoleRef)}));
  // The new entry joins the end of the list, straight before the id line that followed it, and the
  // parent entry for P stays.
  EXPECT_THAT(v.Get("a.md"), HasSubstr("  - to: P\n    role: ref\nid: "));
}

TEST(Linking, WritesNothingWhenAnyLinkIsRefused) {
  TestVault v;
  const std::string before = "---\nid: " + kId + "\n---\nbody\n";
  v.Put("a.md", before);
  // Each case pairs a good first link to P with a bad second one. A writer that stored links one
  // by one would leave P behind, which the comparison after the loops would catch.
  struct Case {
    domain::Link second;
    std::string says;
  } cases[] = {
      {To("Q", domain::LinkRole{"sibling"}), "\"sibling\" is not a role a link can carry"},
      {To("", domain::RoleJump), "a link needs somewhere to go"},
      {To("  ", domain::RoleJump), "a link needs somewhere to go"},
      {To("Q|alias", domain::RoleJump), "\"Q|alias\" cannot be written as a link target"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    auto got = Linker(v).Add(Bg(), v.vault, "a.md", {To("P", domain::RoleParent), c.second});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.says);
  }
  // A frontmatter that cannot be changed a key at a time, and notes that are not the vault's.
  v.Put("flow.md", "---\n{id: " + kId + "}\n---\n");
  v.Put(".trash/t.md", before);
  for (std::string path : {"flow.md", "missing.md", ".trash/t.md", "../a.md", ".tarvo/a.md"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(Linker(v).Add(Bg(), v.vault, path, {To("P", domain::RoleParent)}));
  }
  EXPECT_EQ(v.Get("a.md"), before);
  EXPECT_EQ(v.Get("flow.md"), "---\n{id: " + kId + "}\n---\n");
  EXPECT_EQ(v.Get(".trash/t.md"), before);
  EXPECT_FALSE(v.Exists("missing.md"));
  // The vault is shared by all the refusals above, so one empty list shows that none of them
  // reached the index refresh.
  EXPECT_TRUE(v.indexed.empty());
}

TEST(Linking, UpdatesAndRemovesFrontmatterLinksOnly) {
  TestVault v;
  // P is listed twice with different roles, to tell changes by target from changes by target and
  // role. W carries a weight key, which makes its entry one that Update will not rewrite.
  v.Put("a.md", "---\nid: " + kId +
                    "\nlinks:\n  - to: P\n    role: parent\n  - to: P\n    role: ref\n"
                    "  - to: W\n    role: jump\n    weight: 3\n---\nsee [[Prose]]\n");
  Linking l = Linker(v);
  domain::Link change;
  // With the role left empty, Update keeps the role each entry has and sets the label on both
  // entries for P.
  change.Label = "the boss";
  ASSERT_TRUE(l.Update(Bg(), v.vault, "a.md", {"name", "P"}, change));
  EXPECT_THAT(v.Get("a.md"), HasSubstr("  - to: P\n    role: parent\n    label: the boss\n"
                                       "  - to: P\n    role: ref\n    label: the boss\n"));

  auto prose = l.Update(Bg(), v.vault, "a.md", {"name", "Prose"}, change);
  ASSERT_FALSE(prose);
  EXPECT_EQ(prose.error().Message(), "a.md: no link to name://Prose is written here");
  // The weight key makes Update refuse the entry for W, while the Remove near the end of this test
  // takes the same entry out whole.
  auto theirs = l.Update(Bg(), v.vault, "a.md", {"name", "W"}, change);
  ASSERT_FALSE(theirs);
  EXPECT_TRUE(base::Is(theirs.error(), markdown::ErrNotOurs));
  change.Role = domain::LinkRole{"boss"};
  auto role = l.Update(Bg(), v.vault, "a.md", {"name", "P"}, change);
  ASSERT_FALSE(role);
  EXPECT_EQ(role.error().Message(), "\"boss\" is not a role a link can carry");

  auto gone = l.Remove(Bg(), v.vault, "a.md", {"name", "Prose"}, {});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Message(), "a.md: no link to name://Prose is written here");
  // W is linked as a jump, so asking for its parent link matches nothing and fails instead of
  // removing the jump.
  auto other_role = l.Remove(Bg(), v.vault, "a.md", {"name", "W"}, domain::RoleParent);
  EXPECT_FALSE(other_role);

  // The role narrows the first removal to the ref entry for P. The next call gives no role and
  // takes the parent entry that is left.
  ASSERT_TRUE(l.Remove(Bg(), v.vault, "a.md", {"name", "P"}, domain::RoleRef));
  ASSERT_TRUE(l.Remove(Bg(), v.vault, "a.md", {"name", "P"}, {}));
  ASSERT_TRUE(l.Remove(Bg(), v.vault, "a.md", {"name", "W"}, {}));
  // Once the last entry is gone the links key goes too, so no empty list stays in the frontmatter.
  // The prose link is untouched throughout.
  EXPECT_EQ(v.Get("a.md"), "---\nid: " + kId + "\n---\nsee [[Prose]]\n");
}

TEST(Linking, RefusesALinkToTheNoteItself) {
  TestVault v;
  v.Put("dir/A.md", "---\nid: " + kId + "\n---\n");
  v.Put("other/A.md", "# other A\n");
  v.Put("B.md", "# B\n");
  v.Scan();
  v.Put("fresh.md", "not indexed yet\n");
  // The self cases reach the note by bare name, in another letter case, by path with and without
  // extension, and by identity. The fresh.md case was written after the scan, so it must be
  // recognised without the index's help. The last three name a different note and must pass, even
  // where the file name is the same.
  struct Case {
    std::string from;
    domain::Address target;
    bool self;
  } cases[] = {
      {"dir/A.md", {"name", "A"}, true},  // the one beside it, among two of the name
      {"dir/A.md", {"name", "a"}, true},        {"dir/A.md", {"name", "dir/A"}, true},
      {"dir/A.md", {"name", "dir/A.md"}, true}, {"dir/A.md", {"note", kId}, true},
      {"fresh.md", {"name", "fresh"}, true},    {"dir/A.md", {"name", "other/A"}, false},
      {"other/A.md", {"name", "dir/A"}, false}, {"dir/A.md", {"name", "B"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.target.String());
    const std::string before = v.Get(c.from);
    domain::Link link;
    link.Target = c.target;
    link.Role = domain::RoleJump;
    auto got = Linker(v).Add(Bg(), v.vault, c.from, {link});
    if (c.self) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(base::Is(got.error(), ErrSelfLink));
      // The message names the note holding the link and then the link's role, as in "dir/A.md:
      // jump ".
      EXPECT_THAT(got.error().Message(), ::testing::StartsWith(c.from + ": jump "));
      EXPECT_EQ(v.Get(c.from), before);
    } else {
      EXPECT_TRUE(got) << got.error().Message();
    }
  }
}

// A small family: G is P's parent (written in G as a child link), P is A's parent (written in
// A); G also jumps to A.
void Family(TestVault& v) {
  // G and A carry identities, so a case can address A by identity instead of by name. P writes no
  // links at all: its place between the two comes from what G and A say about it.
  v.Put("G.md",
        "---\nid: 01JA0000000000000000000GGG\nlinks:\n  - to: P\n    role: child\n"
        "  - to: A\n    role: jump\n---\n");
  v.Put("P.md", "# P\n");
  v.Put("A.md", "---\nid: 01JA0000000000000000000AAA\nlinks:\n  - to: P\n    role: parent\n---\n");
  v.Put("B.md", "# B\n");
  v.Scan();
}

TEST(Linking, RefusesACircleOfParents) {
  // In the family G stands above P and P above A. Making A a parent of G would close A, G, P and A
  // again, whether G's note says it as a parent link or A's as a child link. In "within one call"
  // neither link to A closes a circle alone, but A would be both above and below B, so links of
  // the same call must be weighed together. A jump sets no parent, and a target the index cannot
  // find has no known ancestors.
  struct Case {
    std::string name, from;
    std::vector<domain::Link> links;
    bool cycle;
  } cases[] = {
      {"grandparent under its grandchild", "G.md", {To("A", domain::RoleParent)}, true},
      {"grandchild over its grandparent", "A.md", {To("G", domain::RoleChild)}, true},
      {"parent under its child", "P.md", {To("A", domain::RoleParent)}, true},
      {"by identity", "G.md", {{{"note", "01JA0000000000000000000AAA"}, domain::RoleParent}}, true},
      {"within one call", "B.md", {To("A", domain::RoleParent), To("A", domain::RoleChild)}, true},
      {"a second parent above", "A.md", {To("G", domain::RoleParent)}, false},
      {"a new child", "G.md", {To("B", domain::RoleChild)}, false},
      {"a jump back", "A.md", {To("G", domain::RoleJump)}, false},
      {"a parent the index does not know", "G.md", {To("Nowhere", domain::RoleParent)}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Accepted cases add edges to the family, so each case starts from a fresh vault.
    TestVault v;
    Family(v);
    const std::string before = v.Get(c.from);
    auto got = Linker(v).Add(Bg(), v.vault, c.from, c.links);
    if (c.cycle) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(base::Is(got.error(), ErrParentCycle)) << got.error().Message();
      EXPECT_THAT(got.error().Message(),
                  HasSubstr(": this link would make a note its own ancestor"));
      EXPECT_EQ(v.Get(c.from), before);
    } else {
      EXPECT_TRUE(got) << got.error().Message();
    }
  }
}

TEST(Linking, RefusesAnUpdateThatClosesACircle) {
  TestVault v;
  Family(v);
  // The change sets a role and no label. What Update must judge is the graph as it would be
  // afterwards, without the edge of the entry being changed.
  domain::Link change;
  change.Role = domain::RoleParent;
  // G's jump to A turned into A being G's parent: A lies below G.
  auto got = Linker(v).Update(Bg(), v.vault, "G.md", {"name", "A"}, change);
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), ErrParentCycle));
  // G's child link to P turned round: the old edge goes with it, so no circle is left.
  ASSERT_TRUE(Linker(v).Update(Bg(), v.vault, "G.md", {"name", "P"}, change));
  // P now stands above both G and A, which is no circle.
  EXPECT_THAT(v.Get("G.md"), HasSubstr("  - to: P\n    role: parent\n"));
}

// ---- ShowLinks ----

TEST(ShowLinks, ListsLinksAndBacklinksAsResolved) {
  TestVault v;
  Family(v);
  ShowLinks show{*v.queries};
  auto a = show.Execute(Bg(), v.vault, "A.md");
  ASSERT_TRUE(a) << a.error().Message();
  ASSERT_EQ(a->Links.size(), 1u);
  // A.md writes just the name P; the listing gives the path that name resolves to.
  EXPECT_EQ(a->Links[0].To, "P.md");
  EXPECT_EQ(a->Links[0].Link.Role, domain::RoleParent);
  ASSERT_EQ(a->Backlinks.size(), 1u);
  EXPECT_EQ(a->Backlinks[0].From, "G.md");
  // A backlink keeps the role its writer gave it: G calls this a jump, and it is not turned round
  // for A's view.
  EXPECT_EQ(a->Backlinks[0].Link.Role, domain::RoleJump);

  auto none = show.Execute(Bg(), v.vault, "unknown.md");
  // A path the index does not know gives empty lists, not an error.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->Links.empty());
  EXPECT_TRUE(none->Backlinks.empty());
}

// ---- ShowNeighbourhood ----

struct Seen {
  // Flattens one related note to plain strings, so that a whole neighbourhood can be compared in a
  // single matcher. The last field is the note a sibling was reached through, empty for the other
  // seats.
  std::string path, seat, label, through;
  bool operator==(const Seen&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, which is why it sits in the same namespace
// as Seen. Failures then show the fields instead of raw bytes.
void PrintTo(const Seen& s, std::ostream* os) {
  *os << "{" << s.path << " " << s.seat << " " << s.label << " " << s.through << "}";
}

// Keeps the order of Related, so ElementsAre checks the order of the seats as well as their
// content.
std::vector<Seen> Seats(const domain::Neighbourhood& n) {
  std::vector<Seen> out;
  for (const auto& s : n.Related) out.push_back({s.Ref.Path, s.Seat.str(), s.Label, s.Through});
  return out;
}

std::string Fm(const std::string& links) {
  return "---\nlinks:\n" + links + "---\n";
}
// One entry for the links list. The label line is left out when there is no label, so the notes
// look like those Linking writes.
std::string L(const std::string& to, const std::string& role, const std::string& label = "") {
  return "  - to: " + to + "\n    role: " + role + "\n" +
         (label.empty() ? "" : "    label: " + label + "\n");
}

TEST(ShowNeighbourhood, SeatsEveryRelatedNoteOnceAtItsStrongestSeat) {
  TestVault v;
  // A's own links cover each role, plus an identity that no note here has and a prose link. The
  // ref to R, the unknown identity and the prose link to W must give no seat.
  v.Put("A.md", Fm(L("P", "parent", "mum") + L("J", "jump") + L("R", "ref") + L("C", "child") +
                   L("note://01JA0000000000000000000ZZZ", "jump")) +
                    "prose [[W]]\n");
  // P lists J as a child, which would make J a sibling of A, but A also jumps to J and the jump
  // wins. P's child link to A repeats A's parent link, so P must not be seated twice.
  v.Put("P.md", Fm(L("A", "child") + L("B", "child", "first") + L("D", "child") + L("J", "child")));
  v.Put("B.md", "# Bee\n");
  v.Put("C.md", "# C\n");
  v.Put("D.md", "# D\n");
  v.Put("J.md", "# J\n");
  v.Put("R.md", "# R\n");
  v.Put("W.md", "# W\n");
  v.Put("K.md", Fm(L("A", "parent", "kid")));
  v.Put("M.md", Fm(L("A", "jump")));
  v.Scan();

  ShowNeighbourhood show{*v.queries, *v.queries};
  auto got = show.Execute(Bg(), v.vault, "A.md");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Focus.Path, "A.md");
  EXPECT_EQ(got->Focus.Title, "A");
  // A's own links come first in written order, then the notes that link to A, then siblings found
  // through P. K calls A its parent and so sits as a child; B and D carry the labels P gave them.
  EXPECT_THAT(Seats(*got),
              ElementsAre(Seen{"P.md", "parent", "mum", ""}, Seen{"J.md", "jump", "", ""},
                          Seen{"C.md", "child", "", ""}, Seen{"K.md", "child", "kid", ""},
                          Seen{"M.md", "jump", "", ""}, Seen{"B.md", "sibling", "first", "P.md"},
                          Seen{"D.md", "sibling", "", "P.md"}));
  // Index 5 is B.md. Its title comes from its heading "Bee", while A.md, which has no heading, was
  // titled by its file name.
  EXPECT_EQ(got->Related[5].Ref.Title, "Bee");

  // P's own view: A is its child once, though both notes say so.
  auto p = show.Execute(Bg(), v.vault, "P.md");
  ASSERT_TRUE(p);
  auto seats = Seats(*p);
  EXPECT_EQ(
      std::count_if(seats.begin(), seats.end(), [](const Seen& s) { return s.path == "A.md"; }), 1);
  // Both notes state this tie, and the label "mum" stands in A's note. The seat has no label, so
  // the link written in the note in focus decides.
  EXPECT_EQ(seats.front(), (Seen{"A.md", "child", "", ""}));

  auto unknown = show.Execute(Bg(), v.vault, "nowhere.md");
  // As with ShowLinks, an unknown note is an empty answer and not a failure.
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->Focus.Path.empty());
  EXPECT_TRUE(unknown->Related.empty());
}

}  // namespace
}  // namespace tarvo::core::usecase::note
