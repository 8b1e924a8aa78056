/*
 * Holds a note as raw pieces (byte-order mark, opening line, frontmatter, closing line, body) and
 * edits it by splicing bytes, so text outside the change stays as written. Frontmatter edits share
 * one path: Writable parses the block and finds the line range of each key, Links does the same
 * for the link entries, the edit splices a copy and builds the values it expects, and Commit
 * accepts the copy only if it reads back as those values. Body edits change the body directly and
 * do not touch the frontmatter.
 */
#include "core/markdown/document.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include "base/utf.hpp"
#include "core/domain/address.hpp"
#include "core/domain/names.hpp"
#include "core/markdown/syntax.hpp"
#include "core/markdown/text.hpp"
#include "core/markdown/yaml.hpp"

namespace tarvo::core::markdown {

using base::Error;
using base::Fail;
using base::Result;
using base::Status;
using nlohmann::json;

const Error ErrUnterminated =
    Error::New("this note opens a frontmatter block that is never closed");
const Error ErrUnreadable = Error::New("the frontmatter of this note cannot be read");
const Error ErrInline =
    Error::New("this frontmatter is written on one line, and cannot be changed a key at a time");
const Error ErrNotAHeading = Error::New("a level-one heading cannot say this");
const Error ErrNotOurs = Error::New("this link carries something the application does not own");
const Error ErrLinksNotAList =
    Error::New("the links of this note are not written as a list, so none can be added");
const Error ErrDisturbs =
    Error::New("this change cannot be made without disturbing the rest of the frontmatter");

namespace {

// The keys EntryOf can write back. Rewriting an entry that holds any other key would lose that
// key, so such an entry is not marked `ours`.
constexpr std::string_view kOwnedKeys[] = {"to", "role", "type", "note", "label"};

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view TrimBlank(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The lines of a text: a line starts at 0 and after every "\n" that is not the last byte.
class Lines {
 public:
  // "a\nb\n" has two lines, starting at 0 and 2; the final break opens no third. The text is only
  // viewed and must outlive this object.
  explicit Lines(std::string_view text) : text_(text) {
    starts_.push_back(0);
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
      if (text[i] == '\n') starts_.push_back(i + 1);
  }
  std::size_t Count() const { return starts_.size(); }
  std::size_t Start(std::size_t line) const { return starts_[line]; }
  // The end includes the line's own break, so a range of whole lines can be cut out without
  // leaving an empty line behind.
  std::size_t End(std::size_t line) const {
    return line + 1 < starts_.size() ? starts_[line + 1] : text_.size();
  }
  // The last start that is not beyond `byte`. Since the first start is 0 the subtraction cannot go
  // below zero, and a byte past the end belongs to the last line.
  std::size_t Of(std::size_t byte) const {
    auto it = std::upper_bound(starts_.begin(), starts_.end(), byte);
    return static_cast<std::size_t>(it - starts_.begin()) - 1;
  }
  std::string_view Text(std::size_t line) const {
    return text_.substr(Start(line), End(line) - Start(line));
  }
  // Blank, or a comment.
  bool Quiet(std::size_t line) const {
    std::string_view t = TrimBlank(Text(line));
    return t.empty() || t.front() == '#';
  }

 private:
  std::string_view text_;
  std::vector<std::size_t> starts_;
};

// The result wraps both the general error and its cause, and carries the words of both.
Error Unreadable(const Error& cause) {
  std::string why = base::Is(cause, yaml::ErrNotMapping) ? "it is not a mapping" : cause.Message();
  return Error::Wrapping(ErrUnreadable.Message() + ": " + why, {ErrUnreadable, cause});
}

// Text written by the YAML writer ("\n" line breaks), each line prefixed with `indent` and ended
// with `eol`.
std::string Render(std::string_view text, std::string_view indent, std::string_view eol) {
  // With indent "  " and a "\r\n" ending, "id: x\n" becomes "  id: x\r\n". A last line without a
  // break gets one too.
  std::string out;
  syntax::ForEachLine(text, [&](std::string_view, std::size_t offset, std::size_t) {
    if (offset >= text.size()) return false;  // the empty line after the final break
    std::size_t nl = text.find('\n', offset);
    std::string_view line =
        text.substr(offset, (nl == std::string_view::npos ? text.size() : nl) - offset);
    out.append(indent).append(line).append(eol);
    return true;
  });
  return out;
}

using yaml::Field;

// nlohmann::json keeps object keys sorted, so two values that differ only in key order give the
// same text. Bytes that are not UTF-8 are replaced, because dump would throw on them by default.
std::string Canonical(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Where a located scalar's bytes are in the frontmatter: the plain text itself, or a quoted
// form on one line. Other styles, and anything whose bytes do not read back as the node's value,
// cannot be located.
std::optional<std::pair<std::size_t, std::size_t>> ScalarSpan(std::string_view front,
                                                              const yaml::Node& n) {
  if (n.kind != yaml::Kind::kScalar) return std::nullopt;
  std::size_t s = n.start;
  if (s >= front.size()) return std::nullopt;
  std::size_t e = 0;
  switch (n.style) {
    case yaml::Style::kPlain:
      // A plain scalar folded over several lines differs from its value here and is refused.
      if (n.value.empty() || front.compare(s, n.value.size(), n.value) != 0) return std::nullopt;
      e = s + n.value.size();
      break;
    case yaml::Style::kSingle:
    case yaml::Style::kDouble: {
      char q = n.style == yaml::Style::kSingle ? '\'' : '"';
      if (front[s] != q) return std::nullopt;
      for (std::size_t i = s + 1;; ++i) {
        if (i >= front.size() || front[i] == '\n' || front[i] == '\r') return std::nullopt;
        // A backslash hides the character after it, so \" does not end the string.
        if (q == '"' && front[i] == '\\') {
          ++i;
          if (i >= front.size() || front[i] == '\n' || front[i] == '\r') return std::nullopt;
          continue;
        }
        if (front[i] == q) {
          // In single quotes a doubled quote stands for one quote and does not close the scalar.
          if (q == '\'' && i + 1 < front.size() && front[i + 1] == '\'') {
            ++i;
            continue;
          }
          // One past the closing quote, so the span covers both quotes.
          e = i + 1;
          break;
        }
      }
      break;
    }
    default:
      return std::nullopt;
  }
  // The scan above only finds where the scalar ends. Reading the bytes back confirms that they
  // really mean the node's value before anyone replaces them.
  if (!yaml::ReadsAs(front.substr(s, e - s), n.value)) return std::nullopt;
  return std::make_pair(s, e);
}

// `value` written in the quoting style of the text it replaces, when that reads back exactly;
// otherwise as a writer would write it.
Result<std::string> ScalarLike(std::string_view value, yaml::Style style) {
  // Single quotes are doubled, so it's becomes 'it''s'. In double quotes only the quote and the
  // backslash are escaped; a value that needs more, such as one with a line break, does not read
  // back and falls through to yaml::Scalar.
  if (style == yaml::Style::kSingle || style == yaml::Style::kDouble) {
    std::string out;
    if (style == yaml::Style::kSingle) {
      out.push_back('\'');
      for (char c : value) {
        out.push_back(c);
        if (c == '\'') out.push_back('\'');
      }
      out.push_back('\'');
    } else {
      out.push_back('"');
      for (char c : value) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
      }
      out.push_back('"');
    }
    if (yaml::ReadsAs(out, value)) return out;
  }
  return yaml::Scalar(value);
}

}  // namespace

// A readable frontmatter with its lines and the ranges of its top-level keys.
struct Document::Layout {
  yaml::Frontmatter fm;
  // A view of the document's frontmatter, as is the text inside `lines`. A layout is therefore
  // good for one edit and must not be used after Commit has replaced that frontmatter.
  std::string_view front;
  Lines lines{std::string_view()};
  std::size_t limit = 0;  // keys live in [0, limit): the end, or an explicit "..." line
  std::string indent;     // the indentation of the top-level keys
  // `key` and `value` are node indexes in `fm.tree`. `start` and `end` are a half-open byte range
  // of whole lines that covers the key together with its value.
  struct Key {
    std::string name;
    int key = -1;
    int value = -1;
    std::size_t start = 0;
    std::size_t end = 0;
  };
  std::vector<Key> keys;

  // Keys that are not scalars are stored with an empty name, so looking up a real name passes over
  // them.
  const Key* Find(std::string_view name) const {
    for (const Key& k : keys)
      if (k.name == name) return &k;
    return nullptr;
  }
  // The range's last line per the rule for keys and list items: the line before `next`, or
  // `last_line`, stepped back over blank and comment lines that stand after the content.
  std::size_t LastLine(std::size_t first, std::size_t next_or_end, std::size_t content) const {
    std::size_t last = next_or_end - 1;
    std::size_t content_line = content > 0 ? lines.Of(content - 1) : first;
    while (last > first && last > content_line && lines.Quiet(last)) --last;
    return last;
  }
  std::size_t EndOf(std::size_t last) const { return std::min(lines.End(last), limit); }
};

struct Document::Block {
  // What stands under "links": no such key, a key with nothing after it, an explicit null, a block
  // list, or anything else. AddLink appends to kList and kEmpty, writes the key anew for kNone and
  // kNull, and refuses kOther.
  enum class Shape { kNone, kEmpty, kNull, kList, kOther };
  Shape shape = Shape::kNone;
  // Points into the layout's `keys`, so a Block must not outlive the Layout it was made from.
  const Layout::Key* key = nullptr;
  std::string indent;
  struct Entry {
    std::size_t start = 0;
    std::size_t end = 0;
    json value;
    int to = -1;  // the node of its "to" value
    // `mapping` means the item decodes to an object, even through an alias. `readable` means it
    // has a target and a known role. `ours` means it is written in place with owned keys alone, so
    // it can be rewritten without loss.
    bool mapping = false;
    bool readable = false;
    bool ours = false;
    domain::Link link;
  };
  std::vector<Entry> entries;
};

// Frontmatter that cannot be read fails here already. An unterminated block is remembered, and
// Writable refuses it when an edit is tried.
Result<Document> Document::Open(std::string_view raw) {
  Document d;
  // "\r\n" only when every line break is one.
  bool crlf = false;
  bool other = false;
  for (std::size_t i = 0; i < raw.size() && !other; ++i) {
    if (raw[i] == '\n') {
      if (i > 0 && raw[i - 1] == '\r')
        crlf = true;
      else
        other = true;
    } else if (raw[i] == '\r' && (i + 1 >= raw.size() || raw[i + 1] != '\n')) {
      other = true;
    }
  }
  // "a\r\nb\r\n" gives "\r\n"; "a\r\nb\n", or a text without line breaks, gives "\n".
  d.eol_ = crlf && !other ? "\r\n" : "\n";

  syntax::Split s = syntax::SplitNote(raw);
  d.bom_ = s.bom;
  d.open_ = s.open;
  d.front_ = s.front;
  d.shut_ = s.shut;
  d.body_ = s.body;
  d.unterminated_ = s.unterminated;
  if (!d.open_.empty()) {
    auto fm = yaml::ReadFrontmatter(d.front_);
    if (!fm) return Fail(Unreadable(fm.error()));
  }
  return d;
}

std::string Document::Bytes() const {
  std::string out;
  out.reserve(bom_.size() + open_.size() + front_.size() + shut_.size() + body_.size());
  out.append(bom_).append(open_).append(front_).append(shut_).append(body_);
  return out;
}

// The flag is false for a missing, unreadable, non-string or blank title alike, so callers cannot
// tell these apart.
std::pair<std::string, bool> Document::Title() const {
  if (open_.empty()) return {"", false};
  auto fm = yaml::ReadFrontmatter(front_);
  if (!fm) return {"", false};
  auto t = fm->values.find("title");
  if (t == fm->values.end() || !t->is_string()) return {"", false};
  std::string title(base::TrimSpace(t->get_ref<const std::string&>()));
  if (title.empty()) return {"", false};
  return {title, true};
}

// Here the flag says whether the key exists, not whether its value is usable: a null, a list or a
// mapping gives an empty string with true.
std::pair<std::string, bool> Document::Identifier() const {
  if (open_.empty()) return {"", false};
  auto fm = yaml::ReadFrontmatter(front_);
  if (!fm || fm->mapping < 0) return {"", false};
  int node = yaml::Lookup(fm->tree, fm->mapping, "id");
  if (node < 0) return {"", false};
  const yaml::Node* n = &fm->tree.nodes[node];
  // An alias carries no text of its own, so the node it refers to is read in its place.
  if (n->kind == yaml::Kind::kAlias) n = &fm->tree.nodes[n->target];
  auto v = fm->values.find("id");
  if (v != fm->values.end() && v->is_null()) return {"", true};
  if (n->kind != yaml::Kind::kScalar) return {"", true};
  // Taken from the node's text and not from the decoded value, so an identifier such as 0012 is
  // not turned into a number.
  return {std::string(base::TrimSpace(n->value)), true};
}

// The gate before each frontmatter edit. A note without a block gets a layout without keys, and
// Set then has Commit create the block.
Result<Document::Layout> Document::Writable() const {
  if (unterminated_) return Fail(ErrUnterminated);
  Layout l;
  l.front = front_;
  l.lines = Lines(front_);
  l.limit = front_.size();
  if (open_.empty()) return l;
  auto fm = yaml::ReadFrontmatter(front_);
  if (!fm) return Fail(Unreadable(fm.error()));
  // The ranges below consist of whole lines, which flow style need not respect.
  if (fm->tree.any_flow) return Fail(ErrInline);
  l.fm = std::move(*fm);
  // Keys after an explicit end marker would not be read, so new ones must go in front of it.
  if (l.fm.tree.end_marker != std::string_view::npos)
    l.limit = std::min(l.fm.tree.end_marker, front_.size());
  if (l.fm.mapping < 0) return l;

  const yaml::Tree& t = l.fm.tree;
  const yaml::Node& m = t.nodes[l.fm.mapping];
  // Mapping items alternate: the key at an even index, its value right after it.
  for (std::size_t i = 0; i + 1 < m.items.size(); i += 2) {
    Layout::Key k;
    k.key = m.items[i];
    k.value = m.items[i + 1];
    const yaml::Node* kn = &t.nodes[k.key];
    if (kn->kind == yaml::Kind::kAlias) kn = &t.nodes[kn->target];
    k.name = kn->kind == yaml::Kind::kScalar ? kn->value : std::string();
    l.keys.push_back(std::move(k));
  }
  if (!l.keys.empty()) {
    std::size_t first = l.lines.Of(t.nodes[l.keys[0].key].start);
    std::size_t at = l.lines.Start(first);
    std::size_t key_at = t.nodes[l.keys[0].key].start;
    std::string_view before = std::string_view(front_).substr(at, key_at - at);
    // Taken over only when nothing but spaces stands before the first key; otherwise new keys are
    // written without indentation.
    if (before.find_first_not_of(" ") == std::string_view::npos) l.indent = before;
  }
  std::size_t region_end = l.limit > 0 ? l.lines.Of(l.limit - 1) + 1 : 0;
  for (std::size_t i = 0; i < l.keys.size(); ++i) {
    Layout::Key& k = l.keys[i];
    std::size_t first = l.lines.Of(t.nodes[k.key].start);
    std::size_t next =
        i + 1 < l.keys.size() ? l.lines.Of(t.nodes[l.keys[i + 1].key].start) : region_end;
    // Keeps the range at least one line long, as LastLine requires.
    if (next <= first) next = first + 1;
    // The larger of the two, because an empty value may end no later than its key.
    std::size_t content = std::max(t.nodes[k.key].last, t.nodes[k.value].last);
    std::size_t last = l.LastLine(first, next, content);
    k.start = l.lines.Start(first);
    k.end = l.EndOf(last);
  }
  return l;
}

Result<Document::Block> Document::Links(const Layout& l) const {
  Block b;
  // A first guess, two spaces deeper than the keys; once there are entries, the indentation of the
  // first one replaces it.
  b.indent = l.indent + "  ";
  b.key = l.Find("links");
  if (!b.key) return b;
  const yaml::Tree& t = l.fm.tree;
  const yaml::Node& v = t.nodes[b.key->value];
  if (yaml::Empty(t, b.key->value)) {
    b.shape = Block::Shape::kEmpty;
    return b;
  }
  // A quoted "null" is a string and a tagged one may be something else, so only a plain, untagged
  // null counts.
  if (v.kind == yaml::Kind::kScalar && v.style == yaml::Style::kPlain && v.tag.empty() &&
      (v.value == "~" || v.value == "null" || v.value == "Null" || v.value == "NULL")) {
    b.shape = Block::Shape::kNull;
    return b;
  }
  if (v.kind != yaml::Kind::kSequence || v.flow) {
    b.shape = Block::Shape::kOther;
    return b;
  }
  b.shape = Block::Shape::kList;

  // Each item's first line is the line of its "-", which may stand above the item's content.
  std::vector<std::size_t> firsts;
  for (int item : v.items) {
    std::size_t at = t.nodes[item].start;
    std::size_t line = l.lines.Of(at);
    std::string_view before = l.front.substr(l.lines.Start(line), at - l.lines.Start(line));
    // In "- to: x" the dash stands before the content on the same line and nothing needs doing.
    // When only blanks precede the content, the dash may be on a line above, so the nearest line
    // that is neither blank nor a comment is tested for it.
    if (TrimBlank(before).empty()) {
      for (std::size_t up = line; up > 0;) {
        --up;
        if (l.lines.Quiet(up)) continue;
        if (TrimBlank(l.lines.Text(up)).starts_with("-")) line = up;
        break;
      }
    }
    firsts.push_back(line);
  }
  // The last line of the "links" range; it bounds the last item, which has no next item to stop
  // at.
  std::size_t key_last = l.lines.Of(b.key->end > 0 ? b.key->end - 1 : 0);
  for (std::size_t i = 0; i < v.items.size(); ++i) {
    int item = v.items[i];
    Block::Entry e;
    std::size_t next = i + 1 < v.items.size() ? firsts[i + 1] : key_last + 1;
    if (next <= firsts[i]) next = firsts[i] + 1;
    std::size_t last = l.LastLine(firsts[i], next, t.nodes[item].last);
    e.start = l.lines.Start(firsts[i]);
    e.end = std::min(l.EndOf(last), b.key->end);
    auto decoded = yaml::Decode(t, item, l.front);
    // One item that cannot be decoded fails the whole call, as the expected values could not be
    // built without it.
    if (!decoded) return Fail(Unreadable(decoded.error()));
    e.value = std::move(*decoded);
    const yaml::Node& n = t.nodes[item];
    // An alias standing for a mapping is an entry too; only a mapping written out in place,
    // with no key beyond the five, is ours to rewrite.
    e.mapping = e.value.is_object();
    // The link is filled in for entries that are not ours as well, because AddLink and RemoveLink
    // compare those too.
    if (e.mapping) {
      e.ours = n.kind == yaml::Kind::kMapping;
      for (std::size_t k = 0; e.ours && k < n.items.size(); k += 2) {
        const yaml::Node& kn = t.nodes[n.items[k]];
        bool owned = kn.kind == yaml::Kind::kScalar &&
                     std::find(std::begin(kOwnedKeys), std::end(kOwnedKeys), kn.value) !=
                         std::end(kOwnedKeys);
        if (!owned) e.ours = false;
      }
      // Set for our own entries alone; PointLinksAt uses this node to find the bytes it replaces.
      e.to = e.ours ? yaml::Lookup(t, item, "to") : -1;
      e.link.Target = domain::ParseAddress(Field(e.value, "to"));
      e.link.Role = domain::LinkRole(Field(e.value, "role"));
      e.link.Type = Field(e.value, "type");
      e.link.Note = Field(e.value, "note");
      e.link.Label = Field(e.value, "label");
      e.readable = !e.link.Target.Value.empty() && domain::KnownRole(e.link.Role);
    }
    b.entries.push_back(std::move(e));
  }
  if (!b.entries.empty()) {
    std::string_view first = l.lines.Text(firsts[0]);
    std::size_t n = first.find_first_not_of(" \t");
    b.indent = first.substr(0, n == std::string_view::npos ? first.size() : n);
  }
  return b;
}

Status Document::Commit(std::string front, const json& expected, bool create) {
  // The new frontmatter must read as the old one with only the intended change, and no line of
  // it may close the block early.
  bool closes = false;
  syntax::ForEachLine(front, [&](std::string_view line, std::size_t, std::size_t) {
    if (line == "---") closes = true;
    return !closes;
  });
  if (closes) return Fail(ErrDisturbs);
  auto fm = yaml::ReadFrontmatter(front);
  // Comparing all values, not just the changed one, catches a splice that spilled into a
  // neighbouring key.
  if (!fm || fm->tree.any_flow || Canonical(fm->values) != Canonical(expected))
    return Fail(ErrDisturbs);
  // The opening and closing lines are set after the checks have passed, so a refused change leaves
  // no half-made block behind.
  if (create) {
    open_ = "---" + eol_;
    shut_ = "---" + eol_;
  }
  front_ = std::move(front);
  return base::Ok();
}

// `rendered` holds complete lines with their breaks. An existing key has its whole range replaced;
// a new one goes in at the limit.
Status Document::Set(const Layout& l, std::string_view key, const std::string& rendered,
                     json expected) {
  std::string front = front_;
  if (const Layout::Key* k = l.Find(key)) {
    front.replace(k->start, k->end - k->start, rendered);
    return Commit(std::move(front), expected, false);
  }
  // Empty text removes a key that exists, and there is nothing to do for one that does not.
  if (rendered.empty()) return base::Ok();
  std::size_t at = l.limit;
  std::string insert = rendered;
  // Without this break the new key would run on from an unfinished last line, as in "id: xtitle:
  // y".
  if (at > 0 && front[at - 1] != '\n') insert = eol_ + insert;
  front.insert(at, insert);
  return Commit(std::move(front), expected, open_.empty());
}

Status Document::SetTitle(std::string_view title) {
  auto l = Writable();
  if (!l) return Fail(l.error());
  auto entry = yaml::Entry("title", title);
  if (!entry) return Fail(entry.error());
  // Starts from the values as read, so the title is the one difference Commit will accept.
  json expected = l->fm.values;
  expected["title"] = std::string(title);
  return Set(*l, "title", Render(*entry, l->indent, eol_), std::move(expected));
}

Status Document::SetIdentifier(std::string_view identifier) {
  auto l = Writable();
  if (!l) return Fail(l.error());
  // Written as a YAML scalar: a ULID stays plain, and an identity that YAML would read as a
  // number or something else is quoted.
  auto entry = yaml::Entry("id", identifier);
  if (!entry) return Fail(entry.error());
  json expected = l->fm.values;
  expected["id"] = std::string(identifier);
  return Set(*l, "id", Render(*entry, l->indent, eol_), std::move(expected));
}

namespace {

// The entry a link is written as, and its decoded value.
Result<std::pair<std::string, json>> EntryOf(const domain::Link& link) {
  // "to" and "role" are written even when empty; the other three are left out when they have no
  // text. The JSON built below from the same pairs must mirror the YAML, or Commit would refuse
  // the edit.
  std::vector<std::pair<std::string, std::string>> pairs = {{"to", link.Target.Written()},
                                                            {"role", link.Role.value}};
  if (!link.Type.empty()) pairs.emplace_back("type", link.Type);
  if (!link.Note.empty()) pairs.emplace_back("note", link.Note);
  if (!link.Label.empty()) pairs.emplace_back("label", link.Label);
  auto text = yaml::ListOfOne(pairs);
  if (!text) return Fail(text.error());
  json value = json::object();
  for (auto& [k, v] : pairs) value[k] = v;
  return std::make_pair(std::move(*text), std::move(value));
}

// A missing or null "links" counts as an empty list.
json ListOf(const json& values) {
  auto it = values.find("links");
  if (it != values.end() && it->is_array()) return *it;
  return json::array();
}

}  // namespace

Status Document::AddLink(const domain::Link& link) {
  auto l = Writable();
  if (!l) return Fail(l.error());
  auto b = Links(*l);
  if (!b) return Fail(b.error());
  // The same target with the same role counts as the same link, even if its type, note or label
  // differs; nothing is changed and the call succeeds.
  for (const auto& e : b->entries)
    if (e.mapping && e.link.Target == link.Target && e.link.Role == link.Role) return base::Ok();
  if (b->shape == Block::Shape::kOther) return Fail(ErrLinksNotAList);
  auto entry = EntryOf(link);
  if (!entry) return Fail(entry.error());
  std::string rendered = Render(entry->first, b->indent, eol_);
  json expected = l->fm.values;
  json list = ListOf(expected);
  list.push_back(entry->second);
  expected["links"] = std::move(list);

  switch (b->shape) {
    case Block::Shape::kList:
    case Block::Shape::kEmpty: {
      std::string front = front_;
      // The key's range stops before trailing blank and comment lines, so the new entry follows
      // the last one directly.
      std::size_t at = b->key->end;
      if (at > 0 && front[at - 1] != '\n') rendered = eol_ + rendered;
      front.insert(at, rendered);
      return Commit(std::move(front), expected, false);
    }
    default:  // no "links" key, or one holding an explicit null: write the key anew
      return Set(*l, "links", Render("links:\n", l->indent, eol_) + rendered, std::move(expected));
  }
}

// An empty role matches links of any role. The result is the number removed, and 0 means the note
// was not touched.
Result<int> Document::RemoveLink(const domain::Address& target, const domain::LinkRole& role) {
  auto l = Writable();
  if (!l) return Fail(l.error());
  auto b = Links(*l);
  if (!b) return Fail(b.error());
  std::vector<std::size_t> hits;
  for (std::size_t i = 0; i < b->entries.size(); ++i) {
    const auto& e = b->entries[i];
    if (e.mapping && e.link.Target == target && (role.empty() || e.link.Role == role))
      hits.push_back(i);
  }
  if (hits.empty()) return 0;
  json expected = l->fm.values;
  std::string front = front_;
  // When no entry would remain, the key goes as well, so no "links:" without a value is left
  // behind.
  if (hits.size() == b->entries.size()) {
    expected.erase("links");
    front.erase(b->key->start, b->key->end - b->key->start);
  } else {
    // `hits` was filled in ascending order, which the binary search needs. Remaining entries keep
    // their decoded value, including keys this code does not own.
    json list = json::array();
    for (std::size_t i = 0; i < b->entries.size(); ++i)
      if (!std::binary_search(hits.begin(), hits.end(), i)) list.push_back(b->entries[i].value);
    expected["links"] = std::move(list);
    // Working from back to front keeps the offsets of earlier entries valid while the text
    // shrinks.
    for (auto it = hits.rbegin(); it != hits.rend(); ++it) {
      const auto& e = b->entries[*it];
      front.erase(e.start, e.end - e.start);
    }
  }
  if (auto s = Commit(std::move(front), expected, false); !s) return Fail(s.error());
  return static_cast<int>(hits.size());
}

Result<int> Document::UpdateLink(const domain::Address& target, const domain::Link& change) {
  auto l = Writable();
  if (!l) return Fail(l.error());
  auto b = Links(*l);
  if (!b) return Fail(b.error());
  std::vector<std::size_t> hits;
  for (std::size_t i = 0; i < b->entries.size(); ++i) {
    const auto& e = b->entries[i];
    if (!e.mapping || e.link.Target != target) continue;
    // One matching entry that cannot be rewritten without loss refuses the whole update, before
    // any text is changed.
    if (!e.ours)
      return Fail(Error::Wrapping(ErrNotOurs.Message() + ": " + target.String(), {ErrNotOurs}));
    hits.push_back(i);
  }
  if (hits.empty()) return 0;
  json expected = l->fm.values;
  json list = ListOf(expected);
  std::string front = front_;
  for (auto it = hits.rbegin(); it != hits.rend(); ++it) {
    const auto& e = b->entries[*it];
    // Empty fields in `change` mean "keep", so this can replace a field but not clear it. The
    // target stays as it is.
    domain::Link link = e.link;
    if (!change.Role.empty()) link.Role = change.Role;
    if (!change.Type.empty()) link.Type = change.Type;
    if (!change.Note.empty()) link.Note = change.Note;
    if (!change.Label.empty()) link.Label = change.Label;
    auto entry = EntryOf(link);
    if (!entry) return Fail(entry.error());
    // The entry's lines are written anew as a whole, so a comment inside it is lost. Going from
    // back to front keeps the earlier offsets valid.
    front.replace(e.start, e.end - e.start, Render(entry->first, b->indent, eol_));
    list[*it] = entry->second;
  }
  expected["links"] = std::move(list);
  if (auto s = Commit(std::move(front), expected, false); !s) return Fail(s.error());
  return static_cast<int>(hits.size());
}

// Unlike UpdateLink this replaces only the bytes of the "to" value, so the entry's other keys,
// comments and layout stay. An unusable name changes nothing and gives 0.
Result<int> Document::PointLinksAt(const domain::Address& from, std::string_view to) {
  if (!domain::Nameable(to)) return 0;
  auto l = Writable();
  if (!l) return Fail(l.error());
  auto b = Links(*l);
  if (!b) return Fail(b.error());
  json expected = l->fm.values;
  json list = ListOf(expected);
  std::string front = front_;
  int changed = 0;
  // Counts down to 0 without wrapping the unsigned index. The spans are measured in the unedited
  // frontmatter, so the edits must run from back to front.
  for (std::size_t i = b->entries.size(); i-- > 0;) {
    const auto& e = b->entries[i];
    if (!e.readable || !e.ours || e.to < 0 || e.link.Target != from) continue;
    const yaml::Node& n = l->fm.tree.nodes[e.to];
    auto span = ScalarSpan(front_, n);
    // An entry whose bytes cannot be located is passed over and not counted; the others are still
    // changed.
    if (!span) continue;
    std::string value(to);
    const std::string& old = n.value;
    // Keeps the wiki form and whatever follows the name: with `to` as "New", "[[Old#part|shown]]"
    // becomes "[[New#part|shown]]". The length test makes sure the opening and closing brackets do
    // not overlap.
    if (old.size() > 3 && old.starts_with("[[") && old.ends_with("]]")) {
      std::string_view inside = std::string_view(old).substr(2, old.size() - 4);
      std::size_t cut = std::min(inside.find('|'), inside.find('#'));
      value = "[[" + std::string(to) +
              std::string(cut == std::string_view::npos ? "" : inside.substr(cut)) + "]]";
    }
    auto written = ScalarLike(value, n.style);
    if (!written) continue;
    front.replace(span->first, span->second - span->first, *written);
    // Entries and list items correspond one to one, so the same index serves both.
    list[i]["to"] = value;
    ++changed;
  }
  if (changed == 0) return 0;
  expected["links"] = std::move(list);
  if (auto s = Commit(std::move(front), expected, false); !s) return Fail(s.error());
  return changed;
}

void Document::SetBody(std::string_view text) {
  std::string body = Normalised(text);
  // A body that ends without a line break keeps ending so: writing it back must not add a byte
  // the person never typed.
  const bool open = !body_.empty() && body_.back() != '\n';
  if (!body.empty() && body.back() != '\n' && !open) body.push_back('\n');
  // The line breaks added or normalised above are "\n", so they are turned back into the
  // document's own.
  if (eol_ == "\r\n") {
    std::string crlf;
    crlf.reserve(body.size() + body.size() / 16);
    for (char c : body) {
      if (c == '\n') crlf.push_back('\r');
      crlf.push_back(c);
    }
    body = std::move(crlf);
  }
  body_ = std::move(body);
}

namespace {

// Where the byte `at` of `Normalised(raw)` begins in `raw`; the length of `raw` for the end.
std::size_t RawOffset(std::string_view raw, std::size_t at) {
  // In "a\r\nb" the normalised byte 2 is the "b", which begins at raw byte 3, because "\r\n"
  // counts as one byte. An offset beyond the end gives the raw length.
  std::size_t normal = 0, i = 0;
  while (i < raw.size() && normal < at) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    ++i;
    ++normal;
  }
  return i;
}

// The line break that ends the line holding the byte `at` of `raw`, else the last one before
// it; empty when `raw` has none or that break is a lone "\r".
std::string_view BreakNear(std::string_view raw, std::size_t at) {
  // A lone "\r" is no line ending anyone chooses: the document's own stands in for it.
  auto breakAt = [&](std::size_t i) -> std::string_view {
    if (raw[i] == '\r') return i + 1 < raw.size() && raw[i + 1] == '\n' ? "\r\n" : "";
    return "\n";
  };
  if (auto after = raw.find_first_of("\r\n", at); after != std::string_view::npos)
    return breakAt(after);
  // Nothing stands before byte 0, and `at - 1` would wrap around.
  if (at == 0) return {};
  auto before = raw.find_last_of("\r\n", at - 1);
  if (before == std::string_view::npos) return {};
  // A "\r\n" found by its "\n".
  if (raw[before] == '\n' && before > 0 && raw[before - 1] == '\r') return "\r\n";
  return breakAt(before);
}

}  // namespace

// `from` and `to` count bytes of the normalised body, so both are translated before the raw body
// is touched.
void Document::ReplaceInBody(std::size_t from, std::size_t to, std::string_view text) {
  const std::size_t start = RawOffset(body_, from);
  // A range that ends before it starts becomes an insertion at `start`.
  const std::size_t end = std::max(start, RawOffset(body_, to));
  // Chosen from the surrounding text before it is replaced, so in a body with mixed breaks the new
  // lines match their neighbours.
  std::string_view eol = BreakNear(body_, start);
  if (eol.empty()) eol = eol_;
  std::string written;
  written.reserve(text.size());
  const std::string normal = Normalised(text);
  for (char c : normal) {
    if (c == '\n')
      written.append(eol);
    else
      written.push_back(c);
  }
  body_.replace(start, end - start, written);
}

Result<bool> Document::SetHeading(std::string_view text) {
  std::optional<std::pair<std::size_t, std::size_t>> found;
  bool fenced = false;
  syntax::ForEachLine(body_, [&](std::string_view line, std::size_t offset, std::size_t) {
    // Lines between fences are code, where "# x" is no heading.
    if (syntax::IsFence(line)) {
      fenced = !fenced;
      return true;
    }
    if (fenced) return true;
    auto h = syntax::MatchHeading(line);
    if (h && h->level == 1) {
      found = std::make_pair(offset, line.size());
      return false;
    }
    return true;
  });
  // Without a level-one heading the answer is false, even if the text could not be a heading; the
  // text is checked only once there is something to replace.
  if (!found) return false;
  if (!Headable(text)) return Fail(ErrNotAHeading);
  body_.replace(found->first, found->second, "# " + std::string(text));
  return true;
}

Status Document::InsertHeading(std::string_view text) {
  if (!Headable(text)) return Fail(ErrNotAHeading);
  // Only leading line breaks are dropped, so an indented first line keeps its indentation. A body
  // of nothing but blanks is replaced by the heading alone; otherwise one empty line separates the
  // two.
  std::string_view rest = body_;
  while (!rest.empty() && (rest.front() == '\r' || rest.front() == '\n')) rest.remove_prefix(1);
  std::string heading = "# " + std::string(text) + eol_;
  if (TrimBlank(rest).empty())
    body_ = std::move(heading);
  else
    body_ = heading + eol_ + std::string(rest);
  return base::Ok();
}

int Document::PointProseAt(const domain::Address& from, std::string_view to) {
  if (!domain::Nameable(to)) return 0;
  // The wiki-link pattern, kept to one line as the reader sees links.
  static const re2::RE2 pattern = [] {
    re2::RE2::Options o;
    // Latin-1 makes RE2 match byte by byte, so bytes that are not valid UTF-8 do not hide a link.
    // The address is parsed from a repaired copy, while the splice uses the original bytes.
    o.set_encoding(re2::RE2::Options::EncodingLatin1);
    return re2::RE2(R"(\[\[([^\]\[\n]+)\]\])", o);
  }();
  std::string out;
  std::size_t copied = 0;
  int changed = 0;
  re2::StringPiece input(body_);
  re2::StringPiece inside;
  // `input` and `inside` point into the body, so the body must not change during the loop; the
  // result is gathered in `out`.
  while (re2::RE2::FindAndConsume(&input, pattern, &inside)) {
    std::string_view in(inside.data(), inside.size());
    std::string valid = base::ValidUtf8(in) ? std::string(in) : base::ToValidUtf8(in);
    // `copied` stays where it is, so a link to another note is carried over with the next piece
    // copied.
    if (domain::ParseAddress(valid) != from) continue;
    std::size_t cut = std::min(in.find('|'), in.find('#'));
    std::size_t at = static_cast<std::size_t>(inside.data() - body_.data());
    out.append(body_, copied, at - copied);
    out.append(to);
    if (cut != std::string_view::npos) out.append(in.substr(cut));
    // For "see [[Old|x]]" the name starts at byte 6, "see [[" and the new name and "|x" are
    // written, and copying resumes at byte 11 with "]]".
    copied = at + in.size();
    ++changed;
  }
  if (changed == 0) return 0;
  out.append(body_, copied, std::string::npos);
  body_ = std::move(out);
  return changed;
}

// The identifier is written as it is, without quoting, so it must be text that YAML reads as a
// plain scalar. An empty body stays empty; any other body ends with a line break.
std::string Create(std::string_view identifier, std::string_view body) {
  std::string out = "---\nid: ";
  out.append(identifier).append("\n---\n").append(body);
  if (!body.empty() && body.back() != '\n') out.push_back('\n');
  return out;
}

}  // namespace tarvo::core::markdown
