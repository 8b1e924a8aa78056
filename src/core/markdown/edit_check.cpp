/*
 * Makes up one change for a note, applies it to a Document and judges the result against a simple
 * model of what the change should do. Choose draws the change from a Chooser, preferring links the
 * note really has; Apply reads the note before and after with Parse and SplitNote and returns an
 * Outcome. A refusal must leave the bytes alone. An accepted body change must leave the
 * frontmatter alone and the other way round, after which a check for that operation compares the
 * new content with the model. The first broken rule ends the check, with the change spelled out by
 * Describe.
 */
#include "core/markdown/edit_check.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <vector>

#include "base/utf.hpp"
#include "core/domain/address.hpp"
#include "core/domain/names.hpp"
#include "core/markdown/parse.hpp"
#include "core/markdown/syntax.hpp"
#include "core/markdown/text.hpp"
#include "core/markdown/yaml.hpp"

namespace tarvo::core::markdown::check {
namespace {

using domain::Address;
using domain::Link;
using domain::LinkRole;
using nlohmann::json;

// Chosen to go wrong in YAML or Markdown: words that read as a boolean, null or number when bare,
// leading indicator characters, a fence line within a text, both kinds of line break, outer
// spaces, blank texts and multi-byte characters.
constexpr std::string_view kTexts[] = {
    "Plans",
    "New title",
    "yes",
    ": x",
    "it's",
    "\"quoted\"",
    "# hash",
    "a #b",
    "line\nbreak",
    "héllo wörld",
    "tab\there",
    "[[Brackets]]",
    "---",
    "",
    "  spaced  ",
    "~",
    "1e3",
    "x|y",
    "a#b",
    "日本語のノート",
    "emoji 😀 here",
    "01ARZ3NDEKTSV4RRFFQ69G5FAV",
    "- dash",
    "{brace}",
    "@at",
    "null",
    "0x1F",
    "a: b: c",
    "back\\slash",
    "two\r\nlines",
    "'single'",
    "ends with colon:",
    "[x]",
    "&anchor",
    "*alias",
    "? key",
    "%percent",
    "a\n---\nb",
    "trailing newline\n",
    "   ",
};

// The order matters. The first eight can stand bare in a link, and Choose puts names into bodies
// by drawing an index below 8. A name added or moved across that border changes what bodies may
// contain, so the bound there has to move with it.
constexpr std::string_view kNames[] = {
    "Plans",
    "Other note",
    "Üben",
    "a/b",
    "x",
    "notes/deep/Name",
    "日本",
    "Plans 2",
    // not nameable
    "with|bar",
    "with#hash",
    " padded",
    "",
    "[[x]]",
    "web://x",
};

constexpr std::string_view kRoles[] = {"parent", "child", "jump", "ref", "attachment"};

// The number drawn is used as an index unchecked, so the Chooser must return less than the bound
// it is given, and the list must not be empty.
std::string Pick(Chooser& c, std::span<const std::string_view> from) {
  return std::string(from[c.Pick(static_cast<uint32_t>(from.size()))]);
}

using yaml::Field;

// Entries are compared by parsed address rather than by text, so different spellings of one target
// count as the same.
Address TargetOf(const json& entry) {
  return domain::ParseAddress(Field(entry, "to"));
}

// The five keys are the ones EntryJson can write. A further key, such as weight, would be lost
// when an entry is rebuilt from a Link, so it marks the entry as not ours. Missing keys do not
// matter here.
bool OursByKeys(const json& entry) {
  if (!entry.is_object()) return false;
  for (auto& [k, v] : entry.items())
    if (k != "to" && k != "role" && k != "type" && k != "note" && k != "label") return false;
  return true;
}

// The model of a written entry: to and role are there even when empty, the other fields just when
// they have text. It must agree with what Document writes, or correct edits will be reported as
// wrong.
json EntryJson(const Link& l) {
  json e = json::object();
  e["to"] = l.Target.Written();
  e["role"] = l.Role.value;
  if (!l.Type.empty()) e["type"] = l.Type;
  if (!l.Note.empty()) e["note"] = l.Note;
  if (!l.Label.empty()) e["label"] = l.Label;
  return e;
}

// Text form for comparing two values. The library's json keeps object keys sorted, so the order of
// keys in the file does not count, while the order of list items does. The replace handler matters
// because dump would otherwise throw on a string that is not UTF-8.
std::string Canonical(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A missing key, a null and a value of another kind all read as an empty list. Whoever must tell
// them apart has to look at the value itself.
json ListOf(const json& fm) {
  auto it = fm.find("links");
  if (it != fm.end() && it->is_array()) return *it;
  return json::array();
}

// Lines keep their "\n", so joining them gives the text back and a line that gains or loses its
// break counts as changed. "a\nb" gives "a\n" and "b"; an empty text gives no lines. A lone "\r"
// does not end a line.
std::vector<std::string_view> LinesOf(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < s.size()) {
    std::size_t nl = s.find('\n', at);
    std::size_t stop = nl == std::string_view::npos ? s.size() : nl + 1;
    out.push_back(s.substr(at, stop - at));
    at = stop;
  }
  return out;
}

// The one hunk that turns `was` into `now`, in lines: [a, was.size()-b) of `was` became
// [a, now.size()-b) of `now`.
struct Hunk {
  // Number of lines the two texts share at the start.
  std::size_t a = 0;
  // Number of lines they share at the end, not counting lines already in a.
  std::size_t b = 0;
};
// The tail may take just what the head left over. For {x} becoming {x, x} the head takes one line,
// and without the limit the tail would claim the same x again, making a + b larger than the old
// text.
Hunk LineHunk(const std::vector<std::string_view>& was, const std::vector<std::string_view>& now) {
  Hunk h;
  std::size_t shorter = std::min(was.size(), now.size());
  while (h.a < shorter && was[h.a] == now[h.a]) ++h.a;
  while (h.b < shorter - h.a && was[was.size() - 1 - h.b] == now[now.size() - 1 - h.b]) ++h.b;
  return h;
}

// Tells whether big can become small by dropping lines alone. Taking the earliest match for each
// line is enough, since that leaves the most room for those after it. An empty small passes.
bool IsSubsequence(const std::vector<std::string_view>& small,
                   const std::vector<std::string_view>& big) {
  std::size_t i = 0;
  for (std::size_t j = 0; j < big.size() && i < small.size(); ++j)
    if (small[i] == big[j]) ++i;
  return i == small.size();
}

const re2::RE2& OneLineLinks() {
  static const re2::RE2 pattern = [] {
    re2::RE2::Options o;
    // With Latin-1 one byte is one character, so a body that is not valid UTF-8 can still be
    // searched. Brackets are ASCII and cannot turn up inside a multi-byte UTF-8 character.
    o.set_encoding(re2::RE2::Options::EncodingLatin1);
    return re2::RE2(R"(\[\[([^\]\[\n]+)\]\])", o);
  }();
  return pattern;
}

// Counts links by its own scan, to hold against the number Document reports. Code fences are not
// skipped. For Old, "[[Old]] [[ Old#Part|shown]] [[Older]]" counts 2, because what is compared is
// the parsed address.
int ProseReaching(std::string_view body, const Address& target) {
  int n = 0;
  re2::StringPiece input(body.data(), body.size());
  re2::StringPiece inside;
  while (re2::RE2::FindAndConsume(&input, OneLineLinks(), &inside)) {
    std::string_view in(inside.data(), inside.size());
    if (domain::ParseAddress(base::ToValidUtf8(in)) == target) ++n;
  }
  return n;
}

std::optional<domain::Heading> FirstH1(const domain::Note& n) {
  for (const auto& h : n.Headings)
    if (h.Level == 1) return h;
  return std::nullopt;
}

// The refusals a change may give. A new kind of error has to be added here, or Apply reports it as
// a violation. The last one is recognised by its exact message, so rewording that message breaks
// the match.
bool Known(const base::Error& e) {
  for (const base::Error* k : {&ErrUnterminated, &ErrUnreadable, &ErrInline, &ErrNotAHeading,
                               &ErrNotOurs, &ErrLinksNotAList, &ErrDisturbs})
    if (base::Is(e, *k)) return true;
  return e.Message() == "the text is not UTF-8";
}

// Decides which half of Apply judges an accepted change. An operation not named here is treated as
// a body change, whose checks demand an untouched frontmatter.
bool FrontmatterOp(Op op) {
  return op == Op::kSetTitle || op == Op::kSetIdentifier || op == Op::kAddLink ||
         op == Op::kRemoveLink || op == Op::kUpdateLink || op == Op::kPointLinksAt;
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  // Read as unsigned so that bytes of multi-byte characters do not turn negative where char is
  // signed, which would send them into the control-character branch. They are copied as they are.
  for (unsigned char ch : s) {
    if (ch == '\n')
      out += "\\n";
    else if (ch == '\r')
      out += "\\r";
    else if (ch == '"' || ch == '\\')
      out += fmt::format("\\{}", static_cast<char>(ch));
    else if (ch < 0x20)
      out += fmt::format("\\x{:02x}", ch);
    else
      out.push_back(static_cast<char>(ch));
  }
  return out + "\"";
}

}  // namespace

std::string Describe(const Change& c) {
  // Indexed by the numeric value of the operation, so the names must stand in the order of Op's
  // values, one for each.
  static constexpr std::string_view kNames[] = {
      "SetTitle",     "SetIdentifier", "AddLink",    "RemoveLink",    "UpdateLink",
      "PointLinksAt", "SetBody",       "SetHeading", "InsertHeading", "PointProseAt"};
  return fmt::format("{}(text={}, target={}://{}, role={}, link={}://{} {} {} {} {})",
                     kNames[static_cast<int>(c.op)], Quote(c.text), c.target.Scheme,
                     Quote(c.target.Value), c.role.value, c.link.Target.Scheme,
                     Quote(c.link.Target.Value), c.link.Role.value, Quote(c.link.Type),
                     Quote(c.link.Note), Quote(c.link.Label));
}

// Everything depends on the note and the numbers drawn, so the same note and the same draws give
// the same change. Adding or reordering a draw changes what an existing sequence stands for.
Change Choose(Chooser& chooser, std::string_view raw) {
  domain::Note note = Parse(domain::FileRef{"note.md", domain::KindNote, 0, 0}, raw);
  std::vector<Address> targets;
  for (const auto& l : note.Links) targets.push_back(l.Target);
  // If draws are even, three in four targets come from the note when it has links; otherwise most
  // edits would match nothing. One in five of the rest is an identity address. When the note has
  // no links the first draw is skipped altogether.
  auto target = [&]() -> Address {
    if (!targets.empty() && chooser.Pick(4) != 0)
      return targets[chooser.Pick(static_cast<uint32_t>(targets.size()))];
    if (chooser.Pick(5) == 0) return Address{"note", "01ARZ3NDEKTSV4RRFFQ69G5FAV"};
    return Address{"name", Pick(chooser, kNames)};
  };
  auto text = [&] { return Pick(chooser, kTexts); };
  auto role = [&] { return LinkRole(Pick(chooser, kRoles)); };
  auto maybe = [&] { return chooser.Pick(3) == 0 ? text() : std::string(); };

  Change c;
  // kOps must not exceed the number of operations: the switch has no default, and Describe uses
  // the same number as an index.
  c.op = static_cast<Op>(chooser.Pick(kOps));
  switch (c.op) {
    case Op::kSetTitle:
    case Op::kSetHeading:
    case Op::kInsertHeading:
      c.text = text();
      break;
    case Op::kSetIdentifier:
      c.text = chooser.Pick(4) == 0 ? text() : "01HZY3B6KQ8RZ0X5N2M4V7C9TD";
      break;
    case Op::kAddLink:
      // Inside braces the calls run from left to right, so the draws have a fixed order. Ordinary
      // function arguments would not promise that.
      c.link = Link{target(), role(), maybe(), maybe(), maybe()};
      break;
    case Op::kRemoveLink:
      c.target = target();
      // An empty role asks for removal whatever the role; otherwise the drawn role has to match
      // too.
      c.role = chooser.Pick(3) == 0 ? LinkRole() : role();
      break;
    case Op::kUpdateLink:
      c.target = target();
      // The address stays empty because an update keeps the target of the entry it finds. Empty
      // fields test that the old values survive.
      c.link = Link{Address{}, chooser.Pick(2) ? role() : LinkRole(), maybe(), maybe(), maybe()};
      break;
    case Op::kPointLinksAt:
    case Op::kPointProseAt:
      c.target = target();
      c.text = Pick(chooser, kNames);
      break;
    case Op::kSetBody: {
      // Zero lines leave the text empty, which tests clearing the body.
      uint32_t lines = chooser.Pick(6);
      for (uint32_t i = 0; i < lines; ++i) {
        c.text += text();
        c.text += chooser.Pick(3) == 0 ? "\r\n" : "\n";
        // Comes after the line break, so the link opens the next line, or ends the text without a
        // break if this was the last round.
        if (chooser.Pick(4) == 0) c.text += "[[" + std::string(kNames[chooser.Pick(8)]) + "]] ";
      }
      break;
    }
  }
  return c;
}

// Alters doc and judges the outcome. The readings of the old state have to be taken before the
// switch, because doc holds just the new state afterwards.
Outcome Apply(Document& doc, const Change& c, std::string_view path) {
  Outcome out;
  const domain::FileRef ref{std::string(path), domain::KindNote, 0, 0};
  const std::string before = doc.Bytes();
  const std::string body_before = doc.Body();
  const domain::Note pb = Parse(ref, before);
  const syntax::Split sb = syntax::SplitNote(before);

  std::optional<base::Error> err;
  // Stays at -1 for operations that report no number; the checks below read it just for those that
  // do.
  int count = -1;
  bool changed_heading = false;
  switch (c.op) {
    case Op::kSetTitle:
      if (auto s = doc.SetTitle(c.text); !s) err = s.error();
      break;
    case Op::kSetIdentifier:
      if (auto s = doc.SetIdentifier(c.text); !s) err = s.error();
      break;
    case Op::kAddLink:
      if (auto s = doc.AddLink(c.link); !s) err = s.error();
      break;
    case Op::kRemoveLink:
      if (auto r = doc.RemoveLink(c.target, c.role); r)
        count = *r;
      else
        err = r.error();
      break;
    case Op::kUpdateLink:
      if (auto r = doc.UpdateLink(c.target, c.link); r)
        count = *r;
      else
        err = r.error();
      break;
    case Op::kPointLinksAt:
      if (auto r = doc.PointLinksAt(c.target, c.text); r)
        count = *r;
      else
        err = r.error();
      break;
    case Op::kSetBody:
      doc.SetBody(c.text);
      break;
    case Op::kSetHeading:
      if (auto r = doc.SetHeading(c.text); r)
        changed_heading = *r;
      else
        err = r.error();
      break;
    case Op::kInsertHeading:
      if (auto s = doc.InsertHeading(c.text); !s) err = s.error();
      break;
    case Op::kPointProseAt:
      count = doc.PointProseAt(c.target, c.text);
      break;
  }
  const std::string after = doc.Bytes();
  // Records the broken rule and hands back the outcome with whatever flags were set so far, so a
  // caller can return it at once.
  auto fail = [&](std::string what) {
    out.violation = fmt::format("{}: {}", Describe(c), what);
    return out;
  };

  // The operation was refused, so no result is left to model: the checks here cover the untouched
  // bytes and whether the reason fits the note and the text.
  if (err) {
    if (after != before) return fail("a refused change altered the bytes");
    if (!Known(*err)) return fail("refused with an unexpected error: " + err->Message());
    out.disturbed = base::Is(*err, ErrDisturbs);
    if (base::Is(*err, ErrNotAHeading) && Headable(c.text))
      return fail("refused a text that can be a heading");
    // Works in both directions. A refused body change must not blame an open frontmatter, and a
    // refused frontmatter change on such a note must give this reason and no other.
    if (base::Is(*err, ErrUnterminated) != (FrontmatterOp(c.op) && doc.Unterminated()))
      return fail("ErrUnterminated does not match the document");
    return out;
  }
  // An inserted heading is written on success, so an unfit text there is wrong at once. SetHeading
  // can succeed without finding a heading, so it counts just when it reports a change.
  if ((c.op == Op::kSetHeading || c.op == Op::kInsertHeading) && !Headable(c.text) &&
      (c.op == Op::kInsertHeading || changed_heading))
    return fail("wrote a heading that cannot say its text");
  // Success is still acceptable on such a note if it did nothing, hence the comparison of the
  // bytes.
  if (FrontmatterOp(c.op) && (doc.Unterminated() || !pb.FrontmatterErr.empty()) && after != before)
    return fail("changed a frontmatter that cannot be changed");

  out.applied = after != before;
  const domain::Note pa = Parse(ref, after);
  const syntax::Split sa = syntax::SplitNote(after);
  if (sa.bom != sb.bom) return fail("the byte-order mark changed");
  // Gives the reason as text, or an empty string when the new bytes open, write back exactly and
  // have a readable frontmatter.
  auto reopens = [&]() -> std::string {
    auto reopened = Document::Open(after);
    if (!reopened) return "the result does not open: " + reopened.error().Message();
    if (reopened->Bytes() != after) return "the result does not round-trip";
    if (!pa.FrontmatterErr.empty()) return "the result's frontmatter is unreadable";
    return "";
  };

  if (!FrontmatterOp(c.op)) {
    const std::string& eol = doc.Eol();
    std::string_view body_after = doc.Body();
    // Everything before the body is untouched.
    if (after != before.substr(0, before.size() - body_before.size()) + std::string(body_after))
      return fail("a body change touched what stands before the body");
    // Without a closed frontmatter the body is the whole file: a body whose first line is "---"
    // reads as a frontmatter block, and replacing such a line ends one that was never closed.
    // Callers refuse such bodies; here only the bytes are checked.
    auto fence_first = [](std::string_view b) {
      // Without a line break, find gives npos and substr then takes the whole text, so a body of
      // just "---" counts too. Dropping the "\r" makes "---\r\n" count as well.
      std::size_t nl = b.find('\n');
      std::string_view first = b.substr(0, nl);
      if (first.ends_with('\r')) first.remove_suffix(1);
      return first == "---";
    };
    // Compares with the length of the byte-order mark, which also stands before the body. With a
    // three-byte mark and no frontmatter the difference is 3, which is not more than 3, so nothing
    // runs ahead of the body.
    bool front_runs = before.size() - body_before.size() > sb.bom.size();
    // The new text may now be split in another place, so the checks that compare the parts do not
    // apply. The flag tells the caller why they were skipped.
    if (!front_runs && (fence_first(body_before) || fence_first(body_after))) {
      out.reread = true;
      return out;
    }
    if (sa.open != sb.open || sa.front != sb.front || sa.shut != sb.shut)
      return fail("a body change touched the frontmatter");
    if (sa.unterminated != sb.unterminated) return fail("the frontmatter came or went");
    if (auto why = reopens(); !why.empty()) return fail(why);
    switch (c.op) {
      case Op::kSetBody: {
        std::string want = Normalised(c.text);
        if (!want.empty() && want.back() != '\n') want.push_back('\n');
        if (eol == "\r\n") {
          std::string crlf;
          for (char ch : want) {
            if (ch == '\n') crlf.push_back('\r');
            crlf.push_back(ch);
          }
          want = crlf;
        }
        if (body_after != want) return fail("the body is not the text given");
        break;
      }
      case Op::kSetHeading: {
        auto h = FirstH1(pb);
        if (!h) {
          if (changed_heading || out.applied) return fail("changed a body without a heading");
          break;
        }
        if (!changed_heading) return fail("did not change the first level-one heading");
        auto ha = FirstH1(pa);
        // Line is counted from zero at the start of the body, which is why it can be used below as
        // an index into the body's lines.
        if (!ha || ha->Text != base::ToValidUtf8(c.text) || ha->Line != h->Line)
          return fail("the first level-one heading does not say the text");
        auto wl = LinesOf(body_before);
        auto nl = LinesOf(body_after);
        // One changed line at index a leaves a lines before it and b after, so a + b + 1 is the
        // total. With six lines and the heading at index 4 this gives 4 + 1 + 1 = 6. When the new
        // text equals the old there is no hunk, and then the line count alone is compared.
        Hunk k = LineHunk(wl, nl);
        if (wl.size() != nl.size() || (out.applied && (k.a != static_cast<std::size_t>(h->Line) ||
                                                       k.a + k.b + 1 != wl.size())))
          return fail("changed more than the heading line");
        break;
      }
      case Op::kInsertHeading: {
        // Line breaks at the top are dropped, but spaces are not. "\r\n\r\ntext\r\n" leaves
        // "text\r\n", and the result is the heading, one empty line and that rest. If just blanks
        // remain, the heading stands alone.
        std::string_view rest = body_before;
        while (!rest.empty() && (rest.front() == '\r' || rest.front() == '\n'))
          rest.remove_prefix(1);
        std::string want = "# " + c.text + eol;
        if (rest.find_first_not_of(" \t\r\n") != std::string_view::npos)
          want += eol + std::string(rest);
        if (body_after != want) return fail("the heading was not put at the top");
        if (pa.Headings.empty() || pa.Headings[0].Level != 1 || pa.Headings[0].Line != 0 ||
            pa.Headings[0].Text != c.text)
          return fail("the inserted heading does not read back");
        break;
      }
      case Op::kPointProseAt: {
        if (!domain::Nameable(c.text)) {
          if (count != 0 || out.applied) return fail("re-aimed prose at a name that cannot stand");
          break;
        }
        int was = ProseReaching(body_before, c.target);
        if (count != was)
          return fail(fmt::format("reported {} links, the body had {}", count, was));
        // Skipped when the new name parses to the old target, as those links rightly still reach
        // it.
        if (domain::ParseAddress(c.text) != c.target && ProseReaching(body_after, c.target) != 0)
          return fail("a link still reaches the old target");
        if (LinesOf(body_before).size() != LinesOf(body_after).size())
          return fail("the number of lines changed");
        break;
      }
      default:
        break;
    }
    if (Canonical(*pa.Frontmatter) != Canonical(*pb.Frontmatter))
      return fail("a body change changed the frontmatter");
    return out;
  }

  // A frontmatter change: the body and the lines around the frontmatter are untouched.
  if (auto why = reopens(); !why.empty()) return fail(why);
  if (doc.Body() != body_before || sa.body != sb.body) return fail("the body changed");
  // An empty opening fence means the note had no frontmatter, so the fences in the result are new
  // and have nothing to be compared with.
  if (!sb.open.empty() && (sa.open != sb.open || sa.shut != sb.shut))
    return fail("the frontmatter's fences changed");

  // Becomes the model of the new frontmatter. The cases below apply the change to this copy, and
  // the comparison after the switch holds it against what the note reads as now.
  json expected = *pb.Frontmatter;
  auto old_lines = LinesOf(sb.front);
  auto new_lines = LinesOf(sa.front);
  Hunk hunk = LineHunk(old_lines, new_lines);
  // True when the old lines all survive in the shared head and tail: three old lines with a = 1
  // and b = 2 mean the new ones went in after the first.
  bool inserted_only = hunk.a + hunk.b == old_lines.size();

  json list = ListOf(*pb.Frontmatter);
  switch (c.op) {
    case Op::kSetTitle:
      expected["title"] = c.text;
      break;
    case Op::kSetIdentifier:
      expected["id"] = c.text;
      break;
    case Op::kAddLink: {
      bool dup = false;
      // The same target with the same role is a duplicate, and the note must then stay as it was.
      // Type, note and label play no part in this.
      for (const auto& e : list)
        if (e.is_object() && TargetOf(e) == c.link.Target && Field(e, "role") == c.link.Role.value)
          dup = true;
      if (dup) {
        if (out.applied) return fail("added a link that was there");
        return out;
      }
      auto it = pb.Frontmatter->find("links");
      if (it != pb.Frontmatter->end() && !it->is_array() && !it->is_null())
        return fail("added to links that are not a list");
      list.push_back(EntryJson(c.link));
      expected["links"] = list;
      if (!sb.open.empty() && !inserted_only) return fail("adding a link rewrote other lines");
      break;
    }
    case Op::kRemoveLink: {
      json kept = json::array();
      int removed = 0;
      for (const auto& e : list) {
        // Keys of the entry's own do not protect it from removal, so OursByKeys is not asked here.
        if (e.is_object() && TargetOf(e) == c.target &&
            (c.role.empty() || Field(e, "role") == c.role.value))
          ++removed;
        else
          kept.push_back(e);
      }
      if (count != removed) return fail(fmt::format("removed {}, expected {}", count, removed));
      if (removed == 0) break;
      // Removing the last entry takes the key away too, rather than leaving an empty list.
      if (kept.empty())
        expected.erase("links");
      else
        expected["links"] = kept;
      // The lines left must be old lines in their old order, so comments and quoting of the
      // entries that stay cannot have been rewritten.
      if (!IsSubsequence(new_lines, old_lines)) return fail("removing a link rewrote lines");
      break;
    }
    case Op::kUpdateLink: {
      int hits = 0;
      for (auto& e : list) {
        if (!e.is_object() || TargetOf(e) != c.target) continue;
        // This point is reached just when the update was accepted. A matching entry with further
        // keys should have made it refuse, even if other matches were plain.
        if (!OursByKeys(e)) return fail("rewrote an entry with keys of its own");
        Link l{TargetOf(e), LinkRole(Field(e, "role")), Field(e, "type"), Field(e, "note"),
               Field(e, "label")};
        // An empty field in the change means "leave as it is", so an update cannot clear a field.
        if (!c.link.Role.empty()) l.Role = c.link.Role;
        if (!c.link.Type.empty()) l.Type = c.link.Type;
        if (!c.link.Note.empty()) l.Note = c.link.Note;
        if (!c.link.Label.empty()) l.Label = c.link.Label;
        e = EntryJson(l);
        ++hits;
      }
      if (count != hits) return fail(fmt::format("updated {}, expected {}", count, hits));
      if (hits > 0) expected["links"] = list;
      break;
    }
    case Op::kPointLinksAt: {
      if (!domain::Nameable(c.text)) {
        if (count != 0 || out.applied) return fail("re-aimed at a name that cannot stand bare");
        return out;
      }
      json now = ListOf(*pa.Frontmatter);
      if (now.size() != list.size()) return fail("the number of links changed");
      int changed = 0;
      int same = 0;  // eligible entries that the new name leaves as they were
      for (std::size_t i = 0; i < list.size(); ++i) {
        const json& e = list[i];
        // Re-aiming may touch an entry just if it is ours by its keys, reaches the old target, has
        // a known role and writes its target as a string. A changed entry that fails one of these
        // is a violation.
        bool eligible = e.is_object() && OursByKeys(e) && TargetOf(e) == c.target &&
                        domain::KnownRole(LinkRole(Field(e, "role"))) && e.contains("to") &&
                        e["to"].is_string();
        if (now[i] == list[i]) {
          // The new name can leave an entry identical, as when Plans is re-aimed at Plans. Whether
          // such an entry is counted is left open, so these are tallied apart.
          if (eligible && domain::ParseAddress(c.text) == c.target) ++same;
          continue;
        }
        if (!eligible) return fail("re-aimed an entry it should have skipped");
        std::string old = e["to"].get<std::string>();
        std::string value = c.text;
        // The length test keeps size - 4 from wrapping below zero.
        if (old.size() > 3 && old.starts_with("[[") && old.ends_with("]]")) {
          std::string_view inside = std::string_view(old).substr(2, old.size() - 4);
          // The name ends at the first "|" or "#". npos is the largest value, so min copes with
          // one of them missing. "Plans#Part|shown" is cut at 5, and with the name Goals 2 the
          // value becomes "[[Goals 2#Part|shown]]".
          std::size_t cut = std::min(inside.find('|'), inside.find('#'));
          value = "[[" + c.text +
                  std::string(cut == std::string_view::npos ? "" : inside.substr(cut)) + "]]";
        }
        json want = e;
        want["to"] = value;
        if (now[i] != want) return fail("an entry changed beyond its target");
        list[i] = want;
        ++changed;
      }
      // With two entries changed and one left identical, a report of 2 or 3 is accepted.
      if (count < changed || count > changed + same)
        return fail(fmt::format("reported {}, changed {}", count, changed));
      if (changed > 0) expected["links"] = list;
      if (old_lines.size() != new_lines.size()) return fail("re-aiming changed the lines");
      break;
    }
    default:
      break;
  }
  // The last word on a frontmatter change: besides the intended edit, other keys must still read
  // as they did.
  if (Canonical(*pa.Frontmatter) != Canonical(expected))
    return fail(fmt::format("the frontmatter reads {} instead of {}", Canonical(*pa.Frontmatter),
                            Canonical(expected)));
  // The title is read back trimmed, so it is compared with the trimmed text. A blank one is left
  // out, since it does not count as a title.
  if (c.op == Op::kSetTitle) {
    std::string t(base::TrimSpace(c.text));
    if (!t.empty() && pa.Title != t) return fail("the title does not read back");
  }
  return out;
}

}  // namespace tarvo::core::markdown::check
