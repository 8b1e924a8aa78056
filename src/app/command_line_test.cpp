/*
 * Checks Parse and Usage, and the number readers ParseBool and ParseReal that Parse relies on. The
 * command line tests compare complete texts, so a change of wording, spacing or option order in
 * the usage shows up as a failure here. Error cases expect the message, a newline and then the
 * current Usage(), which leaves the exact usage layout to a single test.
 */
#include "app/command_line.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "app/numbers.hpp"

namespace tarvo::app {
namespace {

// Reduces a result to its error, with `nullopt` for success. Comparing this with a RealError fails
// cleanly when a bad text was accepted, whereas calling error() on a success is undefined.
std::optional<RealError> Why(const std::expected<double, RealError>& r) {
  if (r) return std::nullopt;
  return r.error();
}

// The vector parameter lets tests write braced lists and keeps the strings alive while Parse reads
// them through its span.
std::expected<Parsed, Stop> P(std::vector<std::string> args) {
  return Parse(args);
}

// Written out in full instead of built from the option table, so an accidental edit to the table
// is caught too.
TEST(CommandLine, UsageListsEveryOptionInTheFamiliarLayout) {
  EXPECT_EQ(Usage(),
            "Usage of tarvo:\n"
            "  -index string\n"
            "    \tpath to the index database\n"
            "  -mcp-addr string\n"
            "    \twhere agents reach this vault; anything but a loopback address opens it to "
            "the network (default \"127.0.0.1:7717\")\n"
            "  -no-mcp\n"
            "    \tdo not let agents reach this vault\n"
            "  -rebuild-index\n"
            "    \tread every file and put it in the index again, whatever the index "
            "remembers\n"
            "  -registry string\n"
            "    \tpath to the vault list\n"
            "  -serve string\n"
            "    \tserve the interface to a browser at this address instead of opening a "
            "window\n"
            "  -vault string\n"
            "    \tthe vault to open: a name, a path or an identity; the one opened last by "
            "default\n"
            "  -zoom float\n"
            "    \thow large everything is drawn, 1 being as designed\n");
}

// Only the agent address starts out non-empty; a zoom of 0 stands for not given.
TEST(CommandLine, NothingGivenMeansTheDefaults) {
  auto p = P({});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Config.IndexPath, "");
  EXPECT_EQ(p->Config.RegistryPath, "");
  EXPECT_FALSE(p->Config.RebuildIndex);
  EXPECT_EQ(p->Vault, "");
  EXPECT_EQ(p->Zoom, 0);
  EXPECT_EQ(p->Agent.addr, "127.0.0.1:7717");
  EXPECT_FALSE(p->Agent.off);
}

TEST(CommandLine, EveryWayOfWritingAnOption) {
  // Mixes one and two dashes, values after "=" and as the next argument, and a bare boolean
  // directly followed by another option.
  auto p = P({"-index", "/i.db", "--registry=/r.json", "-vault=my notes", "--mcp-addr",
              "127.0.0.1:9000", "-no-mcp", "--rebuild-index=T", "-zoom=1.5"});
  ASSERT_TRUE(p) << p.error().Text;
  EXPECT_EQ(p->Config.IndexPath, "/i.db");
  EXPECT_EQ(p->Config.RegistryPath, "/r.json");
  EXPECT_EQ(p->Vault, "my notes");
  EXPECT_EQ(p->Agent.addr, "127.0.0.1:9000");
  EXPECT_TRUE(p->Agent.off);
  EXPECT_TRUE(p->Config.RebuildIndex);
  EXPECT_EQ(p->Zoom, 1.5);

  // A value after "=" may be empty or hold "="; a value as the next argument may begin with a
  // dash; the last of repeated options wins; "--" ends the options.
  p = P({"-vault=a=b", "-index", "-weird", "-no-mcp", "-no-mcp=false", "-registry=", "-zoom", "2",
         "-zoom", "0.75", "--"});
  ASSERT_TRUE(p) << p.error().Text;
  EXPECT_EQ(p->Vault, "a=b");
  EXPECT_EQ(p->Config.IndexPath, "-weird");
  // "-no-mcp" first sets this to true and "-no-mcp=false" then sets it back, which shows that the
  // last one wins.
  EXPECT_FALSE(p->Agent.off);
  EXPECT_EQ(p->Config.RegistryPath, "");
  EXPECT_EQ(p->Zoom, 0.75);
}

TEST(CommandLine, HelpPrintsTheUsageAndStopsWithZero) {
  for (std::string h : {"-h", "-help", "--help", "--h"}) {
    // "-vault" consumes "x", so the help option is read as an option and not as a value.
    // "-unknown" behind it would give status 2 if parsing went on, so status 0 proves that help
    // stops at once.
    auto p = P({"-vault", "x", h, "-unknown"});
    ASSERT_FALSE(p) << h;
    EXPECT_EQ(p.error().Code, 0);
    EXPECT_EQ(p.error().Text, Usage());
  }
}

TEST(CommandLine, BadCommandLinesPrintTheErrorThenTheUsageAndStopWithTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Messages name the option with one dash even when two were typed, as for "--vaults=a", but bad
  // syntax repeats the argument as written. Quoted values are escaped, so a newline or the byte
  // 0xff appears as "\n" or "\xff". The "-no-mcp", "false" row shows that a boolean leaves the
  // next argument alone, which is then refused as a leftover.
  const Case cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--vaults=a"}, "flag provided but not defined: -vaults"},
      {{"-zoom", "abc"}, "invalid value \"abc\" for flag -zoom: parse error"},
      {{"-zoom="}, "invalid value \"\" for flag -zoom: parse error"},
      {{"-zoom=1e999"}, "invalid value \"1e999\" for flag -zoom: value out of range"},
      {{"-zoom", " 2"}, "invalid value \" 2\" for flag -zoom: parse error"},
      {{"-zoom=a\"b\n\xff"}, "invalid value \"a\\\"b\\n\\xff\" for flag -zoom: parse error"},
      {{"-index"}, "flag needs an argument: -index"},
      {{"-vault", "v", "-mcp-addr"}, "flag needs an argument: -mcp-addr"},
      {{"-no-mcp=maybe"}, "invalid boolean value \"maybe\" for -no-mcp: parse error"},
      {{"-rebuild-index="}, "invalid boolean value \"\" for -rebuild-index: parse error"},
      {{"---vault"}, "bad flag syntax: ---vault"},
      {{"-=x"}, "bad flag syntax: -=x"},
      // Arguments that are not options are not used.
      {{"notes"}, "tarvo takes no arguments, but was given \"notes\""},
      {{"-no-mcp", "false"}, "tarvo takes no arguments, but was given \"false\""},
      {{"-vault", "a", "-"}, "tarvo takes no arguments, but was given \"-\""},
      {{"--", "-vault"}, "tarvo takes no arguments, but was given \"-vault\""},
  };
  for (const auto& c : cases) {
    auto p = Parse(c.args);
    ASSERT_FALSE(p) << c.error;
    EXPECT_EQ(p.error().Code, 2) << c.error;
    EXPECT_EQ(p.error().Text, c.error + "\n" + Usage());
  }
}

TEST(Numbers, BooleansInTheirUsualSpellings) {
  for (std::string t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(ParseBool(t), true);
  // Comparing with `false` demands a parsed value, because an empty result does not equal it. The
  // bad spellings below are tested for having no value at all, so a parsed false would fail there.
  for (std::string f : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_EQ(ParseBool(f), false);
  for (std::string bad : {"", "yes", "tRUE", "on", " true", "2"}) EXPECT_FALSE(ParseBool(bad));
}

TEST(Numbers, RealNumbers) {
  struct Case {
    std::string text;
    double value;
  };
  // The hexadecimal forms carry a binary exponent: 0x1p-2 is 1 times 2 to the power -2, or 0.25,
  // and 0X1.8P1 is 1.5 times 2, or 3.
  const Case good[] = {{"1.25", 1.25}, {"+2", 2},    {"-1", -1},      {".5", .5},    {"5.", 5},
                       {"1e2", 100},   {"2E-1", .2}, {"0x1p-2", .25}, {"0X1.8P1", 3}};
  for (const auto& c : good) EXPECT_EQ(ParseReal(c.text), c.value) << c.text;
  for (std::string inf : {"inf", "+Inf", "infinity", "INFINITY"})
    EXPECT_TRUE(std::isinf(ParseReal(inf).value())) << inf;
  EXPECT_LT(ParseReal("-inf").value(), 0);
  // NaN is unequal even to itself, so it cannot go into the table of good values above.
  EXPECT_TRUE(std::isnan(ParseReal("NaN").value()));

  // "0x10" is refused although "0x1p-2" is accepted: a hexadecimal number needs its exponent.
  // Spaces, digit separators and a second sign are refused as well.
  for (std::string bad : {"", "+", "abc", " 1", "1 ", "1,5", "0x10", "1_000", "nan(1)", "--1", "1e",
                          "+-1", "0x", "e5", "."})
    EXPECT_EQ(Why(ParseReal(bad)), RealError::Syntax) << bad;
  // Well formed but above the largest double, about 1.8e308, so the error is Range and not Syntax.
  EXPECT_EQ(Why(ParseReal("1e400")), RealError::Range);
}

}  // namespace
}  // namespace tarvo::app
