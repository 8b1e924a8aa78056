// The theme service as the wiring gives it: the choice read from and saved into the settings
// file beside the vault list, with every other byte of that file kept.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "container/config.hpp"

namespace tarvo::container {
namespace {

namespace fs = std::filesystem;
namespace theme = adapter::theme;

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Themes, TheChoiceLivesInTheSettingsFileBesideTheVaultList) {
  const fs::path dir = fs::temp_directory_path() / ("tarvo-themes-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string before =
      "{\n  \"v\": 1,\n  \"appearance\": {\"zoom\": 1.25, \"theme\": \"preset:nord\"}\n}\n";
  std::ofstream(dir / "tarvo.json") << before;
  Config cfg;
  cfg.RegistryPath = (dir / "vaults.json").string();
  std::vector<std::string> said;
  base::Status made;
  const theme::Service themes = cfg.Themes([&](const std::string& s) { said.push_back(s); }, &made);
  ASSERT_TRUE(made);
  EXPECT_TRUE(fs::is_directory(dir / "themes"));
  EXPECT_EQ(themes.Catalogue.Dir(), (dir / "themes").string());

  auto worn = themes.Themes();
  EXPECT_EQ(worn.Applied, "preset:nord");
  EXPECT_EQ(worn.Mode, theme::Mode::System);

  std::ofstream(dir / "themes" / "paper.css") << ":root {}";
  EXPECT_EQ(themes.Choose("mine:paper", theme::Mode::Dark), "");
  EXPECT_EQ(read(dir / "tarvo.json"),
            "{\n  \"v\": 1,\n  \"appearance\": {\"zoom\": 1.25, \"theme\": "
            "\"mine:paper\", \"mode\": \"dark\"}\n}\n");
  worn = themes.Themes();
  EXPECT_EQ(worn.Applied, "mine:paper");
  EXPECT_EQ(worn.Mode, theme::Mode::Dark);
  EXPECT_TRUE(said.empty());

  // A settings file that cannot be read: the default is worn and the person told why.
  std::ofstream(dir / "tarvo.json") << "{ not json";
  worn = themes.Themes();
  EXPECT_EQ(worn.Applied, "preset:tarvo");
  ASSERT_EQ(said.size(), 1u);
  EXPECT_TRUE(said[0].starts_with("the settings could not be read, so the window wears "
                                  "preset:tarvo: "));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tarvo::container
