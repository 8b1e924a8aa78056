// The shipped presets and the interface's own defaults: every token given, in the form the mode
// setting reads, and every text readable on the background it is drawn on (WCAG AA, 4.5:1).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "adapter/theme/catalogue.hpp"

namespace tarvo::adapter::theme {
namespace {

// The test compares a preset's token count with the length of this list, so a name must stand here
// once. With the 38 names given, a preset setting 39 fails even when none is missing.
const std::vector<std::string> kTokens = {
    "surface",        "node-bg",         "node-fg",         "node-border",     "focus-bg",
    "focus-fg",       "focus-border",    "seat-parent",     "seat-child",      "seat-jump",
    "seat-sibling",   "edge",            "edge-label",      "ring",            "selection",
    "selection-away", "selection-match", "alarm",           "caution-bg",      "caution-fg",
    "highlight",      "syntax-mark",     "code-bg",         "table-head-bg",   "syntax-keyword",
    "syntax-name",    "syntax-type",     "syntax-string",   "syntax-number",   "syntax-comment",
    "syntax-punctuation", "panel-bg",    "panel-border",    "field-bg",        "field-border",
    "bubble-bg",      "bubble-fg",       "answer-fg"};

// Text tokens and the backgrounds each is drawn on.
const std::vector<std::pair<std::string, std::vector<std::string>>> kReadOn = {
    {"node-fg", {"node-bg"}},
    {"focus-fg", {"focus-bg"}},
    {"caution-fg", {"caution-bg"}},
    {"bubble-fg", {"bubble-bg"}},
    {"answer-fg", {"surface", "panel-bg"}},
    {"alarm", {"surface", "panel-bg"}},
    {"edge-label", {"surface"}},
    {"seat-parent", {"surface", "node-bg"}},
    {"seat-child", {"surface", "node-bg"}},
    {"seat-jump", {"surface", "node-bg"}},
    {"seat-sibling", {"surface", "node-bg"}},
    {"syntax-keyword", {"code-bg", "surface"}},
    {"syntax-name", {"code-bg", "surface"}},
    {"syntax-type", {"code-bg", "surface"}},
    {"syntax-string", {"code-bg", "surface"}},
    {"syntax-number", {"code-bg", "surface"}},
    {"syntax-comment", {"code-bg", "surface"}},
    {"syntax-punctuation", {"code-bg", "surface"}},
    {"syntax-mark", {"code-bg", "surface"}},
};

// Channels run from 0 to 1 and are still gamma-encoded as in the style sheet; luminance() undoes
// the encoding.
struct Colour {
  double r, g, b;
};

std::optional<Colour> hex(const std::string& s) {
  static const std::regex kHex("#([0-9a-fA-F]{6})");
  std::smatch m;
  if (!std::regex_match(s, m, kHex)) return std::nullopt;
  const unsigned v = std::stoul(m[1].str(), nullptr, 16);
  return Colour{((v >> 16) & 255) / 255.0, ((v >> 8) & 255) / 255.0, (v & 255) / 255.0};
}

// Each channel is made linear before weighting, with the straight segment used near black. The
// weights add up to 1, so black gives 0 and white gives 1.
double luminance(Colour c) {
  auto ch = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * ch(c.r) + 0.7152 * ch(c.g) + 0.0722 * ch(c.b);
}

// The lighter colour goes on top, so the order of the arguments does not matter and the result is
// never below 1. Black on white gives 1.05 / 0.05, which is 21; two equal colours give 1.
double contrast(Colour a, Colour b) {
  double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The tokens a style sheet sets: name → (light half, dark half); a single colour is both.
struct Parsed {
  std::map<std::string, std::pair<std::string, std::string>> tokens;
  // Declarations whose value is neither one six-digit colour nor a pair of them, kept as "name:
  // value" for the failure message. They are left out of `tokens`.
  std::vector<std::string> malformed;
};

// Only declarations count: a use such as var(--tarvo-edge) has no colon after the name and is
// passed over. A value runs up to its semicolon, so a declaration without one is not seen by
// itself. When a name is set twice with good values, the later one stands.
Parsed parse(const std::string& css) {
  static const std::regex kDecl("--tarvo-([a-z-]+)\\s*:\\s*([^;]+);");
  static const std::regex kPair("light-dark\\(\\s*(#[0-9a-fA-F]{6})\\s*,\\s*(#[0-9a-fA-F]{6})\\s*\\)");
  Parsed p;
  for (std::sregex_iterator it(css.begin(), css.end(), kDecl), end; it != end; ++it) {
    const std::string name = (*it)[1], value = (*it)[2];
    std::smatch m;
    if (std::regex_match(value, m, kPair))
      p.tokens[name] = {m[1], m[2]};
    else if (hex(value))
      p.tokens[name] = {value, value};
    else
      p.malformed.push_back(name + ": " + value);
  }
  return p;
}

// A file that cannot be opened reads as empty text, which then shows up as a mismatch or as
// missing tokens in the tests.
std::string read(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every pair of kReadOn at 4.5:1 or better in both halves.
void expectReadable(const std::string& what, const Parsed& p) {
  for (const auto& [text, grounds] : kReadOn) {
    for (const auto& ground : grounds) {
      const auto& t = p.tokens.at(text);
      const auto& g = p.tokens.at(ground);
      for (auto [tc, gc, half] : {std::tuple{t.first, g.first, "light"},
                                  std::tuple{t.second, g.second, "dark"}}) {
        // Both colours can be dereferenced unchecked because parse() stores only six-digit
        // colours. A token absent from the map would already have thrown in at() above, so callers
        // compare token counts first.
        const double c = contrast(*hex(tc), *hex(gc));
        EXPECT_GE(c, 4.5) << what << " (" << half << "): " << text << " " << tc << " on "
                          << ground << " " << gc << " is " << c << ":1";
      }
    }
  }
}

TEST(Presets, EveryPresetSetsEveryTokenReadably) {
  // Pinned presets must be recognised by Pins() as holding to one scheme; those in `paired`, and
  // "tarvo", must not be.
  const std::vector<std::string> pinned = {"amber", "cobalt2", "dracula", "monokai", "nord",
                                           "one-dark"};
  const std::vector<std::string> paired = {"ayu",       "catppuccin", "github",
                                           "gruvbox",   "solarized",  "tokyo-night"};
  std::vector<std::string> titles;
  for (std::size_t i = 0; i < kPresetCount; ++i) titles.emplace_back(kPresets[i].title);
  std::vector<std::string> expected = pinned;
  expected.insert(expected.end(), paired.begin(), paired.end());
  expected.push_back("tarvo");
  std::sort(expected.begin(), expected.end());
  // The sorted expectation also fixes the order of kPresets: its titles must be alphabetical. A
  // mismatch ends the test here, before any style sheet is looked at.
  ASSERT_EQ(titles, expected);

  for (std::size_t i = 0; i < kPresetCount; ++i) {
    const std::string title(kPresets[i].title);
    const std::string css(kPresets[i].css);
    // What is shipped is the file in the source tree.
    EXPECT_EQ(css, read(std::filesystem::path(TARVO_PRESETS) / (title + ".css"))) << title;
    const Parsed p = parse(css);
    EXPECT_TRUE(p.malformed.empty()) << title << ": " << ::testing::PrintToString(p.malformed);
    const bool isPinned = std::find(pinned.begin(), pinned.end(), title) != pinned.end();
    EXPECT_EQ(Pins(css), isPinned) << title;
    if (title == "tarvo") {
      EXPECT_TRUE(p.tokens.empty()) << "the interface's own palette sets no token";
      continue;
    }
    for (const auto& t : kTokens) EXPECT_TRUE(p.tokens.contains(t)) << title << " lacks " << t;
    // Together with the loop above this rules out extra tokens, which the containment checks alone
    // would let through.
    EXPECT_EQ(p.tokens.size(), kTokens.size()) << title;
    if (p.tokens.size() == kTokens.size()) expectReadable(title, p);
  }
}

TEST(Presets, TheInterfaceDeclaresEveryTokenWithReadableDefaults) {
  const std::string css = read(TARVO_APP_CSS);
  const Parsed p = parse(css);
  EXPECT_TRUE(p.malformed.empty()) << ::testing::PrintToString(p.malformed);
  for (const auto& t : kTokens) EXPECT_TRUE(p.tokens.contains(t)) << "app.css lacks " << t;
  // Unlike a preset, the interface may declare more tokens than the list holds, hence "at least".
  // Any extra one must still be a colour or a pair, or it lands in `malformed`.
  if (p.tokens.size() >= kTokens.size()) expectReadable("app.css", p);
}

}  // namespace
}  // namespace tarvo::adapter::theme
