/*
 * Turns a note's bytes into a Note in one pass. SplitNote separates frontmatter from body, the
 * YAML is decoded, and one walk over the body's lines gathers headings and prose links. The title
 * comes after that walk because it may fall back on a heading. Frontmatter links are added before
 * the prose links, which are held back until it is known which targets the frontmatter already
 * names. The identity is read last, so its problem follows those of the links.
 */
#include "core/markdown/parse.hpp"

#include <set>
#include <utility>

#include "base/error.hpp"
#include "base/utf.hpp"
#include "core/domain/address.hpp"
#include "core/domain/names.hpp"
#include "core/markdown/syntax.hpp"
#include "core/markdown/yaml.hpp"

namespace tarvo::core::markdown {
namespace {

using domain::Address;
using domain::Link;
using domain::LinkRole;
using nlohmann::json;

std::string Valid(std::string_view s) {
  return base::ValidUtf8(s) ? std::string(s) : base::ToValidUtf8(s);
}

using yaml::Field;

// Accepts 26 characters of the ULID alphabet in upper case only; I, L, O and U are not in it, and
// lower case is refused.
bool IsUlid(std::string_view s) {
  static constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  if (s.size() != 26) return false;
  for (char c : s)
    if (kAlphabet.find(c) == std::string_view::npos) return false;
  return true;
}

// Appends to the note's links and problems. A `links` value that is not a list is passed over
// without a problem, and a bad entry costs only itself: it leaves one problem and the next entry
// is read.
void FrontmatterLinks(const json& fm, domain::Note& note) {
  auto links = fm.find("links");
  if (links == fm.end() || !links->is_array()) return;
  for (const json& entry : *links) {
    if (!entry.is_object()) {
      note.Problems.emplace_back(kEntryNotMapping);
      continue;
    }
    std::string to = Field(entry, "to");
    Address target = domain::ParseAddress(to);
    // Text that is not empty can still parse to an empty target, so both are checked.
    if (to.empty() || target.Value.empty()) {
      note.Problems.emplace_back(kEntryNoTarget);
      continue;
    }
    std::string role = Field(entry, "role");
    if (role.empty()) {
      note.Problems.push_back("links: " + to + " has no role");
      continue;
    }
    if (!domain::KnownRole(LinkRole(role))) {
      note.Problems.push_back("links: " + to + " has an unknown role " + role);
      continue;
    }
    note.Links.push_back(Link{std::move(target), LinkRole(std::move(role)), Field(entry, "type"),
                              Field(entry, "note"), Field(entry, "label")});
  }
}

}  // namespace

domain::Note Parse(const domain::FileRef& ref, std::string_view raw) {
  domain::Note note;
  note.Ref = ref;

  syntax::Split split = syntax::SplitNote(raw);
  bool has_front = !split.open.empty();
  // Without frontmatter the body is all of `raw`, which also covers a block that is opened but
  // never closed.
  std::string_view body = has_front ? split.body : raw;

  if (has_front) {
    // On an error the note's frontmatter stays empty and the reading goes on, so the title then
    // comes from a heading or the file's name.
    auto fm = yaml::ReadFrontmatter(split.front);
    if (!fm) {
      note.FrontmatterErr = base::Is(fm.error(), yaml::ErrNotMapping) ? std::string(kNotAMapping)
                                                                      : fm.error().Message();
    } else {
      *note.Frontmatter = std::move(fm->values);
    }
  }
  note.Body = std::string(body);

  // Headings and prose links in one walk over the lines.
  std::vector<Link> prose;
  // Keeps the first mention of each target: [[Other |x]] followed by [[Other#Part]] gives one link
  // to Other.
  std::set<Address> met;
  bool fenced = false;
  bool scanning_links = true;
  bool any_brackets = body.find("[[") != std::string_view::npos;
  syntax::ForEachLine(body, [&](std::string_view line, std::size_t offset, std::size_t index) {
    // A note without frontmatter keeps its byte-order mark in the body; the first line is still
    // read as what follows the mark.
    if (index == 0 && line.starts_with(syntax::kBom)) line.remove_prefix(syntax::kBom.size());
    if (syntax::IsFence(line)) {
      fenced = !fenced;
      return true;
    }
    if (fenced) return true;
    if (auto h = syntax::MatchHeading(line)) {
      note.Headings.push_back(domain::Heading{h->level, Valid(h->text), static_cast<int64_t>(index),
                                              static_cast<int64_t>(offset)});
    }
    // One overlong line outside a fence stops the link search for the rest of the body, not just
    // for itself. Headings are matched above this check and go on being found.
    if (line.size() > syntax::kMaxLinkLine) scanning_links = false;
    if (!any_brackets || !scanning_links || line.find("[[") == std::string_view::npos) return true;
    re2::StringPiece input(line.data(), line.size());
    re2::StringPiece inside;
    // `input` is a view that moves past each match, which is what ends the loop. `inside` points
    // into the line, so its text is copied before it is parsed.
    while (re2::RE2::FindAndConsume(&input, syntax::LinkPattern(), &inside)) {
      Address target = domain::ParseAddress(Valid(std::string_view(inside.data(), inside.size())));
      if (target.Value.empty()) continue;
      // The set takes a copy here, before the target is moved into the link.
      if (!met.insert(target).second) continue;
      prose.push_back(Link{std::move(target), domain::RoleRef, "", "", ""});
    }
    return true;
  });

  // Title: the frontmatter's, the first level-one heading's, or the file's name.
  if (auto t = note.Frontmatter->find("title");
      t != note.Frontmatter->end() && t->is_string() &&
      !base::TrimSpace(t->get_ref<const std::string&>()).empty()) {
    note.Title = std::string(base::TrimSpace(t->get_ref<const std::string&>()));
  } else {
    for (const auto& h : note.Headings) {
      // The first level-one heading ends the search even if its text is empty; the file's name is
      // then used.
      if (h.Level == 1) {
        note.Title = h.Text;
        break;
      }
    }
    if (note.Title.empty()) note.Title = domain::Basename(ref.Path);
  }

  FrontmatterLinks(*note.Frontmatter, note);
  // A target may appear several times in the frontmatter with different roles, and all of those
  // links stay. A prose mention is dropped if any of them has its target. An entry refused above
  // is not among them, so a mention of its target still becomes a plain reference.
  std::set<Address> in_front;
  for (const Link& l : note.Links) in_front.insert(l.Target);
  for (Link& l : prose)
    if (!in_front.contains(l.Target)) note.Links.push_back(std::move(l));

  if (auto id = note.Frontmatter->find("id"); id != note.Frontmatter->end()) {
    if (!id->is_string()) {
      note.Problems.emplace_back(kIdNotText);
    } else if (IsUlid(id->get_ref<const std::string&>())) {
      note.ID = id->get_ref<const std::string&>();
    } else {
      note.Problems.push_back("id " + id->get_ref<const std::string&>() + " is not a ULID");
    }
  }
  return note;
}

}  // namespace tarvo::core::markdown
