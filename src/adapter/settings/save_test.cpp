/*
 * Checks Save on real files: the layout it writes, the edits it refuses, and what it leaves alone.
 * Tables of small files pin the exact text before and after. The random test at the end builds
 * documents in several layouts with Generator, which records where each member lies, so that the
 * test can name the bytes a save may touch. Apply then makes the same change on the parsed
 * document, and the two results are compared.
 */
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <limits>
#include <map>
#include <random>

#include "adapter/settings/settings.hpp"
#include "base/files.hpp"
#include "base/utf.hpp"

namespace tarvo::adapter::settings {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Keys = std::vector<std::string>;

// Gives each test a folder of its own, made empty before it and removed after it. The settings
// file itself is not created, so a test that needs one calls WriteText first.
class SaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every save flushes to disk; a memory-backed folder keeps many of them quick.
    std::error_code ec;
    fs::path base =
        fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    // The process number and the test's name keep tests that run at the same time in different
    // processes out of each other's folders.
    dir_ = base / ("tarvo-save-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process numbers come round again, so a folder left by a run that was cut short may be in the
    // way.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    file_ = dir_ / "tarvo.json";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A failed ASSERT here returns from this helper alone; the test goes on, marked as failed.
  void WriteText(const std::string& text) { ASSERT_TRUE(base::ReplaceFile(file_, text)); }
  std::string Text() { return base::ReadFile(file_).value(); }
  // Sorted, since a directory gives its entries in no set order. Lets a test see whether a save
  // left other files beside the settings.
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
  fs::path file_;
};

// The edit that most tests use: one string, two levels down, so that it meets both a section and a
// member.
Edit Mode(const char* mode) {
  return {{"appearance", "mode"}, mode};
}

// Neither the file nor its folder "made" exists before the first save, so both must be created.
// The second save adds to the section that the first one wrote, which shows that the program can
// extend its own output.
TEST_F(SaveTest, SavingIntoAMissingFileLaysOutSections) {
  fs::path file = dir_ / "made" / "tarvo.json";
  ASSERT_TRUE(Save(file, {{{"appearance", "theme"}, "preset:tarvo"}}));
  ASSERT_TRUE(Save(file, {Mode("dark")}));
  EXPECT_EQ(base::ReadFile(file).value(),
            "{\n"
            "  \"appearance\": {\n"
            "    \"theme\": \"preset:tarvo\",\n"
            "    \"mode\": \"dark\"\n"
            "  }\n"
            "}\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Settings may hold service keys, so the new file must be open to its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto read = At(file).value();
  EXPECT_EQ(read.Appearance.Mode, "dark");
  // Parts the file does not mention must read as the defaults, not as empty values.
  EXPECT_EQ(read.Indexing, Defaults().Indexing);
}

// Compares whole files, byte for byte, since a comparison of parsed documents would not notice
// changed blanks or line endings.
TEST_F(SaveTest, EditsFollowTheFilesOwnLayout) {
  struct Case {
    const char* name;
    std::string before;
    std::vector<Edit> edits;
    std::string after;
  };
  // The layout comes from the text itself. In "tabs" the first member is indented by one tab, so
  // that is the step, and "mode" lands two tabs in. In "members at the margin" there is no
  // indentation to copy, so the new section uses two blanks. Where a case has two edits, both must
  // show in the one result.
  const Case cases[] = {
      {"one line stays one line",
       R"({"appearance": {"theme": "preset:x"}})",
       {Mode("dark")},
       R"({"appearance": {"theme": "preset:x", "mode": "dark"}})"},
      {"a value is replaced in place",
       "{\n  \"v\": 1,\n  \"appearance\": {\"mode\": \"light\",  \"zoom\": 1.25}\n}\n",
       {Mode("dark")},
       "{\n  \"v\": 1,\n  \"appearance\": {\"mode\": \"dark\",  \"zoom\": 1.25}\n}\n"},
      {"compact separators",
       R"({"a":1,"appearance":{"theme":"x"}})",
       {Mode("dark"), {{"b", "c"}, Json::array({1, "two"})}},
       R"({"a":1,"appearance":{"theme":"x","mode":"dark"},"b":{"c":[1,"two"]}})"},
      {"tabs",
       "{\n\t\"v\": 1\n}\n",
       {Mode("dark")},
       "{\n\t\"v\": 1,\n\t\"appearance\": {\n\t\t\"mode\": \"dark\"\n\t}\n}\n"},
      {"four blanks and CRLF",
       "{\r\n    \"appearance\": {\r\n        \"theme\": \"x\"\r\n    }\r\n}\r\n",
       {Mode("dark"), {{"agent", "claude", "max_steps"}, 9}},
       "{\r\n    \"appearance\": {\r\n        \"theme\": \"x\",\r\n        \"mode\": \"dark\"\r\n"
       "    },\r\n    \"agent\": {\r\n        \"claude\": {\r\n            \"max_steps\": 9\r\n"
       "        }\r\n    }\r\n}\r\n"},
      {"members at the margin",
       "{\n\"v\": 1\n}",
       {Mode("dark")},
       "{\n\"v\": 1,\n\"appearance\": {\n  \"mode\": \"dark\"\n}\n}"},
      {"empty section on its own line",
       "{\n  \"appearance\": {}\n}\n",
       {Mode("dark")},
       "{\n  \"appearance\": {\n    \"mode\": \"dark\"\n  }\n}\n"},
      {"empty section inside one line",
       R"({"v": 1, "appearance": {  }})",
       {Mode("dark")},
       R"({"v": 1, "appearance": {"mode": "dark"}})"},
      {"blank file object",
       "{ \n }\n",
       {Mode("dark")},
       "{\n  \"appearance\": {\n    \"mode\": \"dark\"\n  }\n}\n"},
      {"keys in another case",
       R"({"Appearance": {"Mode": "light"}})",
       {Mode("dark")},
       R"({"Appearance": {"Mode": "dark"}})"},
      {"the member a reader takes",
       R"({"appearance": {"mode": "a", "mode": "b"}})",
       {Mode("dark")},
       R"({"appearance": {"mode": "a", "mode": "dark"}})"},
      {"escaped key and byte-order mark",
       "\xEF\xBB\xBF{\"appe\\u0061rance\": {\"mode\": \"light\"}}\n",
       {Mode("dark")},
       "\xEF\xBB\xBF{\"appe\\u0061rance\": {\"mode\": \"dark\"}}\n"},
      {"unknown members and a hand-written key are kept",
       "{\n  \"mine\": [1, 2],\n  \"indexing\": {\"embedding\": {\"indexing\": "
       "{\"service\": {\"key\": \"sk-by-hand\"}}}},\n  \"appearance\": {\"theme\": \"a\"}\n}\n",
       {{{"appearance", "theme"}, "preset:nord"}},
       "{\n  \"mine\": [1, 2],\n  \"indexing\": {\"embedding\": {\"indexing\": "
       "{\"service\": {\"key\": \"sk-by-hand\"}}}},\n  \"appearance\": {\"theme\": "
       "\"preset:nord\"}\n}\n"},
      {"values of every kind, compact",
       "{}",
       {{{"x"}, Json::parse(R"({"a": [true, null, -1.5, "q\"\n\u00fc"], "b": {}})")}},
       "{\n  \"x\": {\"a\":[true,null,-1.5,\"q\\\"\\nü\"],\"b\":{}}\n}"},
  };
  for (const auto& tc : cases) {
    WriteText(tc.before);
    auto st = Save(file_, tc.edits);
    // The error is printed with the case's name, since one loop runs the whole table and the line
    // number alone would not tell which case failed.
    ASSERT_TRUE(st) << tc.name << ": " << st.error().Message();
    EXPECT_EQ(Text(), tc.after) << tc.name;
  }
}

// A save of unrelated settings must carry a hand-written key through unchanged, although Save
// refuses to write such a key itself (see the cases below).
TEST_F(SaveTest, AKeyWrittenByHandIsUsedAcrossATheme) {
  WriteText(R"({"indexing": {"proofreading": {"service": {"key": "sk-by-hand"}}}})");
  ASSERT_TRUE(Save(file_, {{{"appearance", "theme"}, "preset:nord"}, Mode("dark")}));
  auto read = At(file_).value();
  EXPECT_EQ(read.Indexing.Proofreading.Service.FileKey, "sk-by-hand");
  EXPECT_EQ(read.Appearance.Theme, "preset:nord");
  EXPECT_EQ(read.Appearance.Mode, "dark");
}

// Each refusal is checked three ways: the full message with the file's path in front, the kind of
// error where there is one to compare, and the file's text, which must be the same as before.
TEST_F(SaveTest, RefusalsLeaveTheFileAsItWas) {
  struct Case {
    const char* name;
    std::string before;
    std::vector<Edit> edits;
    // Keys passed on the way down stand in front of the reason, outermost first, as in "indexing:
    // embedding: ...".
    std::string message;  // after the path and ": "
    // Null where the error has no named value to compare with; then the message alone is checked.
    const base::Error* is;
  };
  // In "a later edit fails" the first edit could be carried out on its own. The file must still
  // stay as it was, so the edits of one call are written together or not at all.
  const Case cases[] = {
      {"a number where a section should be",
       R"({"appearance": 5})",
       {Mode("dark")},
       "appearance: a setting goes inside a section",
       &ErrNotSection},
      {"deeper",
       R"({"indexing": {"embedding": "x"}})",
       {{{"indexing", "embedding", "floor"}, 0.3}},
       "indexing: embedding: a setting goes inside a section",
       &ErrNotSection},
      {"a list at the top",
       "[]",
       {Mode("dark")},
       "a setting goes inside a section",
       &ErrNotSection},
      {"no name", "{}", {{{}, 1}}, "a setting with no name", &ErrNoName},
      {"a later edit fails",
       R"({"v": 1})",
       {Mode("dark"), {{}, 1}},
       "a setting with no name",
       &ErrNoName},
      {"a service key",
       "{}",
       {{{"indexing", "embedding", "query", "service", "key"}, "sk-1"}},
       ErrKeyNotWritten.Message(),
       &ErrKeyNotWritten},
      {"a service key in another case",
       "{}",
       {{{"Indexing", "Proofreading", "Service", "KEY"}, "sk-1"}},
       ErrKeyNotWritten.Message(),
       &ErrKeyNotWritten},
      {"a service key inside a section",
       "{}",
       {{{"indexing", "embedding"},
         Json::parse(R"({"indexing": {"service": {"name": "m", "key": "sk-1"}}})")}},
       ErrKeyNotWritten.Message(),
       &ErrKeyNotWritten},
      {"not finite",
       "{}",
       {{{"v"}, std::numeric_limits<double>::infinity()}},
       "v: a number that is not finite has no JSON form",
       nullptr},
      {"not UTF-8",
       "{}",
       {{{"appearance", "theme"}, "\xFF"}},
       "appearance.theme: the value holds text that is not UTF-8",
       nullptr},
      {"a name not UTF-8", "{}", {{{"\xFF"}, 1}}, "a setting's name is not UTF-8", nullptr},
      {"below a null member",
       R"({"appearance": null, "v": 1})",
       {Mode("dark")},
       "appearance: a setting goes inside a section",
       &ErrNotSection},
  };
  for (const auto& tc : cases) {
    WriteText(tc.before);
    auto st = Save(file_, tc.edits);
    ASSERT_FALSE(st) << tc.name;
    EXPECT_EQ(st.error().Message(), file_.string() + ": " + tc.message) << tc.name;
    if (tc.is) {
      EXPECT_TRUE(base::Is(st.error(), *tc.is)) << tc.name;
    }
    // Checked after the error, since a save that reports failure but has written something would
    // pass the checks above.
    EXPECT_EQ(Text(), tc.before) << tc.name;
  }
  // The variable that names where a key is kept may be saved.
  WriteText("{}");
  // "key_env" differs from the refused "key" by its last part only, so this guards against a check
  // that matches too much.
  EXPECT_TRUE(Save(file_, {{{"indexing", "embedding", "query", "service", "key_env"}, "K"}}));
}

// The comma before the closing bracket makes the text invalid, though the member to change comes
// before it and could be found. The save must refuse the whole file and name the line.
TEST_F(SaveTest, SavingIntoTextThatIsNotJsonChangesNothing) {
  const std::string broken = "{\"appearance\": {\"mode\": \"light\",}}\n";
  WriteText(broken);
  auto st = Save(file_, {Mode("dark")});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Message().starts_with(file_.string() + ": ")) << st.error().Message();
  EXPECT_NE(st.error().Message().find("line 1"), std::string::npos) << st.error().Message();
  EXPECT_EQ(Text(), broken);
  // A folder in the file's place must give an error and must not be replaced.
  fs::create_directories(dir_ / "folder.json");
  EXPECT_FALSE(Save(dir_ / "folder.json", {Mode("dark")}));
  EXPECT_TRUE(fs::is_directory(dir_ / "folder.json"));
}

// People keep settings in a folder of their own and link to them. Replacing the link with a plain
// file would cut that tie, so the link must stay and its target must change.
TEST_F(SaveTest, ALinkedFileIsEditedWhereItLives) {
  fs::create_directories(dir_ / "dotfiles");
  ASSERT_TRUE(base::ReplaceFile(dir_ / "dotfiles" / "tarvo.json", "{\"v\": 1}\n"));
  // The target is relative, so it has to be resolved from the link's folder and not from the
  // working directory.
  fs::create_symlink("dotfiles/tarvo.json", file_);
  ASSERT_TRUE(Save(file_, {Mode("dark")}));
  EXPECT_TRUE(fs::is_symlink(file_));
  // One member gives no gap to copy, so the separator is ", ", after the ": " found in the file.
  EXPECT_EQ(base::ReadFile(dir_ / "dotfiles" / "tarvo.json").value(),
            "{\"v\": 1, \"appearance\": {\"mode\": \"dark\"}}\n");
}

// ---- Many random saves into files of many layouts. The files are written here, so the byte
// span of every member is known; each save must change bytes only inside the one region the
// edit allows, and the result must parse as the expected document.

struct Style {
  const char* name;
  // When false, `inline_from` has no effect, since WriteObject needs both to break lines.
  bool lines;           // one member per line (else everything on one line)
  std::string step;     // indentation per level
  std::string newline;  // line ending
  std::string colon;    // between key and value
  std::string comma;    // between members on one line
  // Counted from 0 for the top object: with 2, the top object and its direct sections get a line
  // per member, and what lies below them stays on one line. 99 is deeper than the documents go.
  int inline_from;      // sections this deep or deeper are written on one line
  bool bom;
};

// Byte offsets into the text that Write returned, with the same meaning as in JsonMember and
// JsonObject but worked out by the writer, so that the test does not rely on the scanner it
// checks.
struct Span {
  std::size_t key_start = 0, value_start = 0, value_end = 0;
  bool object = false;
  std::size_t open = 0, close = 0, last = 0;  // when the value is an object
};

class Generator {
 public:
  // The same seed gives the same document and choices again, so a failing round can be repeated.
  explicit Generator(unsigned seed) : rng_(seed) {}

  std::size_t Below(std::size_t n) {
    // `n` must be at least 1: the bounds include both ends, and 0 - 1 would wrap to the largest
    // value.
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }
  bool OneIn(std::size_t n) { return Below(n) == 0; }

  // A key not equal, without regard to case, to any of `taken`.
  std::string FreshKey(const Json& taken) {
    // Names with quotes, tabs, backslashes and letters beyond ASCII, so that keys need escaping
    // and decoding.
    static const char* const pool[] = {
        "a",          "b",       "mode",      "zoom",   "Theme",        "x_y", "caf\u00e9",
        "na\u00efve", "we\"ird", "tab\there", "back\\", "\u65e5\u672c", "key", "v"};
    for (int tries = 0; tries < 20; ++tries) {
      std::string k = pool[Below(std::size(pool))];
      bool clash = false;
      // Anything that is not an object, such as the nullptr some callers pass, has no names to
      // clash with.
      if (taken.is_object())
        for (auto it = taken.begin(); it != taken.end() && !clash; ++it)
          clash = base::EqualFold(it.key(), k);
      if (!clash) return k;
    }
    // Reached when 20 tries all clash. The pool has no name of this form, and the counter goes up
    // with each use, so the result is new.
    return "k" + std::to_string(counter_++);
  }

  Json Value(int depth) {
    // From depth 3 on only the first five cases can come up, all of them scalars, which ends the
    // recursion. Above that, 6 and 7 both fall to the default, so objects are twice as likely as
    // arrays.
    switch (Below(depth >= 3 ? 5 : 8)) {
      case 0:
        return nullptr;
      case 1:
        return OneIn(2);
      case 2:
        return std::uniform_int_distribution<std::int64_t>(-1'000'000'000'000,
                                                           1'000'000'000'000)(rng_);
      case 3:
        return std::uniform_real_distribution<double>(-1e6, 1e6)(rng_);
      case 4: {
        // Includes brackets and separators inside a string, which a scanner must not count, and
        // control characters, which must be written as escapes.
        static const char* const texts[] = {
            "",         "dark",    "q\"uote", "back\\slash", "line\nbreak", "\u00fc\u65e5\u672c",
            "\x01\x1f", "} ] , :", "tab\t"};
        return texts[Below(std::size(texts))];
      }
      case 5: {
        Json a = Json::array();
        for (std::size_t i = Below(4); i > 0; --i) a.push_back(Value(depth + 1));
        return a;
      }
      default:
        return Object(depth + 1, 4);
    }
  }

  Json Object(int depth, std::size_t most) {
    Json o = Json::object();
    for (std::size_t i = Below(most + 1); i > 0; --i) o[FreshKey(o)] = Value(depth);
    return o;
  }

  // The document as text in `style`, recording the span of every member by its key path (the
  // top-level object under the empty path).
  std::string Write(const Json& doc, const Style& style, std::map<Keys, Span>& spans) {
    out_.clear();
    if (style.bom) out_ += "\xEF\xBB\xBF";
    // WriteObject adds further entries while this reference is in use. That works because a
    // std::map does not move its elements when it grows.
    Span& top = spans[{}];
    top.value_start = out_.size();
    WriteObject(doc, style, {}, "", 0, spans);
    top.value_end = out_.size();
    // Written after the span is closed, so a save must leave this line ending alone.
    out_ += style.newline;
    return out_;
  }

 private:
  // A key as a JSON literal, sometimes with a letter written as a \u escape.
  std::string Literal(const std::string& key) {
    std::string out = "\"";
    for (char c : key) {
      auto u = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (u < 0x20 || (std::isalpha(u) && OneIn(6))) {
        out += OneIn(2) ? fmt::format("\\u{:04x}", u) : fmt::format("\\u{:04X}", u);
      } else {
        out += c;
      }
    }
    return out + "\"";
  }

  void WriteObject(const Json& o, const Style& st, const Keys& path, const std::string& indent,
                   int depth, std::map<Keys, Span>& spans) {
    Span& s = spans[path];
    s.object = true;
    s.open = out_.size();
    // Stays just after the bracket when there are no members, which is where a first member would
    // go.
    s.last = s.open + 1;
    out_ += "{";
    bool lines = st.lines && depth < st.inline_from;
    std::string inner = indent + st.step;
    bool first = true;
    for (auto it = o.begin(); it != o.end(); ++it) {
      if (!first) out_ += lines ? "," : st.comma;
      if (lines) out_ += st.newline + inner;
      Keys p = path;
      p.push_back(it.key());
      // The recursive call below uses the same path and so fills the bracket offsets of this same
      // entry, while the key and value offsets are set here.
      Span& m = spans[p];
      m.key_start = out_.size();
      out_ += Literal(it.key()) + st.colon;
      m.value_start = out_.size();
      if (it.value().is_object())
        WriteObject(it.value(), st, p, inner, depth + 1, spans);
      else
        out_ += it.value().dump();
      m.value_end = out_.size();
      // Moves on with each member and ends at the last one's value, before the line break that
      // leads to the closing bracket.
      s.last = out_.size();
      first = false;
    }
    // An empty section sometimes holds a blank, which a save into it may replace.
    if (o.empty() && OneIn(3)) out_ += " ";
    if (lines && !o.empty()) out_ += st.newline + indent;
    s.close = out_.size();
    out_ += "}";
  }

  std::mt19937 rng_;
  std::string out_;
  int counter_ = 0;
};

// `doc` after a reader-equivalent put of `value` at `at`, members missing on the way made into
// sections; false when a value on the way is not an object.
bool Apply(Json& doc, const Keys& at, const Json& value) {
  Json* cur = &doc;
  for (std::size_t i = 0; i < at.size(); ++i) {
    // Besides a null in the document, this handles the members that the line below creates:
    // operator[] adds a missing key as null, and the next round makes that a section.
    if (cur->is_null()) *cur = Json::object();
    if (!cur->is_object()) return false;
    // Keys are matched exactly, unlike in Save. The test's paths avoid names that differ by case
    // alone, so both take the same member.
    cur = &(*cur)[at[i]];
  }
  *cur = value;
  return true;
}

TEST_F(SaveTest, RandomSavesNeverDisturbOtherMembers) {
  const Style styles[] = {
      {"compact", false, "", "\n", ":", ",", 0, false},
      {"two blanks", true, "  ", "\n", ": ", ", ", 99, false},
      {"four blanks, deep sections on one line", true, "    ", "\n", ": ", ", ", 2, false},
      {"tabs", true, "\t", "\n", ": ", ", ", 99, false},
      {"CRLF with a byte-order mark", true, "  ", "\r\n", ": ", ", ", 99, true},
      {"one line with blanks", false, "", "\n", " : ", " , ", 0, false},
      {"at the margin", true, "", "\n", ":  ", ", ", 99, false},
  };
  // Runs on across the styles and does not start again, so each of the 7 x 300 rounds has its own
  // document.
  unsigned seed = 1;
  for (const auto& style : styles) {
    for (int round = 0; round < 300; ++round, ++seed) {
      Generator g(seed);
      Json doc = g.Object(0, 5);
      std::map<Keys, Span> spans;
      const std::string before = g.Write(doc, style, spans);
      WriteText(before);

      // Choose where to save: over a member, into a section, below a null, or below a value
      // that is no section (which must fail).
      std::vector<Keys> members, sections, nulls, plain;
      for (const auto& [path, span] : spans) {
        if (span.object) sections.push_back(path);
        if (path.empty()) continue;
        members.push_back(path);
        Json* node = &doc;
        for (const auto& k : path) node = &(*node)[k];
        // `plain` takes in lists as well as strings, numbers and booleans: whatever is neither
        // null nor an object.
        if (node->is_null())
          nulls.push_back(path);
        else if (!node->is_object())
          plain.push_back(path);
      }
      Keys at;
      std::size_t from = 0, to = 0;  // the only bytes the save may change
      bool fails = false;
      std::size_t kind = g.Below(4);
      // Falls back to a kind that the document allows. The order counts: 3 may turn into 0, and 0
      // into 1 when there are no members at all; 1 can be done in any document.
      if (kind == 2 && nulls.empty()) kind = 1;
      if (kind == 3 && plain.empty()) kind = 0;
      if (kind == 0 && members.empty()) kind = 1;
      if (kind == 0) {
        at = members[g.Below(members.size())];
        from = spans[at].value_start;
        to = spans[at].value_end;
      } else if (kind == 1) {
        // A new member in an existing section. The allowed region runs from the last value to the
        // closing bracket: empty or white space, which an empty section may lose.
        Keys section = sections[g.Below(sections.size())];
        const Span& s = spans[section];
        Json* node = &doc;
        for (const auto& k : section) node = &(*node)[k];
        at = section;
        // Clear of the section's names in any case, since a match would replace a member instead
        // of adding one.
        at.push_back(g.FreshKey(*node));
        from = s.last;
        to = s.close;
      } else {
        at = kind == 2 ? nulls[g.Below(nulls.size())] : plain[g.Below(plain.size())];
        from = spans[at].value_start;
        to = spans[at].value_end;
        at.push_back(g.FreshKey(nullptr));
        // Below a member that is null or plain text: no section to put it in.
        fails = kind == 2 || kind == 3;
      }
      // Up to two further names below the chosen one, so that missing sections have to be made on
      // the way.
      if (kind != 0)
        for (std::size_t extra = g.Below(3); extra > 0; --extra) at.push_back(g.FreshKey(nullptr));
      Json value = g.Value(1);

      // Holds the style, round, path, value and whole file, enough to try a failing case by hand.
      std::string label = fmt::format("{} #{}: {} = {}\n{}", style.name, round, fmt::join(at, "/"),
                                      value.dump(), before);
      // Save is run on the file and not on a string, so reading and replacing the file are covered
      // too.
      auto st = Save(file_, {{at, value}});
      const std::string after = Text();
      if (fails) {
        ASSERT_FALSE(st) << label;
        EXPECT_TRUE(base::Is(st.error(), ErrNotSection)) << label;
        // The failing kinds end here; their `from` and `to` are not used.
        EXPECT_EQ(after, before) << label;
        continue;
      }
      ASSERT_TRUE(st) << label << st.error().Message();
      // Outside [from, to) every byte is as it was.
      ASSERT_GE(after.size() + (to - from), before.size()) << label;
      EXPECT_EQ(after.substr(0, from), before.substr(0, from)) << label << after;
      // The tail is measured from the end, since the new value may be longer or shorter than the
      // old bytes. The size check above keeps the subtraction from going below zero and the
      // unchanged head and tail from overlapping.
      EXPECT_EQ(after.substr(after.size() - (before.size() - to)), before.substr(to))
          << label << after;
      // The whole parses as the document with the value put in, members in order.
      Json want = doc;
      ASSERT_TRUE(Apply(want, at, value)) << label;
      Json got = Json::parse(after);
      EXPECT_EQ(got, want) << label << after;

      // Two more saves over the program's own output still give what a reader expects.
      for (int more = 0; more < 2; ++more) {
        // Either replaces the value just saved or starts a new section at the top, whose name is
        // checked against the document as it now stands.
        Keys next = g.OneIn(2) ? at : Keys{g.FreshKey(want), g.FreshKey(nullptr)};
        Json v = g.Value(1);
        ASSERT_TRUE(Save(file_, {{next, v}})) << label;
        // The expected document is carried along, so the second round builds on the first.
        ASSERT_TRUE(Apply(want, next, v));
        EXPECT_EQ(Json::parse(Text()), want) << label << Text();
      }
    }
  }
  // After all those saves the folder holds just the settings file, so no helper file was left
  // behind.
  EXPECT_EQ(Names(), std::vector<std::string>{"tarvo.json"});
}

}  // namespace
}  // namespace tarvo::adapter::settings
