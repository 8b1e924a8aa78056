/*
 * Exercises the catalogue, the service and the folder watch against real temporary folders.
 * Catalogue tests write files and check which are listed, readable or refused. Service tests go
 * through the Dressing fixture, which stands in for the settings and records what was stored and
 * said. The watch test changes files and waits for the reports, so it depends on real time.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "adapter/theme/catalogue.hpp"
#include "adapter/theme/service.hpp"

namespace tarvo::adapter::theme {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fresh folder of its own, removed at the end.
class Folder {
 public:
  // mkdtemp writes the chosen name over the X's in place, so it is given a mutable string's own
  // buffer.
  Folder() {
    std::string t = (fs::temp_directory_path() / "tarvo-theme-XXXXXX").string();
    root_ = ::mkdtemp(t.data());
  }
  ~Folder() { fs::remove_all(root_); }
  fs::path operator/(const std::string& name) const { return root_ / name; }
  const fs::path& path() const { return root_; }
  // The temporary stream closes at the end of the statement, so the text is written out before the
  // next step. A name may include a subfolder, but that must already exist.
  void put(const std::string& name, const std::string& text) const {
    std::ofstream(root_ / name, std::ios::binary) << text;
  }

 private:
  fs::path root_;
};

std::vector<std::string> names(const std::vector<Theme>& themes, const std::string& shelf) {
  std::vector<std::string> out;
  for (const auto& t : themes)
    if (t.Shelf == shelf) out.push_back(t.Name);
  return out;
}

TEST(Catalogue, ListsPresetsThenTheFolderFilesThatNameATheme) {
  Folder home;
  fs::create_directory(home / "themes");
  Folder outside;
  outside.put("secret.css", ":root { --tarvo-surface: #000000; }");
  const Folder& f = home;
  f.put("themes/paper.css", ":root { --tarvo-surface: #fffef8; }");
  f.put("themes/Paper.CSS", "not a theme: the ending is matched in lower case");
  f.put("themes/notes.txt", "not a theme");
  // 300 * 1024 is 307200 bytes, above the 262144 a theme may have.
  f.put("themes/huge.css", std::string(300 * 1024, 'a'));
  // The explicit length of 16 keeps the zero bytes; from the bare literal the string would stop
  // after 8.
  f.put("themes/picture.css", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  f.put("themes/noted.css", "/* color-scheme: dark */ :root { --tarvo-surface: #fff; }");
  // The line break before the colon must not hide the scheme: this theme is expected to be pinned.
  f.put("themes/night.css", ":root { color-scheme\n  : dark; }");
  fs::create_directory(home / "themes/folder.css");
  fs::create_symlink(outside / "secret.css", home / "themes/link.css");
  // Opening a pipe for reading normally blocks until a writer comes, so a catalogue that opened it
  // like a plain file would hang this test.
  ASSERT_EQ(::mkfifo((home / "themes/pipe.css").c_str(), 0644), 0);

  const auto catalogue = Catalogue::At((home / "themes").string());
  const auto themes = catalogue.Themes();
  EXPECT_EQ(names(themes, "preset").size(), 13u);
  EXPECT_EQ(themes.front().Name, "preset:amber");
  // The names are expected in alphabetical order, not in the order the files were written.
  EXPECT_EQ(names(themes, "mine"),
            (std::vector<std::string>{"mine:night", "mine:noted", "mine:paper"}));
  for (const auto& t : themes) {
    if (t.Name == "mine:noted") {
      EXPECT_FALSE(t.Pinned) << "a scheme inside a comment pins nothing";
    }
    if (t.Name == "mine:night") {
      EXPECT_TRUE(t.Pinned);
    }
    if (t.Name == "mine:paper") {
      EXPECT_EQ(t.Title, "paper");
    }
  }
  // What the list leaves out cannot be read either, and nothing outside the folder is reached.
  for (const char* name :
       {"mine:huge", "mine:picture", "mine:link", "mine:pipe", "mine:folder", "mine:Paper"})
    EXPECT_FALSE(catalogue.Text(name)) << name;
  EXPECT_EQ(catalogue.Text("mine:huge").error().Message(),
            "mine:huge: " + (home / "themes/huge.css").string() +
                ": a theme is read up to 262144 bytes");
  EXPECT_EQ(*catalogue.Text("mine:paper"), ":root { --tarvo-surface: #fffef8; }");
}

TEST(Catalogue, RefusesNamesThatAreNotOneThemeFile) {
  Folder f;
  const auto catalogue = Catalogue::At(f.path().string());
  struct Case {
    std::string name;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"other:x", "other:x: a theme is named by its shelf and one file in the themes folder"},
      {"mine:../secret", "mine:../secret: a theme is named by its shelf and one file in the themes "
                         "folder"},
      {"mine:..", "mine:..: a theme is named by its shelf and one file in the themes folder"},
      {"preset:", "preset:: a theme is named by its shelf and one file in the themes folder"},
      {"tarvo", "tarvo: a theme is named by its shelf and one file in the themes folder"},
      {std::string("mine:a\0b", 8), ""},
      {"preset:nope", "preset:nope: this build ships no such theme"},
  };
  for (const auto& c : cases) {
    auto text = catalogue.Text(c.name);
    ASSERT_FALSE(text) << c.name;
    // The name with a zero byte in it has no expected message, so for that case only the refusal
    // is checked.
    if (!c.message.empty()) {
      EXPECT_EQ(text.error().Message(), c.message);
    }
  }
  // A default catalogue has no themes folder, so even a well-formed "mine:" name fails with
  // ErrNoFolder, while presets still apply below.
  EXPECT_TRUE(base::Is(Catalogue().Text("mine:paper").error(), ErrNoFolder));
  EXPECT_EQ(Catalogue().Applied(""), (std::pair<std::string, std::string>{"preset:tarvo", ""}));
  // Applied answers with the theme to wear and then the name that was missing, which is empty when
  // the choice was found or none was made.
  EXPECT_EQ(Catalogue().Applied("mine:gone"),
            (std::pair<std::string, std::string>{"preset:tarvo", "mine:gone"}));
  EXPECT_EQ(Catalogue().Applied("preset:nord"),
            (std::pair<std::string, std::string>{"preset:nord", ""}));
}

// A service over a folder with settings kept in memory, and what it told the person.
struct Dressing {
  Folder f;
  // When unset, the service gets no Dressed hook at all. It must be set before service() is
  // called, since the hook is installed there; the value itself is read at each call.
  std::optional<base::Result<Dress>> stored;
  std::vector<Dress> worn;
  std::vector<std::string> said;
  // The hooks hold `this`, so the fixture must outlive the services it hands out.
  Service service() {
    Service s{.Catalogue = Catalogue::At(f.path().string())};
    if (stored) s.Dressed = [this] { return *stored; };
    s.Wear = [this](const Dress& d) -> base::Status {
      worn.push_back(d);
      return base::Ok();
    };
    s.Say = [this](const std::string& text) { said.push_back(text); };
    return s;
  }
};

TEST(Service, WearsTheDefaultWhenNothingOrSomethingMissingIsChosen) {
  Dressing d;
  auto w = d.service().Themes();
  EXPECT_EQ(w.Applied, "preset:tarvo");
  EXPECT_EQ(w.Mode, Mode::System);
  EXPECT_TRUE(d.said.empty());

  d.stored = Dress{"mine:gone", Mode::Dark};
  w = d.service().Themes();
  EXPECT_EQ(w.Applied, "preset:tarvo");
  // Only the theme falls back; the stored mode is kept.
  EXPECT_EQ(w.Mode, Mode::Dark);
  EXPECT_EQ(d.said, std::vector<std::string>{
                        "there is no theme called mine:gone, so the window wears preset:tarvo"});

  // Messages pile up across calls, so the earlier one is dropped before the next comparison.
  d.said.clear();
  d.stored = base::Result<Dress>(base::Fail("tarvo.json: not JSON"));
  w = d.service().Themes();
  EXPECT_EQ(w.Applied, "preset:tarvo");
  EXPECT_EQ(d.said, std::vector<std::string>{"the settings could not be read, so the window "
                                             "wears preset:tarvo: tarvo.json: not JSON"});
}

TEST(Service, ChoosesOnlyAThemeThatCanBeWornWithAMode) {
  Dressing d;
  d.f.put("paper.css", ":root {}");
  const Service s = d.service();
  struct Case {
    std::string name;
    Mode mode;
    std::string failed;
  };
  const std::vector<Case> cases = {
      {"mine:paper", Mode::Unspecified, "mine:paper: which half of a pair to read was not said"},
      {"preset:nope", Mode::Dark, "preset:nope: this build ships no such theme"},
      {"other:x", Mode::Dark,
       "other:x: a theme is named by its shelf and one file in the themes folder"},
      {"mine:../paper", Mode::Light,
       "mine:../paper: a theme is named by its shelf and one file in the themes folder"},
      {"mine:paper", Mode::Light, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(s.Choose(c.name, c.mode), c.failed) << c.name;
  // Of the five cases only the last passes the checks, so exactly one dress reaches the Wear hook.
  EXPECT_EQ(d.worn, (std::vector<Dress>{{"mine:paper", Mode::Light}}));
  // The preset exists and a mode is given, so the missing Wear hook is what refuses the choice.
  EXPECT_EQ(Service{}.Choose("preset:nord", Mode::Dark), "this build writes no settings");
  EXPECT_EQ(s.Theme("mine:nothing"), "");
}

TEST(Service, TheStartPageCarriesTheSchemeAndATrappedStyleSheet) {
  Dressing d;
  // Covers a closing tag in capitals and one with a space before its ">". Both must come out
  // escaped, while the script text stays as it is inside the style element.
  d.f.put("evil.css", ":root{}</STYLE><script>alert(1)</script></style ><style>");
  d.stored = Dress{"mine:evil", Mode::Light};
  EXPECT_EQ(d.service().Dressing(),
            "<style>:root { color-scheme: light; }</style>\n"
            "<style>:root{}<\\/STYLE><script>alert(1)</script><\\/style ><style></style>\n");
  d.stored = Dress{"preset:tarvo", Mode::Dark};
  // Index 11 is "tarvo" in the alphabetical list of 13 presets, between "solarized" and
  // "tokyo-night".
  EXPECT_EQ(d.service().Dressing(), "<style>:root { color-scheme: dark; }</style>\n<style>" +
                                        std::string(kPresets[11].css) + "</style>\n");
  // An empty theme and an unspecified mode leave the defaults standing, and the system mode is
  // written as "light dark".
  d.stored = Dress{"", Mode::Unspecified};
  EXPECT_TRUE(d.service().Dressing().starts_with("<style>:root { color-scheme: light dark; }"));
}

TEST(Watching, FoldsQuickSavesIntoOneReportAndIgnoresOtherFiles) {
  Folder f;
  const auto catalogue = Catalogue::At(f.path().string());
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // The hold of 200 ms is meant to span all the writes below, so the two saves of paper.css arrive
  // as one name.
  auto changes = catalogue.Watching(ctx, 200ms);
  ASSERT_TRUE(changes) << changes.error().Message();
  f.put("notes.txt", "x");
  f.put("paper.css", ":root {}");
  f.put("paper.css", ":root { --tarvo-surface: #fff; }");
  f.put("Paper.CSS", "x");
  // The limit turns a report that never comes into a failure instead of an endless wait. Both
  // reports share these five seconds.
  auto [wait, stop] = base::WithTimeout(ctx, 5s);
  auto first = (*changes)->Next(wait);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, std::vector<std::string>{"mine:paper"});

  // A rename touches two theme names, the one that went and the one that came, and both are
  // expected in one report.
  fs::rename(f / "paper.css", f / "ink.css");
  auto second = (*changes)->Next(wait);
  ASSERT_TRUE(second);
  std::sort(second->begin(), second->end());
  EXPECT_EQ(*second, (std::vector<std::string>{"mine:ink", "mine:paper"}));

  cancel();
  // The context passed here never ends, so it is the cancelled watch itself that must make Next
  // return nothing.
  EXPECT_FALSE((*changes)->Next(base::Context::Background()));
  EXPECT_TRUE(base::Is(Catalogue().Watching(ctx, 0ms).error(), ErrNoFolder));
}

}  // namespace
}  // namespace tarvo::adapter::theme
