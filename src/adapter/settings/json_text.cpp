/*
 * Finds the one place in a JSON text where a setting belongs and splices new bytes in there. Put
 * reads the top object with Members, takes the file's layout from it with HabitsOf, and lets PutIn
 * go down the key path, calling Members again for each object it enters. PutIn changes nothing
 * itself: it returns a Splice, and Put copies the text around it. All offsets count from the start
 * of the whole text, so they can be passed between the functions as they are.
 */
#include "adapter/settings/json_text.hpp"

#include <optional>

#include "adapter/settings/settings.hpp"
#include "base/utf.hpp"

namespace tarvo::adapter::settings {

namespace {

// The byte-order mark is not JSON white space, so SkipSpace would stop at it; Put steps over it
// first.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

base::Error Malformed(std::size_t at) {
  return base::Error::New(fmt::format("the settings are not JSON at byte {}", at));
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at `at`, or nothing.
std::optional<char32_t> Hex4(std::string_view text, std::size_t at) {
  // Checked before any digit is read, so an escape cut off by the end of the text gives nothing.
  if (at + 4 > text.size()) return std::nullopt;
  char32_t v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    int d = HexDigit(text[i]);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<char32_t>(d);
  }
  return v;
}

// The end of the string literal whose opening quote is at `at`; its decoded text goes to `out`
// when given.
base::Result<std::size_t> StringEnd(std::string_view text, std::size_t at, std::string* out) {
  // With no `out` the literal is checked just the same but not decoded, which is how ValueEnd
  // steps over strings.
  std::size_t i = at + 1;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') return i + 1;
    // JSON wants control characters in strings escaped, so a raw line break inside a literal is an
    // error at its own offset.
    if (static_cast<unsigned char>(c) < 0x20) return base::Fail(Malformed(i));
    if (c != '\\') {
      if (out) out->push_back(c);
      ++i;
      continue;
    }
    // A backslash as the last byte has no escape letter; the failure after the loop reports the
    // end of the text.
    if (i + 1 >= text.size()) break;
    char e = text[i + 1];
    i += 2;
    char plain = 0;
    switch (e) {
      case '"':
        plain = '"';
        break;
      case '\\':
        plain = '\\';
        break;
      case '/':
        plain = '/';
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u': {
        auto cp = Hex4(text, i);
        if (!cp) return base::Fail(Malformed(i));
        i += 4;
        char32_t rune = *cp;
        // A high surrogate needs six more bytes, a whole second escape, to form a pair.
        if (rune >= 0xD800 && rune <= 0xDBFF && i + 6 <= text.size() && text[i] == '\\' &&
            text[i + 1] == 'u') {
          auto low = Hex4(text, i + 2);
          if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
            rune = 0x10000 + ((rune - 0xD800) << 10) + (*low - 0xDC00);
            i += 6;
          }
        }
        if (rune >= 0xD800 && rune <= 0xDFFF) rune = 0xFFFD;  // a lone surrogate
        if (out) base::AppendUtf8(*out, rune);
        // The character is already written, so the push of `plain` below must be skipped.
        continue;
      }
      default:
        return base::Fail(Malformed(i - 1));
    }
    if (out) out->push_back(plain);
  }
  return base::Fail(Malformed(text.size()));
}

// The end of the value that starts at `at`, counting brackets instead of recursing.
base::Result<std::size_t> ValueEnd(std::string_view text, std::size_t at) {
  // The loop body runs once per token and stops when no bracket is open. A number or string ends
  // after one round; in [1,{"a":2}] the depth goes 1, 2, 1, 0 and the scan ends after the last
  // bracket. Kinds of bracket are not compared, which relies on text that a parser has accepted.
  std::size_t i = at;
  std::size_t depth = 0;
  do {
    i = SkipSpace(text, i);
    if (i >= text.size()) return base::Fail(Malformed(i));
    char c = text[i];
    switch (c) {
      case '"': {
        // Strings are stepped over whole, so brackets and commas inside them do not count.
        auto end = StringEnd(text, i, nullptr);
        if (!end) return base::Fail(end.error());
        i = *end;
        break;
      }
      case '{':
      case '[':
        ++depth;
        ++i;
        break;
      case '}':
      case ']':
        // With nothing open, a closing bracket here means that the value itself is absent, as in
        // {"a":}.
        if (depth == 0) return base::Fail(Malformed(i));
        --depth;
        ++i;
        break;
      case ',':
      case ':':
        if (depth == 0) return base::Fail(Malformed(i));
        ++i;
        break;
      default: {
        std::size_t j = i;
        // Numbers, true, false and null run to the next delimiter; their spelling is not checked.
        while (j < text.size() && !IsSpace(text[j]) && text[j] != ',' && text[j] != ':' &&
               text[j] != ']' && text[j] != '}' && text[j] != '[' && text[j] != '{' &&
               text[j] != '"')
          ++j;
        if (j == i) return base::Fail(Malformed(i));
        i = j;
      }
    }
  } while (depth > 0);
  return i;
}

// The layout habits of a file, followed by the members the program adds.
struct Habits {
  std::string newline = "\n";
  std::string step = "  ";   // one level of indentation
  std::string colon = ": ";  // between a key and its value
  std::string comma = ", ";  // between members on one line
};

bool HasBreak(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

Habits HabitsOf(std::string_view text, const JsonObject& top) {
  Habits h;
  // The first line feed decides for the whole file; a text with none keeps the default.
  if (auto nl = text.find('\n'); nl != std::string_view::npos && nl > 0 && text[nl - 1] == '\r')
    h.newline = "\r\n";
  // Members written at the margin give no indentation to copy, so the step stays two blanks.
  if (top.lines && !top.indent.empty()) h.step = top.indent;
  if (!top.members.empty()) {
    const auto& m = top.members.front();
    // The colon with the blanks around it, such as " : ", taken from the first member. One that
    // spans lines is not copied.
    std::string_view colon = text.substr(m.key_end, m.value_start - m.key_end);
    if (!HasBreak(colon)) h.colon = colon;
  }
  h.comma = h.colon == ":" ? "," : ", ";
  return h;
}

// What goes between two members of `obj` written on one line.
std::string InlineComma(std::string_view text, const JsonObject& obj, const Habits& h) {
  // The first two members show the file's own separator, blanks included. With one member, or a
  // line break in the gap, the habit is used.
  if (obj.members.size() >= 2) {
    std::string_view gap =
        text.substr(obj.members[0].value_end, obj.members[1].key_start - obj.members[0].value_end);
    if (!HasBreak(gap)) return std::string(gap);
  }
  return h.comma;
}

// `value` wrapped in the sections that `at` names. `indent` is the indentation of the line the
// wrapped value starts on; `lines` says whether sections are written one member per line.
base::Result<std::string> Sectioned(std::span<const std::string> at, std::string_view value,
                                    const std::string& indent, bool lines, const Habits& h) {
  // The path is used up, so the value stands alone. The recursion goes by path length: for {"b",
  // "c"} and 9 on one line, the inner call gives {"c": 9} and the outer one {"b": {"c": 9}}.
  if (at.empty()) return std::string(value);
  auto key = Quote(at.front());
  if (!key) return base::Fail(key.error());
  std::string inner = lines ? indent + h.step : std::string();
  auto rest = Sectioned(at.subspan(1), value, inner, lines, h);
  if (!rest) return rest;
  if (!lines) return "{" + *key + h.colon + *rest + "}";
  return "{" + h.newline + inner + *key + h.colon + *rest + h.newline + indent + "}";
}

// One change of the text: `length` bytes at `at` become `bytes`.
struct Splice {
  std::size_t at = 0;
  std::size_t length = 0;
  std::string bytes;
};

// The member `key` of `obj` as a reader takes it: the last one whose key is exactly `key`, else
// the last one equal to it without regard to case.
const JsonMember* Find(const JsonObject& obj, const std::string& key) {
  const JsonMember* folded = nullptr;
  for (auto it = obj.members.rbegin(); it != obj.members.rend(); ++it) {
    // An exact match ends the search at once, even after a later member matched without regard to
    // case: with "mode" and then "MODE", the key "mode" takes the first.
    if (it->key == key) return &*it;
    if (!folded && base::EqualFold(it->key, key)) folded = &*it;
  }
  return folded;
}

// The splice that puts `value` at `at` below the object at `offset`. `outer` is the indentation
// of the line that object starts on, `parent_lines` whether its parent has a member per line
// (true for the top level).
base::Result<Splice> PutIn(std::string_view text, std::size_t offset,
                           std::span<const std::string> at, std::string_view value,
                           const std::string& outer, bool parent_lines, const Habits& h) {
  // `at` must hold at least one name; Put checks this, and the recursion below goes on only while
  // names remain. A value that is not an object, null included, fails here with ErrNotSection.
  auto obj = Members(text, offset);
  if (!obj) return base::Fail(obj.error());
  const std::string& name = at.front();
  auto rest = at.subspan(1);

  if (const JsonMember* m = Find(*obj, name)) {
    std::size_t length = m->value_end - m->value_start;
    // Just the value's bytes are covered, so the key keeps its spelling and escapes.
    if (rest.empty()) return Splice{m->value_start, length, std::string(value)};
    auto inner = PutIn(text, m->value_start, rest, value, obj->indent, obj->lines, h);
    // Each level adds its own key on the way back, so the outermost key comes first in the
    // message.
    if (!inner) return base::Fail(base::Wrap(inner.error(), name));
    return inner;
  }

  auto key = Quote(name);
  if (!key) return base::Fail(key.error());
  if (!obj->members.empty()) {
    auto section = Sectioned(rest, value, obj->indent, obj->lines, h);
    if (!section) return base::Fail(section.error());
    // The insertion goes right after the last value, before any white space, so the closing
    // bracket keeps its line and indentation.
    std::string sep = obj->lines ? "," + h.newline + obj->indent : InlineComma(text, *obj, h);
    return Splice{obj->last, 0, sep + *key + h.colon + *section};
  }
  // An empty object: whatever blank space it held is replaced.
  std::size_t inside = obj->open + 1;
  std::size_t length = obj->close - inside;
  // An empty object has no layout of its own and takes its parent's: inside a one-line parent it
  // stays on that line.
  if (!parent_lines) {
    auto section = Sectioned(rest, value, "", false, h);
    if (!section) return base::Fail(section.error());
    return Splice{inside, length, *key + h.colon + *section};
  }
  std::string inner = outer + h.step;
  auto section = Sectioned(rest, value, inner, true, h);
  if (!section) return base::Fail(section.error());
  return Splice{inside, length, h.newline + inner + *key + h.colon + *section + h.newline + outer};
}

}  // namespace

std::size_t SkipSpace(std::string_view text, std::size_t at) {
  while (at < text.size() && IsSpace(text[at])) ++at;
  return at;
}

base::Result<JsonObject> Members(std::string_view text, std::size_t at) {
  // Also covers an offset at the end of the text, as for a file that is empty or blank.
  if (at >= text.size() || text[at] != '{') return base::Fail(ErrNotSection);
  JsonObject obj;
  obj.open = at;
  obj.last = at + 1;
  std::size_t i = SkipSpace(text, at + 1);
  if (i < text.size() && text[i] == '}') {
    obj.close = i;
    return obj;
  }
  for (;;) {
    // Reached after a comma too, so a comma before the closing bracket is an error.
    if (i >= text.size() || text[i] != '"') return base::Fail(Malformed(i));
    JsonMember m;
    m.key_start = i;
    auto key_end = StringEnd(text, i, &m.key);
    if (!key_end) return base::Fail(key_end.error());
    m.key_end = *key_end;
    i = SkipSpace(text, m.key_end);
    if (i >= text.size() || text[i] != ':') return base::Fail(Malformed(i));
    m.value_start = SkipSpace(text, i + 1);
    auto value_end = ValueEnd(text, m.value_start);
    if (!value_end) return base::Fail(value_end.error());
    m.value_end = *value_end;
    obj.members.push_back(std::move(m));
    i = SkipSpace(text, *value_end);
    if (i < text.size() && text[i] == ',') {
      i = SkipSpace(text, i + 1);
      continue;
    }
    if (i < text.size() && text[i] == '}') break;
    return base::Fail(Malformed(i));
  }
  obj.close = i;
  // The loop is left only after a member was added, so back() and front() exist.
  obj.last = obj.members.back().value_end;
  std::string_view before = text.substr(obj.open + 1, obj.members.front().key_start - obj.open - 1);
  // The last break counts, so blank lines before the first member do not end up in the
  // indentation.
  if (auto brk = before.find_last_of("\r\n"); brk != std::string_view::npos) {
    obj.lines = true;
    std::string_view line = before.substr(brk + 1);
    obj.indent = std::string(line.substr(0, line.find_first_not_of(" \t")));
  }
  return obj;
}

base::Result<std::string> Put(std::string_view text, std::span<const std::string> at,
                              std::string_view value) {
  if (at.empty()) return base::Fail(ErrNoName);
  std::size_t start = text.starts_with(kBom) ? kBom.size() : 0;
  std::size_t top = SkipSpace(text, start);
  auto obj = Members(text, top);
  if (!obj) return base::Fail(obj.error());
  Habits h = HabitsOf(text, *obj);
  // The top object has no parent. Passing true lets an empty {} open up into one member per line.
  auto splice = PutIn(text, top, at, value, "", true, h);
  if (!splice) return base::Fail(splice.error());
  std::string out;
  out.reserve(text.size() + splice->bytes.size());
  out.append(text.substr(0, splice->at));
  out.append(splice->bytes);
  out.append(text.substr(splice->at + splice->length));
  return out;
}

base::Result<std::string> Quote(std::string_view s) {
  if (!base::ValidUtf8(s)) return base::Fail("a setting's name is not UTF-8");
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // The cast matters where char is signed: bytes of multi-byte characters would be negative
        // and be taken for control characters.
        if (static_cast<unsigned char>(c) < 0x20)
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        else
          out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace tarvo::adapter::settings
