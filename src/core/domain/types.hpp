// The records every part passes around: vaults, files, notes, links, headings, places in texts
// and problems. Plain values with no behaviour beyond the small rules in address.hpp and
// names.hpp; no input or output, no state. Every path is relative to its vault folder and uses
// "/". Offsets are bytes of UTF-8 text unless a field says otherwise.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::core::domain {

// A string with a role of its own, so that a link role cannot be passed where a seat is meant.
template <typename Tag>
struct Named {
  std::string value;
  Named() = default;
  explicit Named(std::string v) : value(std::move(v)) {}
  const std::string& str() const { return value; }
  bool empty() const { return value.empty(); }
  bool operator==(const Named&) const = default;
  auto operator<=>(const Named&) const = default;
};

// The kind of a file of a vault: "note", or "book" for EPUB and PDF files.
using SourceKind = Named<struct SourceKindTag>;
// What a link says about its target: "parent", "child", "jump", "ref", "attachment".
using LinkRole = Named<struct LinkRoleTag>;
// Where a related note sits around another: "parent", "child", "jump", "sibling".
using Seat = Named<struct SeatTag>;
// The name of a lint check: "parse", "frontmatter", "ambiguous", "dangling".
using Check = Named<struct CheckTag>;

inline const SourceKind KindNote{"note"};
inline const SourceKind KindBook{"book"};

inline const LinkRole RoleParent{"parent"};
inline const LinkRole RoleChild{"child"};
inline const LinkRole RoleJump{"jump"};
inline const LinkRole RoleRef{"ref"};
inline const LinkRole RoleAttachment{"attachment"};

inline const Seat SeatParent{"parent"};
inline const Seat SeatChild{"child"};
inline const Seat SeatJump{"jump"};
inline const Seat SeatSibling{"sibling"};

inline const Check CheckParse{"parse"};
inline const Check CheckFrontmatter{"frontmatter"};
inline const Check CheckAmbiguous{"ambiguous"};
inline const Check CheckDangling{"dangling"};

// True for exactly the five link roles.
bool KnownRole(const LinkRole& role);
// "parent" 0, "child" 1, "jump" 2, "sibling" 3, anything else 4; lower is stronger.
int SeatRank(const Seat& seat);

struct Vault {
  std::string ID;    // the vault's ULID
  std::string Name;  // shown to people
  std::string Path;  // absolute path of the folder
  bool operator==(const Vault&) const = default;
};

// A file of a vault and its fingerprint.
struct FileRef {
  std::string Path;
  SourceKind Kind;
  int64_t Size = 0;   // bytes
  int64_t MTime = 0;  // nanoseconds since the Unix epoch
  // True when size and time are both equal; path and kind are not compared.
  bool Unchanged(const FileRef& other) const { return Size == other.Size && MTime == other.MTime; }
  bool operator==(const FileRef&) const = default;
};

// The target of a link: scheme "name" (a note's name), "note" (a note's identity) or any other
// scheme, which stays as written and reaches no note.
struct Address {
  std::string Scheme;
  std::string Value;
  // scheme + "://" + value, always.
  std::string String() const { return Scheme + "://" + Value; }
  // The form written into a note: the bare value for "name", else String().
  std::string Written() const { return Scheme == "name" ? Value : String(); }
  bool operator==(const Address&) const = default;
  auto operator<=>(const Address&) const = default;
};

// A link as written in a note.
struct Link {
  Address Target;
  LinkRole Role;
  std::string Type;   // a free word that says more about the relation
  std::string Note;   // a free remark
  std::string Label;  // how the link is to be shown
  bool operator==(const Link&) const = default;
};

// A link with what the index found it reaches.
struct ResolvedLink {
  domain::Link Link;
  std::string From;     // the note the link is written in
  std::string To;       // the note it reaches; empty when none
  std::string ToVault;  // identity of the vault of `To`; empty when unresolved
  bool Ambiguous = false;
  // (vault identity, crossed): ToVault when it is set and differs from `writtenIn`.
  std::pair<std::string, bool> InVault(const std::string& writtenIn) const {
    if (!ToVault.empty() && ToVault != writtenIn) return {ToVault, true};
    return {writtenIn, false};
  }
  bool operator==(const ResolvedLink&) const = default;
};

struct AmbiguousLink {
  ResolvedLink Resolved;
  std::vector<std::string> Candidates;  // paths the name could mean, in path order
  std::pair<std::string, bool> InVault(const std::string& writtenIn) const {
    return Resolved.InVault(writtenIn);
  }
  bool operator==(const AmbiguousLink&) const = default;
};

struct Heading {
  int64_t Level = 0;  // 1 to 6
  std::string Text;
  int64_t Line = 0;    // line in the body, from 0
  int64_t Offset = 0;  // byte offset of that line's start in the body
  bool operator==(const Heading&) const = default;
};

// A note as read from its file.
// Decoded YAML: a JSON value held out of line, so that the many files that pass notes around do
// not compile the JSON library; those that look inside include <nlohmann/json.hpp>. A value
// type: copies are deep, and a new or moved-from one reads as an empty object.
class Decoded {
 public:
  Decoded() = default;
  explicit Decoded(nlohmann::json value);
  Decoded(const Decoded& other);
  Decoded& operator=(const Decoded& other);
  Decoded(Decoded&& other) noexcept;
  Decoded& operator=(Decoded&& other) noexcept;
  ~Decoded();

  const nlohmann::json& operator*() const;
  nlohmann::json& operator*();
  const nlohmann::json* operator->() const { return &**this; }
  nlohmann::json* operator->() { return &**this; }

 private:
  std::unique_ptr<nlohmann::json> v_;  // none: an empty object
};

struct Note {
  FileRef Ref;
  std::string Title;
  std::string ID;       // the identity its frontmatter carries, when valid
  Decoded Frontmatter;  // decoded YAML; an empty object when none
  std::vector<Heading> Headings;
  std::vector<domain::Link> Links;  // the frontmatter's links, then those of the prose
  std::string Body;                 // the text below the frontmatter
  std::vector<std::string> Problems;
  std::string FrontmatterErr;  // the YAML reader's message when the frontmatter was unreadable
};

// A note as the index knows it.
struct NoteRef {
  std::string Path;
  std::string Title;
  std::string ID;
  bool operator==(const NoteRef&) const = default;
};

struct NoteMatch {
  std::string Path;
  std::string Title;
  bool operator==(const NoteMatch&) const = default;
};

// A half-open range [From, To) in a text.
struct Span {
  int64_t From = 0;
  int64_t To = 0;
  bool operator==(const Span&) const = default;
};

// A match of the name palette.
struct NameMatch {
  std::string Path;
  std::string Title;
  std::string Heading;  // empty when the title matched
  int64_t Line = 0;
  std::vector<Span> At;  // where in the shown name the typed letters fall
  bool operator==(const NameMatch&) const = default;
};

struct VaultSummary {
  int64_t Notes = 0;
  int64_t Headings = 0;
  bool operator==(const VaultSummary&) const = default;
};

struct Seated {
  NoteRef Ref;
  domain::Seat Seat;
  std::string Label;    // the label of the link that seats it
  std::string Through;  // for a sibling, the shared parent's path
  bool operator==(const Seated&) const = default;
};

struct Neighbourhood {
  NoteRef Focus;
  std::vector<Seated> Related;
  // Appends `seated` with its note replaced by `note`.
  void Take(const NoteRef& note, Seated seated) {
    seated.Ref = note;
    Related.push_back(std::move(seated));
  }
};

// A note moved from one path to another.
struct Went {
  std::string From;
  std::string To;
  bool operator==(const Went&) const = default;
};

// One edit told to the window as it happens. From and To count UTF-16 code units.
struct Editing {
  std::string Change;  // a ULID naming the edit
  std::string Path;
  int64_t From = 0;
  int64_t To = 0;
  std::string Text;
  bool Done = false;
  bool operator==(const Editing&) const = default;
};

struct Stretch {
  int64_t Start = 0;
  int64_t Length = 0;
  bool operator==(const Stretch&) const = default;
};

// A place the window is asked to show. A length of 0 shows the file from its beginning.
struct Place {
  std::string Path;
  int64_t Start = 0;
  int64_t Length = 0;
  std::vector<Stretch> Also;
  bool operator==(const Place&) const = default;
};

// A found window of text.
struct Passage {
  int64_t Chunk = 0;
  std::string Source;
  int64_t Start = 0;
  int64_t Length = 0;
  std::string Location;
  std::string TextFrom;
  std::string Hash;
  int64_t HitAt = 0;
  std::string Fingerprint;
  std::string Text;
  bool operator==(const Passage&) const = default;
};

// A lint finding.
struct VaultProblem {
  std::string Path;
  domain::Check Check;
  std::string Detail;
  Address Target;
  std::vector<std::string> Candidates;
  bool operator==(const VaultProblem&) const = default;
};

}  // namespace tarvo::core::domain
