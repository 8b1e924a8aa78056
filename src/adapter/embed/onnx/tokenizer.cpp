/*
 * Turns a tokenizer.json into a chain of closures and a vocabulary model, then runs text through
 * them to get ids. Parse builds the normaliser, the pre-tokeniser, the model, the added tokens and
 * the surrounding special ids into one Impl, and the builders throw Refusal for anything they
 * cannot honour. Encode decodes the text to code points, cuts it at added tokens, normalises what
 * lies between, cuts again, splits it into words and lets the model append ids. The Impl is filled
 * during Parse and read as const afterwards, so Encode keeps its working state in locals.
 */
#include "adapter/embed/onnx/tokenizer.hpp"

#include <re2/re2.h>
#include <utf8proc.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <unordered_map>

#include "base/json.hpp"
#include "base/utf.hpp"

namespace tarvo::adapter::embed::onnx {

namespace {

using Json = nlohmann::json;
using Text = std::u32string;  // code points: every step below counts characters, not bytes

// Walks the bytes one rune at a time; it relies on DecodeRune giving a length above zero, or the
// loop would not end.
Text Decode(std::string_view s) {
  Text out;
  out.reserve(s.size());
  for (std::size_t at = 0; at < s.size();) {
    auto r = base::DecodeRune(s, at);
    out.push_back(r.cp);
    at += r.len;
  }
  return out;
}

std::string Encode8(const Text& t) {
  std::string out;
  out.reserve(t.size());
  for (char32_t c : t) base::AppendUtf8(out, c);
  return out;
}

utf8proc_category_t Category(char32_t c) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(c));
}

// JavaScript's \s, which the hub's tokenizers apply to these files.
bool Blank(char32_t c) {
  // The zero-width characters U+200B to U+200F are not blank here, though Precompiled makes spaces
  // of them.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000 || c == 0xFEFF;
}

bool Punctuation(char32_t c) {
  // All the ASCII marks count, symbols too: Unicode files "$", "+", "<", "^", "`", "|" and "~"
  // under symbol categories, so the switch below would miss them and "$5" would stay one word.
  if ((c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
      (c >= 0x7B && c <= 0x7E))
    return true;
  switch (Category(c)) {
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
      return true;
    default:
      return false;
  }
}

// Covers ideographs only. Kana and Hangul fall outside these ranges, so BertNormalizer does not
// space them out.
bool Chinese(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x20000 && c <= 0x2A6DF) || (c >= 0x2A700 && c <= 0x2B73F) ||
         (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B820 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// A Unicode normal form of the text (utf8proc options).
Text Normal(const Text& t, int options) {
  // utf8proc works on UTF-8, so the text goes there and back. The length is passed explicitly, so
  // a NUL inside the text does not end it.
  std::string s = Encode8(t);
  utf8proc_uint8_t* out = nullptr;
  auto n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()), utf8proc_ssize_t(s.size()),
                   &out, utf8proc_option_t(UTF8PROC_STABLE | options));
  // On failure the text goes on unnormalised rather than being lost.
  if (n < 0) return t;
  Text r = Decode(std::string_view(reinterpret_cast<char*>(out), std::size_t(n)));
  // utf8proc_map allocates the result with malloc and leaves it to the caller to free; Decode has
  // copied it by now.
  std::free(out);
  return r;
}
// utf8proc rejects COMPOSE and DECOMPOSE together, so each form takes exactly one. COMPAT adds the
// compatibility mappings: the ligature U+FB01 becomes "fi" under NFKC but stays as it is under
// NFC.
constexpr int kNFC = UTF8PROC_COMPOSE, kNFD = UTF8PROC_DECOMPOSE,
              kNFKC = UTF8PROC_COMPOSE | UTF8PROC_COMPAT,
              kNFKD = UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT;

// Maps one code point to one code point, so the length of the text does not change.
Text Lower(Text t) {
  for (auto& c : t) c = char32_t(utf8proc_tolower(utf8proc_int32_t(c)));
  return t;
}

// Decomposing first parts a letter from its accent: U+00E9 becomes "e" and U+0301, and the second,
// a nonspacing mark, is dropped. What is left stays decomposed; it is not composed again.
Text WithoutMarks(const Text& t) {
  Text out;
  for (char32_t c : Normal(t, kNFD))
    if (Category(c) != UTF8PROC_CATEGORY_MN) out.push_back(c);
  return out;
}

using Normalize = std::function<Text(Text)>;
using PreTokenize = std::function<std::vector<Text>(const Text&, bool first)>;

// Thrown by the builders and caught in Parse, which puts `what` after "it has", so it must read as
// a noun phrase.
struct Refusal {
  std::string what;
};

// Falls back on the JSON kind of the value, so that a refusal can still name what it met when
// there is no "type" string.
std::string KindOf(const Json& j) {
  return j.is_object() && j.contains("type") && j["type"].is_string()
             ? j["type"].get<std::string>()
             : std::string(base::JsonKind(j));
}

Normalize MakeNormalizer(const Json& j);

// Reads every setting up front and captures the values by copy, because the returned closure
// outlives the JSON it was made from.
Normalize BertNormalizer(const Json& j) {
  const bool clean = j.value("clean_text", true), chinese = j.value("handle_chinese_chars", true);
  const bool lower = j.value("lowercase", true);
  // An absent, null or otherwise non-boolean setting counts as not given, and then lower-casing
  // decides.
  const Json strip = j.contains("strip_accents") ? j["strip_accents"] : Json();
  // Accents go when asked, and with lower-casing unless refused outright.
  const bool strip_accents = strip.is_boolean() ? strip.get<bool>() : lower;
  return [=](Text t) {
    if (clean) {
      Text out;
      for (char32_t c : t) {
        if (c == 0 || c == 0xFFFD) continue;
        // Tab, newline and carriage return are control characters too. Without this exception they
        // would be dropped and the words on either side would run together; instead Blank turns
        // them into spaces below.
        if (c != '\t' && c != '\n' && c != '\r') {
          auto cat = Category(c);
          if (cat == UTF8PROC_CATEGORY_CC || cat == UTF8PROC_CATEGORY_CF ||
              cat == UTF8PROC_CATEGORY_CO || cat == UTF8PROC_CATEGORY_CS)
            continue;
        }
        out.push_back(Blank(c) ? U' ' : c);
      }
      t = std::move(out);
    }
    // The spaces make each ideograph a word of its own once the pre-tokeniser splits on blanks:
    // "a中b" becomes "a 中 b".
    if (chinese) {
      Text out;
      for (char32_t c : t) {
        if (Chinese(c)) {
          out.push_back(' ');
          out.push_back(c);
          out.push_back(' ');
        } else {
          out.push_back(c);
        }
      }
      t = std::move(out);
    }
    if (lower) t = Lower(std::move(t));
    if (strip_accents) t = WithoutMarks(t);
    return t;
  };
}

// SentencePiece's own normaliser, as the hub writes it for XLM-RoBERTa and E5: control
// characters dropped, blanks of every kind made a space, NFKC (leaving U+FF5E as it is).
Text Precompiled(Text t) {
  Text out;
  for (char32_t c : t) {
    if ((c >= 0x01 && c <= 0x08) || c == 0x0B || (c >= 0x0E && c <= 0x1F) || c == 0x7F ||
        c == 0x8F || c == 0x9F)
      continue;
    // U+2581 is the mark Metaspace uses by default for a blank, so one written in the text is
    // treated as a blank as well.
    if (c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0xA0 || c == 0x1680 ||
        (c >= 0x2000 && c <= 0x200F) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
        c == 0x2581 || c == 0x3000 || c == 0xFEFF || c == 0xFFFD)
      c = ' ';
    out.push_back(c);
  }
  Text r;
  std::size_t from = 0;
  // NFKC would turn U+FF5E into a plain "~", so the text is normalised in stretches between those
  // characters and each is put back untouched. "a～b" is done as "a", then "～", then "b"; the last
  // stretch, which may be empty, ends the loop.
  for (;;) {
    std::size_t tilde = out.find(U'\uFF5E', from);
    r += Normal(out.substr(from, tilde == Text::npos ? Text::npos : tilde - from), kNFKC);
    if (tilde == Text::npos) break;
    r.push_back(U'\uFF5E');
    from = tilde + 1;
  }
  return r;
}

Normalize Replace(const Json& j) {
  const Json& pattern = j.at("pattern");
  std::string content = j.value("content", "");
  if (pattern.contains("String")) {
    Text from = Decode(pattern["String"].get<std::string>()), to = Decode(content);
    return [=](Text t) {
      // An empty pattern would be found at every place without moving `at` on, and the loop below
      // would never end.
      if (from.empty()) return t;
      Text out;
      // Matches are taken left to right without overlap, and the replacement is not searched
      // again: "aa" to "b" turns "aaa" into "ba".
      for (std::size_t at = 0;;) {
        std::size_t hit = t.find(from, at);
        out += t.substr(at, hit == Text::npos ? Text::npos : hit - at);
        if (hit == Text::npos) break;
        out += to;
        at = hit + from.size();
      }
      return out;
    };
  }
  if (pattern.contains("Regex")) {
    // Held by shared_ptr because std::function needs a closure it can copy, and an RE2 cannot be
    // copied.
    auto re = std::make_shared<RE2>(pattern["Regex"].get<std::string>());
    if (!re->ok()) throw Refusal{"a Replace pattern RE2 cannot read: " + re->error()};
    std::string rewrite;
    // RE2 reads a backslash in a rewrite as the start of a group reference such as \1. Doubling
    // each one keeps the content literal.
    for (char c : content) {
      if (c == '\\') rewrite += '\\';
      rewrite += c;
    }
    return [re, rewrite](Text t) {
      std::string s = Encode8(t);
      RE2::GlobalReplace(&s, *re, rewrite);
      return Decode(s);
    };
  }
  throw Refusal{"a Replace normalizer without a pattern"};
}

// Returns an empty function for null, which callers must test before calling: Encode skips the
// step and Sequence leaves it out. Sequence calls back into this function, so sequences may nest.
Normalize MakeNormalizer(const Json& j) {
  if (j.is_null()) return nullptr;
  const std::string kind = KindOf(j);
  if (kind == "BertNormalizer") return BertNormalizer(j);
  if (kind == "Precompiled") return Precompiled;
  if (kind == "Replace") return Replace(j);
  if (kind == "NFC") return [](Text t) { return Normal(t, kNFC); };
  if (kind == "NFD") return [](Text t) { return Normal(t, kNFD); };
  if (kind == "NFKC") return [](Text t) { return Normal(t, kNFKC); };
  if (kind == "NFKD") return [](Text t) { return Normal(t, kNFKD); };
  if (kind == "Lowercase") return [](Text t) { return Lower(std::move(t)); };
  if (kind == "StripAccents") return [](Text t) { return WithoutMarks(t); };
  if (kind == "Strip") {
    const bool left = j.value("strip_left", true), right = j.value("strip_right", true);
    return [=](Text t) {
      // Both scans stop where they meet, so a text of blanks gives an empty result: for two blanks
      // b reaches 2, e stays 2, and the substring has length 0.
      std::size_t b = 0, e = t.size();
      while (left && b < e && Blank(t[b])) ++b;
      while (right && e > b && Blank(t[e - 1])) --e;
      return t.substr(b, e - b);
    };
  }
  if (kind == "Prepend") {
    Text with = Decode(j.value("prepend", ""));
    // An empty text stays empty rather than becoming the prefix alone.
    return [=](Text t) { return t.empty() ? t : with + t; };
  }
  if (kind == "Sequence") {
    std::vector<Normalize> steps;
    for (const auto& s : j.at("normalizers"))
      if (auto n = MakeNormalizer(s)) steps.push_back(std::move(n));
    return [steps](Text t) {
      // The steps run in the order the file lists them, each on the result of the one before.
      for (const auto& s : steps) t = s(std::move(t));
      return t;
    };
  }
  throw Refusal{"a normalizer of kind " + kind};
}

PreTokenize MakePreTokenizer(const Json& j);

// Runs of blanks give no empty words. Moving from a string leaves its content unspecified, so
// `word` is cleared before it is used again.
std::vector<Text> SplitBlanks(const Text& t) {
  std::vector<Text> out;
  Text word;
  for (char32_t c : t) {
    if (Blank(c)) {
      if (!word.empty()) out.push_back(std::move(word));
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

PreTokenize MakePreTokenizer(const Json& j) {
  if (j.is_null()) return nullptr;
  const std::string kind = KindOf(j);
  if (kind == "BertPreTokenizer") {
    // Each punctuation character stands alone and ends the run before it: "don't!" gives "don",
    // "'", "t", "!".
    return [](const Text& t, bool) {
      std::vector<Text> out;
      for (auto& word : SplitBlanks(t)) {
        Text run;
        for (char32_t c : word) {
          if (Punctuation(c)) {
            if (!run.empty()) out.push_back(std::move(run));
            run.clear();
            out.push_back(Text(1, c));
          } else {
            run.push_back(c);
          }
        }
        if (!run.empty()) out.push_back(std::move(run));
      }
      return out;
    };
  }
  if (kind == "WhitespaceSplit") return [](const Text& t, bool) { return SplitBlanks(t); };
  if (kind == "Metaspace") {
    Text mark = Decode(j.value("replacement", "\u2581"));
    if (mark.size() != 1) throw Refusal{"a Metaspace replacement that is not one character"};
    std::string scheme = j.value("prepend_scheme", "");
    // Files without a prepend_scheme may carry the boolean add_prefix_space instead; with neither,
    // the mark is always prepended.
    if (scheme.empty()) scheme = j.value("add_prefix_space", true) ? "always" : "never";
    if (scheme != "always" && scheme != "first" && scheme != "never")
      throw Refusal{"a Metaspace prepend scheme " + scheme};
    const bool split = j.value("split", true);
    const char32_t m = mark[0];
    return [=](const Text& t, bool first) {
      Text s = t;
      // Only U+0020 becomes the mark. Other kinds of blank have to be made spaces by the
      // normaliser beforehand, or they stay inside the words.
      std::replace(s.begin(), s.end(), U' ', m);
      // A text that already begins with the mark does not get a second one.
      if ((scheme == "always" || (scheme == "first" && first)) && (s.empty() || s[0] != m))
        s.insert(s.begin(), m);
      std::vector<Text> out;
      if (!split) {
        out.push_back(std::move(s));
        return out;
      }
      // Each mark begins a new piece, as SentencePiece splits words.
      Text piece;
      // With the mark prepended, "a b" is "▁a▁b" and gives "▁a", "▁b". Two blanks in a row leave a
      // piece that is the mark alone: "a  b" gives "▁a", "▁", "▁b".
      for (char32_t c : s) {
        if (c == m && !piece.empty()) out.push_back(std::move(piece)), piece.clear();
        piece.push_back(c);
      }
      if (!piece.empty()) out.push_back(std::move(piece));
      return out;
    };
  }
  if (kind == "Sequence") {
    std::vector<PreTokenize> steps;
    for (const auto& s : j.at("pretokenizers"))
      if (auto p = MakePreTokenizer(s)) steps.push_back(std::move(p));
    return [steps](const Text& t, bool first) {
      std::vector<Text> pieces{t};
      // Each step splits every piece the last one left. WhitespaceSplit followed by an
      // always-prepending Metaspace takes "a b" to "a", "b" and then to "▁a", "▁b".
      for (const auto& step : steps) {
        std::vector<Text> next;
        for (const auto& p : pieces)
          for (auto& q : step(p, first)) next.push_back(std::move(q));
        pieces = std::move(next);
      }
      return pieces;
    };
  }
  throw Refusal{"a pre-tokenizer of kind " + kind};
}

// Finds vocabulary entries by their UTF-8 text without building a string per look-up.
struct Hash {
  using is_transparent = void;
  // One operator serves both stored strings and string_views. Together with is_transparent and
  // std::equal_to<> it lets find take a view directly.
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using Vocab = std::unordered_map<std::string, std::int64_t, Hash, std::equal_to<>>;

struct Model {
  virtual ~Model() = default;
  // Whether the words of a section are segmented as one (SentencePiece scores a whole sentence:
  // where two segmentations tie, the sums along the sentence decide).
  virtual bool Whole() const { return false; }
  // Appends to `out` and must leave the ids already there alone, since Tokenizer::Encode passes
  // the same list for the whole text.
  virtual void Encode(const Text& word, std::vector<std::int64_t>& out) const = 0;
  virtual std::optional<std::int64_t> Id(std::string_view token) const = 0;
};

struct WordPiece : Model {
  Vocab vocab;
  std::int64_t unk = 0;
  std::string prefix = "##";
  std::size_t max_chars = 100;

  std::optional<std::int64_t> Id(std::string_view token) const override {
    auto it = vocab.find(token);
    if (it == vocab.end()) return std::nullopt;
    return it->second;
  }
  // Greedy: takes the longest entry that begins the word, then the longest that continues it with
  // the prefix. With "embed" and "##ding" in the vocabulary, "embedding" gives those two ids. An
  // empty word adds nothing.
  void Encode(const Text& word, std::vector<std::int64_t>& out) const override {
    // Counted in code points, not bytes. The limit also bounds the search below, which rebuilds
    // the candidate for each end it tries.
    if (word.size() > max_chars) {
      out.push_back(unk);
      return;
    }
    const std::size_t mark = out.size();
    std::string piece;
    for (std::size_t start = 0; start < word.size();) {
      std::size_t end = word.size();
      std::optional<std::int64_t> found;
      for (; end > start; --end) {
        piece = start > 0 ? prefix : std::string();
        for (std::size_t i = start; i < end; ++i) base::AppendUtf8(piece, word[i]);
        // Tests whether there is an id, not its value, so id 0 is a proper match. `end` then marks
        // where the match stops.
        if ((found = Id(piece))) break;
      }
      if (!found) {
        // One stretch without a match makes the whole word unknown: the pieces already appended
        // are taken back and a single unknown id stands for them.
        out.resize(mark);
        out.push_back(unk);
        return;
      }
      out.push_back(*found);
      start = end;
    }
  }
};

struct Unigram : Model {
  Vocab vocab;
  // Indexed by id: a piece's id is its row in the file's vocabulary, so the two must stay in step.
  std::vector<double> scores;
  std::int64_t unk = 0;
  double unk_score = 0;
  std::size_t longest = 1;  // the longest piece, in characters

  bool Whole() const override { return true; }
  std::optional<std::int64_t> Id(std::string_view token) const override {
    auto it = vocab.find(token);
    if (it == vocab.end()) return std::nullopt;
    return it->second;
  }
  // The segmentation of best total score (Viterbi over the lattice of pieces); a character no
  // piece starts with becomes the unknown piece, and unknown pieces in a row become one.
  void Encode(const Text& word, std::vector<std::int64_t>& out) const override {
    const std::size_t n = word.size();
    if (n == 0) return;
    // The best way found to cover the first i characters: its total score, where its last piece
    // starts, and that piece's id. An id below 0 means no way has been found yet.
    struct Best {
      double score = -std::numeric_limits<double>::infinity();
      std::size_t from = 0;
      std::int64_t id = -1;
    };
    std::vector<Best> best(n + 1);
    best[0].score = 0;
    std::string piece;
    for (std::size_t at = 0; at < n; ++at) {
      bool single = false;
      piece.clear();
      // Extends one candidate a character at a time, so `piece` is never rebuilt. No piece is
      // longer than `longest`, which caps the work at each place.
      for (std::size_t len = 1; len <= longest && at + len <= n; ++len) {
        base::AppendUtf8(piece, word[at + len - 1]);
        auto it = vocab.find(std::string_view(piece));
        if (it == vocab.end()) continue;
        if (len == 1) single = true;
        const double s = best[at].score + scores[std::size_t(it->second)];
        // A tie keeps the earlier find, the one whose last piece starts further left. With "a" and
        // "b" at -2 and "ab" at -3, "ab" is reached first at -3 and "a"+"b" at -4 does not replace
        // it.
        if (best[at + len].id < 0 || s > best[at + len].score) best[at + len] = {s, at, it->second};
      }
      // Without a one-character piece here, an unknown step is offered instead. So every place can
      // be reached from the one before, and best[at] always holds a real score when the loop gets
      // to it.
      if (!single) {
        const double s = best[at].score + unk_score;
        if (best[at + 1].id < 0 || s > best[at + 1].score) best[at + 1] = {s, at, unk};
      }
    }
    // The links lead from the end back to the start, so the ids are gathered in reverse and
    // appended the right way round. An unknown id is skipped when the last id written is unknown
    // too.
    std::vector<std::int64_t> ids;
    for (std::size_t at = n; at > 0; at = best[at].from) ids.push_back(best[at].id);
    for (auto it = ids.rbegin(); it != ids.rend(); ++it)
      if (*it != unk || out.empty() || out.back() != unk) out.push_back(*it);
  }
};

std::unique_ptr<Model> MakeModel(const Json& j) {
  const std::string kind = KindOf(j);
  if (kind == "WordPiece") {
    auto m = std::make_unique<WordPiece>();
    for (const auto& [token, id] : j.at("vocab").items())
      m->vocab.emplace(token, id.get<std::int64_t>());
    const std::string unk = j.value("unk_token", "[UNK]");
    auto id = m->Id(unk);
    if (!id) throw Refusal{"a WordPiece vocabulary without its unknown token " + unk};
    m->unk = *id;
    m->prefix = j.value("continuing_subword_prefix", "##");
    m->max_chars = j.value("max_input_chars_per_word", 100);
    return m;
  }
  if (kind == "Unigram") {
    // Unigram::Encode has no byte pieces to fall back on; it can only give the unknown id, so such
    // a file would come out wrong.
    if (j.value("byte_fallback", false)) throw Refusal{"a Unigram model with byte fallback"};
    auto m = std::make_unique<Unigram>();
    const auto& vocab = j.at("vocab");
    m->scores.reserve(vocab.size());
    double lowest = 0;
    for (std::size_t i = 0; i < vocab.size(); ++i) {
      std::string piece = vocab[i].at(0).get<std::string>();
      const double score = vocab[i].at(1).get<double>();
      m->longest = std::max(m->longest, Decode(piece).size());
      // If a piece is listed twice the later row wins, but a score is still pushed for every row,
      // which keeps ids and scores aligned.
      m->vocab.insert_or_assign(std::move(piece), std::int64_t(i));
      m->scores.push_back(score);
      lowest = i == 0 ? score : std::min(lowest, score);
    }
    // The look-up by [] needs the key to be there, because on a const JSON object a missing key is
    // undefined behaviour; hence contains comes first.
    if (!j.contains("unk_id") || !j["unk_id"].is_number_integer())
      throw Refusal{"a Unigram model without an unknown piece"};
    m->unk = j["unk_id"].get<std::int64_t>();
    if (m->unk < 0 || std::size_t(m->unk) >= m->scores.size())
      throw Refusal{"a Unigram model whose unknown piece is outside its vocabulary"};
    // Puts an unknown character 10 below the worst piece, so known pieces are preferred: a lowest
    // score of -14 gives -24. The unknown piece's own row takes the same score, so text that
    // spells it out gains nothing.
    m->unk_score = lowest - 10;
    m->scores[std::size_t(m->unk)] = m->unk_score;
    return m;
  }
  throw Refusal{"a model of kind " + kind};
}

// Text that is matched whole and given its id without asking the model. `normalized` picks the
// pass in Encode: false is looked for in the raw text, true in the normalised text. `lstrip` and
// `rstrip` take the blanks to its left and right.
struct AddedToken {
  Text content;
  std::int64_t id;
  bool normalized;
  bool lstrip, rstrip;
};

}  // namespace

// Shared by the copies of a Tokenizer through a pointer to const. Empty `normalize` or `pre` means
// the file asks for no such step.
struct Tokenizer::Impl {
  Normalize normalize;
  PreTokenize pre;
  std::unique_ptr<Model> model;
  std::vector<AddedToken> added;
  std::vector<std::int64_t> before, after;  // the special tokens around a text
  std::int64_t pad = 0;

  // Splits `t` at the added tokens that `which` admits, longest first at each place.
  template <typename Keep>
  std::vector<std::pair<Text, const AddedToken*>> Split(const Text& t, Keep which) const {
    std::vector<std::pair<Text, const AddedToken*>> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < t.size();) {
      const AddedToken* match = nullptr;
      for (const auto& a : added)
        if (which(a) && !a.content.empty() && t.compare(i, a.content.size(), a.content) == 0 &&
            (!match || a.content.size() > match->content.size()))
          match = &a;
      if (!match) {
        ++i;
        continue;
      }
      if (i > start) out.emplace_back(t.substr(start, i - start), nullptr);
      out.emplace_back(match->content, match);
      i += match->content.size();
      start = i;
    }
    if (start < t.size()) out.emplace_back(t.substr(start), nullptr);
    // Tokens that swallow the blanks beside them.
    for (std::size_t k = 0; k < out.size(); ++k) {
      const AddedToken* a = out[k].second;
      if (!a) continue;
      if (a->lstrip && k > 0 && !out[k - 1].second) {
        auto& s = out[k - 1].first;
        while (!s.empty() && Blank(s.back())) s.pop_back();
      }
      if (a->rstrip && k + 1 < out.size() && !out[k + 1].second) {
        auto& s = out[k + 1].first;
        std::size_t b = 0;
        while (b < s.size() && Blank(s[b])) ++b;
        s.erase(0, b);
      }
    }
    return out;
  }
};

// An empty file gives an empty text, which Parse then reports as not being a JSON object.
base::Result<Tokenizer> Tokenizer::Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Fail(base::SystemError(fmt::format("reading {}", path), errno));
  std::stringstream buf;
  buf << in.rdbuf();
  return Parse(buf.str(), path);
}

base::Result<Tokenizer> Tokenizer::Parse(std::string_view text, std::string_view name) {
  // Parsed with exceptions off, so malformed text comes back as a discarded value. The builders
  // below do throw, for missing keys or wrong types, and the catch clauses turn that into an error
  // result.
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object())
    return base::Failf("{} is not a tokenizer: it is not a JSON object", name);
  auto impl = std::make_shared<Impl>();
  try {
    if (!j.contains("model")) throw Refusal{"no model"};
    impl->normalize = MakeNormalizer(j.value("normalizer", Json()));
    impl->pre = MakePreTokenizer(j.value("pre_tokenizer", Json()));
    impl->model = MakeModel(j["model"]);
    // Needs the model and the added tokens in place, so it is called only once both are loaded.
    // Added tokens are looked at before the model's vocabulary.
    auto id_of = [&](const std::string& token) -> std::int64_t {
      for (const auto& a : impl->added)
        if (Encode8(a.content) == token) return a.id;
      if (auto id = impl->model->Id(token)) return *id;
      throw Refusal{"a special token " + token + " that is in no vocabulary"};
    };
    for (const auto& a : j.value("added_tokens", Json::array()))
      impl->added.push_back({Decode(a.at("content").get<std::string>()),
                             a.at("id").get<std::int64_t>(), a.value("normalized", false),
                             a.value("lstrip", false), a.value("rstrip", false)});
    const Json post = j.value("post_processor", Json());
    if (!post.is_null()) {
      const std::string kind = KindOf(post);
      if (kind == "TemplateProcessing") {
        const Json specials = post.value("special_tokens", Json::object());
        bool seen_text = false;
        // Only the template for a single text is used. Tokens listed before the text's place go in
        // front, later ones behind: "[CLS] A [SEP]" puts [CLS] in `before` and [SEP] in `after`.
        // One token may stand for several ids.
        for (const auto& item : post.at("single")) {
          if (item.contains("Sequence")) {
            seen_text = true;
            continue;
          }
          const std::string token = item.at("SpecialToken").at("id").get<std::string>();
          std::vector<std::int64_t> ids;
          if (specials.contains(token) && specials[token].contains("ids"))
            ids = specials[token]["ids"].get<std::vector<std::int64_t>>();
          else
            ids.push_back(id_of(token));
          auto& into = seen_text ? impl->after : impl->before;
          into.insert(into.end(), ids.begin(), ids.end());
        }
      } else if (kind == "BertProcessing" || kind == "RobertaProcessing") {
        // "cls" and "sep" are pairs of token and id, as in ["[CLS]", 101], so the id is element 1.
        impl->before.push_back(post.at("cls").at(1).get<std::int64_t>());
        impl->after.push_back(post.at("sep").at(1).get<std::int64_t>());
      } else {
        throw Refusal{"a post-processor of kind " + kind};
      }
    }
    const Json padding = j.value("padding", Json());
    if (padding.is_object()) impl->pad = padding.value("pad_id", std::int64_t(0));
  } catch (const Refusal& r) {
    return base::Failf("{} is a tokenizer this program does not read: it has {}", name, r.what);
  } catch (const Json::exception& e) {
    return base::Failf("{} is not a tokenizer this program reads: {}", name,
                       base::JsonComplaint(e.what()));
  }
  return Tokenizer(std::move(impl));
}

std::int64_t Tokenizer::Pad() const {
  return impl_->pad;
}

std::vector<std::int64_t> Tokenizer::Encode(std::string_view text) const {
  const Impl& t = *impl_;
  std::vector<std::int64_t> ids(t.before);
  const Text all = Decode(text);
  // Stays true until a token from the raw text or a section with text has been handled. It reaches
  // the pre-tokeniser, where the Metaspace scheme "first" marks only the opening section.
  bool first = true;
  for (auto& [section, token] : t.Split(all, [](const AddedToken& a) { return !a.normalized; })) {
    if (token) {
      ids.push_back(token->id);
      first = false;
      continue;
    }
    if (section.empty()) continue;
    Text normal = t.normalize ? t.normalize(section) : section;
    // The second cut has to follow normalisation, since these tokens are defined on normalised
    // text; a lower-cased text, for instance, is searched in lower case.
    for (auto& [part, special] :
         t.Split(normal, [](const AddedToken& a) { return a.normalized; })) {
      if (special) {
        ids.push_back(special->id);
        continue;
      }
      if (part.empty()) continue;
      std::vector<Text> words = t.pre ? t.pre(part, first) : std::vector<Text>{part};
      // The pieces are joined again so that a Unigram model scores the whole part at once. The
      // pre-tokeniser's work still counts, as the marks it put in are part of the joined text.
      if (t.model->Whole() && words.size() > 1) {
        Text joined;
        for (const auto& w : words) joined += w;
        t.model->Encode(joined, ids);
      } else {
        for (const auto& w : words) t.model->Encode(w, ids);
      }
    }
    first = false;
  }
  ids.insert(ids.end(), t.after.begin(), t.after.end());
  return ids;
}

}  // namespace tarvo::adapter::embed::onnx
