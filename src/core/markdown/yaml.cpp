/*
 * Reads YAML frontmatter into a tree of nodes with byte positions, decodes that tree into JSON
 * values, and writes strings back as YAML. Read drives libyaml's event parser, keeps aliases as
 * links instead of copies, and measures what each node would expand to; Decode checks those
 * measures before it builds a value. ReadFrontmatter runs the two in that order. Writing goes
 * through Emitter, which has text quoted when PlainIsText says a reader could take it for another
 * type, so reading and writing both rest on ResolvePlain.
 */
#include "core/markdown/yaml.hpp"

#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <unordered_map>

#include "base/utf.hpp"

namespace tarvo::core::markdown::yaml {
namespace {

using base::Error;
using base::Fail;
using base::Result;
using nlohmann::json;

// libyaml expands the short form, such as "!!str", to these full names, so tags are compared in
// full.
constexpr std::string_view kStrTag = "tag:yaml.org,2002:str";
constexpr std::string_view kIntTag = "tag:yaml.org,2002:int";
constexpr std::string_view kFloatTag = "tag:yaml.org,2002:float";
constexpr std::string_view kBoolTag = "tag:yaml.org,2002:bool";
constexpr std::string_view kNullTag = "tag:yaml.org,2002:null";
constexpr std::string_view kMergeTag = "tag:yaml.org,2002:merge";

// Values one decode may produce with its aliases expanded, beyond those written; beyond it a
// frontmatter is refused, so a few lines of nested aliases cannot make a note cost gigabytes. It
// is checked before anything is expanded.
constexpr std::size_t kMaxDecoded = 100'000;
// Bytes aliases may add: the greater of these two. A single alias may stand for a long text, so
// the count of values alone does not bound the bytes.
constexpr std::size_t kMinDecodedBytes = std::size_t{1} << 20;
// With a floor of 1 MiB, this factor starts to matter for texts above 256 KiB.
constexpr std::size_t kDecodedPerTextByte = 4;
// About what one decoded value costs beside its text.
constexpr std::size_t kValueBytes = 16;

// How many values, and bytes, each node stands for once its aliases are expanded, saturating
// just above the tree's bounds, which are set here. Nodes are sized in the order they were
// finished, so children and alias targets come before the nodes that hold them.
void ExpandedSizes(Tree& tree, const std::vector<int>& completed, std::size_t text_bytes) {
  // The bounds start from what is written out, so a long frontmatter without aliases cannot exceed
  // them; the allowance is for what aliases add.
  std::size_t written_values = 0, written_bytes = 0;
  for (const Node& n : tree.nodes) {
    if (n.kind == Kind::kAlias) continue;
    ++written_values;
    written_bytes += n.value.size() + kValueBytes;
  }
  tree.most_values = written_values + kMaxDecoded;
  tree.most_bytes =
      written_bytes + std::max(kMinDecodedBytes, kDecodedPerTextByte * text_bytes);
  std::vector<std::size_t> size(tree.nodes.size(), 0), bytes(tree.nodes.size(), 0);
  for (int id : completed) {
    const Node& n = tree.nodes[id];
    std::size_t total = 1, weight = n.value.size() + kValueBytes;
    if (n.kind == Kind::kAlias) {
      // An alias counts as its target and adds nothing for itself. With `&a [1, 1]` sized 3, the
      // list `[*a, *a]` is 1 + 3 + 3 = 7.
      total = size[n.target];
      weight = bytes[n.target];
    } else {
      for (int child : n.items) {
        // Nested aliases can grow the sum exponentially. Capping it one above the bound keeps it
        // from overflowing while still showing that the bound was passed.
        total = std::min(total + size[child], tree.most_values + 1);
        weight = std::min(weight + bytes[child], tree.most_bytes + 1);
      }
    }
    size[id] = total;
    bytes[id] = weight;
  }
  tree.expanded = std::move(size);
  tree.expanded_bytes = std::move(bytes);
}

// libyaml counts positions in characters; everything here works in bytes. For ASCII text the two
// agree; otherwise a table gives the byte where each character starts.
class Positions {
 public:
  // The table is built only when a byte of 0x80 or more turns up. In "é: 1" the colon is character
  // 1 but byte 2, so starts_ begins 0, 2.
  explicit Positions(std::string_view text) : size_(text.size()) {
    bool ascii = true;
    for (unsigned char c : text) {
      if (c >= 0x80) {
        ascii = false;
        break;
      }
    }
    if (ascii) return;
    starts_.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
      starts_.push_back(static_cast<uint32_t>(at));
      at += static_cast<std::size_t>(base::DecodeRune(text, at).len);
    }
    mapped_ = true;
  }
  // An index at or past the last character's end gives the text size, which is how a position at
  // the end of the input is mapped.
  std::size_t Byte(std::size_t index) const {
    if (!mapped_) return index < size_ ? index : size_;
    return index < starts_.size() ? starts_[index] : size_;
  }

 private:
  std::size_t size_;
  bool mapped_ = false;
  std::vector<uint32_t> starts_;
};

// Owns the buffers inside the libyaml parser. Copying is deleted because two copies would free the
// same memory.
struct Parser {
  yaml_parser_t p;
  Parser() { yaml_parser_initialize(&p); }
  ~Parser() { yaml_parser_delete(&p); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
};

// Frees the event on each way out of the loop body, early returns included. `live` is set only
// after a successful parse, and strings needed later must be copied out before the event goes.
struct Event {
  yaml_event_t e{};
  bool live = false;
  ~Event() {
    if (live) yaml_event_delete(&e);
  }
};

// Counts from the start of the text on each call, which is acceptable because only error messages
// ask for it.
std::size_t LineOf(std::string_view text, std::size_t byte) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < byte && i < text.size(); ++i)
    if (text[i] == '\n') ++line;
  return line;
}

// Errors in the raw input, such as broken encoding, come with a byte offset only. Other errors
// carry a mark whose line and column count from 0, hence the + 1.
Error ReaderError(const yaml_parser_t& p) {
  const char* problem = p.problem ? p.problem : "cannot read the YAML";
  if (p.error == YAML_READER_ERROR)
    return Error::New(fmt::format("byte {}: {}", p.problem_offset, problem));
  return Error::New(fmt::format("line {}, column {}: {}", p.problem_mark.line + 1,
                                p.problem_mark.column + 1, problem));
}

Error At(const yaml_mark_t& mark, std::string_view what) {
  return Error::New(fmt::format("line {}, column {}: {}", mark.line + 1, mark.column + 1, what));
}

// libyaml passes null for an absent tag or anchor; here that becomes the empty string, which the
// code below treats as "none".
std::string Text(const yaml_char_t* s) {
  return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
}

Style StyleOf(yaml_scalar_style_t s) {
  switch (s) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE:
      return Style::kSingle;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
      return Style::kDouble;
    case YAML_LITERAL_SCALAR_STYLE:
      return Style::kLiteral;
    case YAML_FOLDED_SCALAR_STYLE:
      return Style::kFolded;
    default:
      return Style::kPlain;
  }
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// --- Resolving plain scalars (the core schema) ---

bool AllOf(std::string_view s, bool (*pred)(char)) {
  // Empty input fails, so a prefix or exponent with no digits after it, as in "1e", is not a
  // number.
  if (s.empty()) return false;
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}
bool Dec(char c) {
  return c >= '0' && c <= '9';
}
bool Oct(char c) {
  return c >= '0' && c <= '7';
}
bool Hex(char c) {
  return Dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The empty text counts as null: this is what `key:` with nothing after it holds.
bool IsNull(std::string_view s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

std::optional<bool> AsBool(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool FloatSyntax(std::string_view s) {
  // Accepts "1.", ".5" and "1e3", but neither "." nor "1e". The whole text must be used up.
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && Dec(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t frac = 0;
    while (i < s.size() && Dec(s[i])) ++i, ++frac;
    if (digits == 0 && frac == 0) return false;
  } else if (digits == 0) {
    return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    if (!AllOf(s.substr(i), Dec)) return false;
    i = s.size();
  }
  return i == s.size();
}

std::optional<json> AsNumber(std::string_view s) {
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  // Parses the magnitude as unsigned and applies the sign afterwards. Values above the signed
  // maximum stay unsigned when positive.
  auto integer = [&](std::string_view digits, int base) -> std::optional<json> {
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
    if (ec == std::errc() && p == digits.data() + digits.size()) {
      if (!negative) {
        if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
          return json(static_cast<int64_t>(v));
        return json(v);
      }
      if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return json(-static_cast<int64_t>(v));
      // The lowest int64 has a magnitude one above the signed maximum, so negating a converted
      // value cannot produce it and it needs its own case.
      if (v == static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1)
        return json(std::numeric_limits<int64_t>::min());
    }
    // Too large for 64 bits: a float, as most readers do.
    return json(std::strtod(std::string(s).c_str(), nullptr));
  };
  // Leading zeros do not mean octal here: "0777" is decimal 777. Octal needs the "0o" prefix.
  if (AllOf(body, Dec)) return integer(body, 10);
  // Tests `s` and not `body`, so a signed form such as "-0o7" or "-0x10" stays text.
  if (s.size() > 2 && s.starts_with("0o") && AllOf(s.substr(2), Oct)) {
    negative = false;
    return integer(s.substr(2), 8);
  }
  if (s.size() > 2 && s.starts_with("0x") && AllOf(s.substr(2), Hex)) {
    negative = false;
    auto v = integer(s.substr(2), 16);
    if (v && v->is_number_float()) return std::nullopt;  // hex beyond 64 bits stays text
    return v;
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF")
    return json(negative ? -std::numeric_limits<double>::infinity()
                         : std::numeric_limits<double>::infinity());
  // Also tested with its sign in place: "-.nan" is text, while "-.inf" is a number.
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return json(std::nan(""));
  // The syntax is checked first because strtod by itself would also take words such as "inf" and
  // "nan" and hexadecimal forms.
  if (FloatSyntax(s)) return json(std::strtod(std::string(s).c_str(), nullptr));
  return std::nullopt;
}

// The single place that decides what an unquoted scalar means. PlainIsText asks it too, so a
// change here also changes what gets quoted on writing.
json ResolvePlain(std::string_view s) {
  if (IsNull(s)) return json(nullptr);
  if (auto b = AsBool(s)) return json(*b);
  if (auto n = AsNumber(s)) return *n;
  return json(std::string(s));
}

// An explicit core tag outranks quoting: `!!int "12"` is the number 12. If the value does not fit
// its tag, as in `!!int abc`, it stays text. Tags not named here are ignored, and then quoted and
// block scalars are text and only plain ones are resolved.
json ResolveScalar(const Node& n) {
  if (n.tag == kStrTag || n.tag == "!") return json(n.value);
  if (n.tag == kNullTag || n.tag == kBoolTag || n.tag == kIntTag || n.tag == kFloatTag) {
    json v = ResolvePlain(n.value);
    bool fits = (n.tag == kNullTag && v.is_null()) || (n.tag == kBoolTag && v.is_boolean()) ||
                (n.tag == kIntTag && v.is_number_integer()) ||
                (n.tag == kFloatTag && v.is_number());
    // A float tag turns an integer into a double, so `!!float 3` gives 3.0.
    if (fits) return n.tag == kFloatTag ? json(v.get<double>()) : v;
    return json(n.value);
  }
  if (n.style != Style::kPlain) return json(n.value);
  return ResolvePlain(n.value);
}

// --- Decoding ---

Error TooManyValues() { return Error::New("the frontmatter's aliases expand to too many values"); }
Error TooManyBytes(const Tree& tree) {
  return Error::New(
      fmt::format("the frontmatter's aliases expand to more than {} bytes", tree.most_bytes));
}

// Walks the tree recursively, copying an alias's target at each place it is used. `made` and
// `bytes` are running totals for one decode, so each decode needs a fresh Decoder.
struct Decoder {
  const Tree& tree;
  std::string_view text;
  std::size_t made = 0;
  std::size_t bytes = 0;

  Result<json> Value(int id, int depth) {
    // Read limits only the nesting as written. Anchors that each hold an alias to the one before
    // can nest deeper once expanded, so depth is counted again here, with each alias step as a
    // level.
    if (depth > kMaxDepth)
      return Fail(Error::New(fmt::format("line {}: the frontmatter nests deeper than {} levels",
                                         LineOf(text, tree.nodes[id].start), kMaxDepth)));
    const Node& n = tree.nodes[id];
    // An alias is not charged itself, but its target is charged on each visit: a value written
    // once and aliased twice counts three times.
    if (n.kind != Kind::kAlias) {
      if (++made > tree.most_values) return Fail(TooManyValues());
      bytes += n.value.size() + kValueBytes;
      if (bytes > tree.most_bytes) return Fail(TooManyBytes(tree));
    }
    switch (n.kind) {
      case Kind::kScalar:
        return ResolveScalar(n);
      case Kind::kAlias:
        return Value(n.target, depth + 1);
      case Kind::kSequence: {
        json out = json::array();
        for (int item : n.items) {
          auto v = Value(item, depth + 1);
          if (!v) return v;
          out.push_back(std::move(*v));
        }
        return out;
      }
      case Kind::kMapping:
        return Mapping(n, depth);
    }
    return json();
  }

  // Keys keep their text and are not resolved, so `1:` and `true:` become "1" and "true". One step
  // through an alias is enough, since a target is never itself an alias.
  Result<std::string> Key(int id) {
    const Node* k = &tree.nodes[id];
    if (k->kind == Kind::kAlias) k = &tree.nodes[k->target];
    if (k->kind != Kind::kScalar)
      return Fail(Error::New(fmt::format("line {}: a key of the frontmatter is not text",
                                         LineOf(text, tree.nodes[id].start))));
    return k->value;
  }

  // Takes the mapping's own keys first and merges afterwards, so an own key wins wherever "<<"
  // stands. Among merged sources the earlier one wins: `a: 1` with `<<: [{a: 2, b: 3}, {b: 4}]`
  // gives a = 1 and b = 3.
  Result<json> Mapping(const Node& n, int depth) {
    json out = json::object();
    std::map<std::string, std::size_t> where;  // key -> byte of its first appearance
    std::vector<int> merges;
    // Items alternate between key and value, hence the step of two.
    for (std::size_t i = 0; i + 1 < n.items.size(); i += 2) {
      const Node& k = tree.nodes[n.items[i]];
      // Only an unquoted "<<" merges; in quotes it is an ordinary key. Merge keys skip the
      // duplicate check, so several may appear.
      if (k.kind == Kind::kScalar && k.style == Style::kPlain && k.value == "<<" &&
          (k.tag.empty() || k.tag == kMergeTag)) {
        merges.push_back(n.items[i + 1]);
        continue;
      }
      auto key = Key(n.items[i]);
      if (!key) return Fail(key.error());
      // Duplicates are judged by the key's text, so `a` and `"a"` clash. The stored byte lets the
      // message name both lines.
      auto [at, fresh] = where.emplace(*key, k.start);
      if (!fresh)
        return Fail(Error::New(fmt::format("line {}: mapping key \"{}\" already defined at line {}",
                                           LineOf(text, k.start), *key, LineOf(text, at->second))));
      auto v = Value(n.items[i + 1], depth + 1);
      if (!v) return v;
      out[*key] = std::move(*v);
    }
    for (int m : merges) {
      auto v = Value(m, depth + 1);
      if (!v) return v;
      std::vector<json> sources;
      if (v->is_array()) {
        for (auto& s : *v) sources.push_back(std::move(s));
      } else {
        sources.push_back(std::move(*v));
      }
      for (auto& s : sources) {
        // A null also ends up here, so `<<:` with no value is an error and not an empty merge.
        if (!s.is_object())
          return Fail(Error::New(fmt::format("line {}: only mappings can be merged with <<",
                                             LineOf(text, tree.nodes[m].start))));
        for (auto& [k, val] : s.items())
          if (!out.contains(k)) out[k] = val;
      }
    }
    return out;
  }
};

// --- Writing ---

struct Emitter {
  // Use goes Begin, then the content events, then Finish; `out` is complete only after Finish has
  // flushed. libyaml keeps a pointer to this object for its output callback, so the object must
  // not be copied or moved.
  yaml_emitter_t e;
  std::string out;
  Emitter() {
    yaml_emitter_initialize(&e);
    yaml_emitter_set_output(&e, &Emitter::Write, this);
    yaml_emitter_set_unicode(&e, 1);
    // No line width limit, so a long text is not folded over several lines.
    yaml_emitter_set_width(&e, -1);
    yaml_emitter_set_indent(&e, 2);
    yaml_emitter_set_break(&e, YAML_LN_BREAK);
  }
  ~Emitter() { yaml_emitter_delete(&e); }
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  static int Write(void* self, unsigned char* buffer, size_t size) {
    static_cast<Emitter*>(self)->out.append(reinterpret_cast<const char*>(buffer), size);
    return 1;
  }
  // libyaml takes over the event and frees it even when emitting fails, so callers never delete
  // one.
  bool Emit(yaml_event_t& ev) { return yaml_emitter_emit(&e, &ev) == 1; }
  Error Problem() const {
    return Error::New(e.problem ? std::string(e.problem) : std::string("cannot write the YAML"));
  }

  base::Status Begin() {
    yaml_event_t ev;
    yaml_stream_start_event_initialize(&ev, YAML_UTF8_ENCODING);
    if (!Emit(ev)) return Fail(Problem());
    // The final 1 marks the document start as implicit, which keeps a "---" line out of the
    // output.
    yaml_document_start_event_initialize(&ev, nullptr, nullptr, nullptr, 1);
    if (!Emit(ev)) return Fail(Problem());
    return base::Ok();
  }
  base::Status Finish() {
    yaml_event_t ev;
    yaml_document_end_event_initialize(&ev, 1);
    if (!Emit(ev)) return Fail(Problem());
    yaml_stream_end_event_initialize(&ev);
    if (!Emit(ev)) return Fail(Problem());
    if (!yaml_emitter_flush(&e)) return Fail(Problem());
    return base::Ok();
  }
  base::Status ScalarEvent(std::string_view v) {
    if (!base::ValidUtf8(v)) return Fail(Error::New("the text is not UTF-8"));
    yaml_event_t ev;
    // With 0 libyaml may not write the text bare and quotes it. With 1 it may still choose quotes
    // where the syntax needs them, for instance for a text that starts with "#".
    int plain = PlainIsText(v) ? 1 : 0;
    // An empty view may hold a null pointer, and libyaml wants a valid one even for length 0.
    if (!yaml_scalar_event_initialize(
            &ev, nullptr, nullptr,
            reinterpret_cast<yaml_char_t*>(const_cast<char*>(v.data() ? v.data() : "")),
            static_cast<int>(v.size()), plain, 1, YAML_ANY_SCALAR_STYLE))
      return Fail(Error::New("cannot write the YAML"));
    if (!Emit(ev)) return Fail(Problem());
    return base::Ok();
  }
  base::Status MappingStart() {
    yaml_event_t ev;
    yaml_mapping_start_event_initialize(&ev, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE);
    if (!Emit(ev)) return Fail(Problem());
    return base::Ok();
  }
  base::Status MappingEnd() {
    yaml_event_t ev;
    yaml_mapping_end_event_initialize(&ev);
    if (!Emit(ev)) return Fail(Problem());
    return base::Ok();
  }
};

// Drops the document-end marker an emitter may add after an open-ended scalar.
void TrimEnd(std::string& s) {
  if (s.ends_with("...\n")) s.resize(s.size() - 4);
}

}  // namespace

// Builds the tree from the event stream, with `stack` holding the collections still open. A node
// gets its id when it starts and joins `completed` when it ends, so children are completed before
// their parents. ExpandedSizes depends on that order.
Result<Tree> Read(std::string_view text) {
  Positions pos(text);
  Parser parser;
  yaml_parser_set_input_string(&parser.p, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  yaml_parser_set_encoding(&parser.p, YAML_UTF8_ENCODING);

  Tree tree;
  // The anchor waits here until the collection ends, because only then is it registered.
  struct Frame {
    int node;
    std::string anchor;
  };
  std::vector<Frame> stack;
  std::unordered_map<std::string, int> anchors;
  std::vector<int> completed;
  int documents = 0;

  // Registering an anchor only at the end means `&a [*a]` finds no anchor, which keeps the tree
  // free of cycles. A reused name points later aliases at the newer node; earlier ones keep their
  // target.
  auto finish = [&](int id, const std::string& anchor) {
    completed.push_back(id);
    Node& n = tree.nodes[id];
    if (!anchor.empty()) anchors[anchor] = id;
    // A block collection gets its `last` only from its children, because the end libyaml reports
    // for it can lie past blank lines and comments that follow.
    if (!stack.empty()) {
      Node& parent = tree.nodes[stack.back().node];
      if (n.last > parent.last) parent.last = n.last;
    }
  };
  // A collection must be added before it is pushed on the stack, or it would become its own child.
  // Ids are indexes because growing the vector moves the nodes.
  auto add = [&](Node n) -> int {
    int id = static_cast<int>(tree.nodes.size());
    tree.nodes.push_back(std::move(n));
    if (!stack.empty())
      tree.nodes[stack.back().node].items.push_back(id);
    else if (tree.root < 0)
      tree.root = id;
    return id;
  };

  for (;;) {
    Event ev;
    if (!yaml_parser_parse(&parser.p, &ev.e)) return Fail(ReaderError(parser.p));
    ev.live = true;
    const yaml_event_t& e = ev.e;
    std::size_t start = pos.Byte(e.start_mark.index);
    std::size_t end = pos.Byte(e.end_mark.index);
    switch (e.type) {
      case YAML_STREAM_END_EVENT:
        // Sizes can be worked out only now, when each node is finished.
        ExpandedSizes(tree, completed, text.size());
        return tree;
      case YAML_DOCUMENT_START_EVENT:
        if (++documents > 1)
          return Fail(At(e.start_mark, "the frontmatter holds more than one document"));
        break;
      case YAML_DOCUMENT_END_EVENT:
        // Records where a written-out "..." line stands; an implied end leaves the field as it
        // was.
        if (!e.data.document_end.implicit) tree.end_marker = start;
        break;
      case YAML_ALIAS_EVENT: {
        std::string name = Text(e.data.alias.anchor);
        auto it = anchors.find(name);
        if (it == anchors.end())
          return Fail(At(e.start_mark, fmt::format("unknown anchor \"{}\"", name)));
        Node n;
        n.kind = Kind::kAlias;
        n.target = it->second;
        n.start = start;
        n.end = end;
        n.last = end;
        finish(add(std::move(n)), "");
        break;
      }
      case YAML_SCALAR_EVENT: {
        Node n;
        n.kind = Kind::kScalar;
        n.style = StyleOf(e.data.scalar.style);
        n.tag = Text(e.data.scalar.tag);
        // Uses the length and not a terminating zero, since a double-quoted scalar may contain a
        // zero byte.
        n.value.assign(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
        n.start = start;
        n.end = end;
        // A missing value, as in `key:`, covers no bytes. Its `last` of 0 keeps it from stretching
        // the parent.
        if (start == end) {
          n.last = 0;
        } else if (n.style == Style::kLiteral || n.style == Style::kFolded) {
          // Trailing blank lines of a block scalar are not its content.
          std::size_t at = end;
          while (at > start && IsBlank(text[at - 1])) --at;
          n.last = at;
        } else {
          n.last = end;
        }
        finish(add(std::move(n)), Text(e.data.scalar.anchor));
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        // Checked before the push, so the stack never holds more than kMaxDepth collections.
        if (stack.size() >= static_cast<std::size_t>(kMaxDepth))
          return Fail(At(e.start_mark,
                         fmt::format("the frontmatter nests deeper than {} levels", kMaxDepth)));
        Node n;
        bool seq = e.type == YAML_SEQUENCE_START_EVENT;
        n.kind = seq ? Kind::kSequence : Kind::kMapping;
        n.flow = seq ? e.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE
                     : e.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE;
        n.tag = Text(seq ? e.data.sequence_start.tag : e.data.mapping_start.tag);
        n.start = start;
        if (n.flow) tree.any_flow = true;
        std::string anchor = Text(seq ? e.data.sequence_start.anchor : e.data.mapping_start.anchor);
        int id = add(std::move(n));
        stack.push_back({id, std::move(anchor)});
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        Frame f = std::move(stack.back());
        stack.pop_back();
        Node& n = tree.nodes[f.node];
        n.end = end;
        // A flow collection ends at its closing bracket, so its own end can be used directly.
        if (n.flow) n.last = end;
        finish(f.node, f.anchor);
        break;
      }
      default:
        break;
    }
  }
}

// True for no node (-1) and for a value left out. `""` and `~` were written by someone and are not
// empty.
bool Empty(const Tree& tree, int node) {
  if (node < 0) return true;
  const Node& n = tree.nodes[node];
  return n.kind == Kind::kScalar && n.style == Style::kPlain && n.tag.empty() && n.value.empty();
}

// `text` must be the one the tree was read from, as it supplies line numbers for errors. The two
// measures are checked first, so an oversized expansion is refused without building any of it.
Result<json> Decode(const Tree& tree, int node, std::string_view text) {
  if (tree.expanded[node] > tree.most_values) return Fail(TooManyValues());
  if (tree.expanded_bytes[node] > tree.most_bytes) return Fail(TooManyBytes(tree));
  Decoder d{tree, text};
  return d.Value(node, 0);
}

// Gives the id of the value node, or -1 when the key is absent or the node is not a mapping. It
// looks only at keys written in this mapping, so one that arrives through "<<" is not found.
int Lookup(const Tree& tree, int mapping, std::string_view key) {
  const Node& m = tree.nodes[mapping];
  if (m.kind != Kind::kMapping) return -1;
  for (std::size_t i = 0; i + 1 < m.items.size(); i += 2) {
    const Node* k = &tree.nodes[m.items[i]];
    if (k->kind == Kind::kAlias) k = &tree.nodes[k->target];
    if (k->kind == Kind::kScalar && k->value == key) return m.items[i + 1];
  }
  return -1;
}

// Stricter than ResolvePlain on purpose: "yes" is text here, but older readers take it for a
// boolean, so it is reported as unfit to stand unquoted.
bool PlainIsText(std::string_view v) {
  if (!ResolvePlain(v).is_string()) return false;
  // Words that YAML 1.1 readers take for booleans.
  static constexpr std::string_view kOldBools[] = {
      "y",  "Y",  "yes", "Yes", "YES", "n",   "N",   "no", "No",
      "NO", "on", "On",  "ON",  "off", "Off", "OFF", "=",
  };
  for (auto w : kOldBools)
    if (v == w) return false;
  // Numbers in the older spellings: 1_000, 0b101, 0777, 1:30.
  std::string squeezed;
  for (char c : v) {
    if (c == '_' || c == ':') continue;
    squeezed.push_back(c);
  }
  // "1_000" becomes "1000" and "1:30" becomes "130", both numbers, so they need quotes. A text of
  // only ":" or "_" squeezes to nothing, which would resolve to null, hence the test for empty.
  if (squeezed != v && !squeezed.empty() && !ResolvePlain(squeezed).is_string()) return false;
  if (v.size() > 2 && (v.starts_with("0b") || v.starts_with("-0b") || v.starts_with("+0b")))
    return false;
  return true;
}

// Returns the value alone, without the line break that the emitter puts after it.
Result<std::string> Scalar(std::string_view value) {
  Emitter em;
  if (auto s = em.Begin(); !s) return Fail(s.error());
  if (auto s = em.ScalarEvent(value); !s) return Fail(s.error());
  if (auto s = em.Finish(); !s) return Fail(s.error());
  std::string out = std::move(em.out);
  TrimEnd(out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

Result<std::string> Entry(std::string_view key, std::string_view value) {
  Emitter em;
  // Each step runs only if the ones before it succeeded, so `s` ends up with the first error.
  // Entry("done", "yes") gives `done: 'yes'` and a line break.
  base::Status s = em.Begin();
  if (s) s = em.MappingStart();
  if (s) s = em.ScalarEvent(key);
  if (s) s = em.ScalarEvent(value);
  if (s) s = em.MappingEnd();
  if (s) s = em.Finish();
  if (!s) return Fail(s.error());
  std::string out = std::move(em.out);
  TrimEnd(out);
  if (out.empty() || out.back() != '\n') out.push_back('\n');
  return out;
}

// Writes a sequence whose single item is a mapping, with the pairs in the order given. Repeated
// keys are not checked here.
Result<std::string> ListOfOne(const std::vector<std::pair<std::string, std::string>>& pairs) {
  Emitter em;
  if (auto s = em.Begin(); !s) return Fail(s.error());
  yaml_event_t ev;
  yaml_sequence_start_event_initialize(&ev, nullptr, nullptr, 1, YAML_BLOCK_SEQUENCE_STYLE);
  if (!em.Emit(ev)) return Fail(em.Problem());
  if (auto s = em.MappingStart(); !s) return Fail(s.error());
  for (const auto& [k, v] : pairs) {
    if (auto s = em.ScalarEvent(k); !s) return Fail(s.error());
    if (auto s = em.ScalarEvent(v); !s) return Fail(s.error());
  }
  if (auto s = em.MappingEnd(); !s) return Fail(s.error());
  yaml_sequence_end_event_initialize(&ev);
  if (!em.Emit(ev)) return Fail(em.Problem());
  if (auto s = em.Finish(); !s) return Fail(s.error());
  std::string out = std::move(em.out);
  TrimEnd(out);
  if (out.empty() || out.back() != '\n') out.push_back('\n');
  return out;
}

const Error ErrNotMapping = Error::New("it is not a mapping");

Result<Frontmatter> ReadFrontmatter(std::string_view front) {
  Frontmatter fm;
  bool blank = true;
  for (char c : front) {
    if (!IsBlank(c)) {
      blank = false;
      break;
    }
  }
  // Blank text never reaches the parser and is a success with the default result.
  if (blank) return fm;
  auto tree = Read(front);
  if (!tree) return Fail(tree.error());
  fm.tree = std::move(*tree);
  int root = fm.tree.root;
  // Text holding only comments has no value either. The tree is kept, but `mapping` and `values`
  // stay at their defaults.
  if (root < 0 || Empty(fm.tree, root)) return fm;
  if (fm.tree.nodes[root].kind != Kind::kMapping) return Fail(ErrNotMapping);
  auto values = Decode(fm.tree, root, front);
  if (!values) return Fail(values.error());
  // Set only after decoding succeeded, so a mapping id always comes with its values.
  fm.mapping = root;
  fm.values = std::move(*values);
  return fm;
}

// Tells whether YAML text gives back exactly this string: `'12'` reads as "12", but a bare `12` is
// a number and does not. Text that fails to parse gives false, not an error.
bool ReadsAs(std::string_view text, std::string_view value) {
  auto tree = Read(text);
  if (!tree || tree->root < 0) return false;
  if (tree->nodes[tree->root].kind != Kind::kScalar) return false;
  auto v = Decode(*tree, tree->root, text);
  return v && v->is_string() && v->get_ref<const std::string&>() == value;
}

// A missing key, a value that is not a string and an `entry` that is not an object all give "", so
// a caller cannot tell them from an empty field.
std::string Field(const nlohmann::json& entry, const char* key) {
  if (!entry.is_object()) return "";
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return "";
  return std::string(base::TrimSpace(it->get_ref<const std::string&>()));
}

}  // namespace tarvo::core::markdown::yaml
