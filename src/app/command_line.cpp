/*
 * Turns the program's arguments into a `Parsed`, or into a `Stop` holding the text and exit status
 * to end with. The table kOptions drives both sides: Usage prints it, and Parse looks names up in
 * it with Find. Parse splits an argument into name and value and hands the value to Store, which
 * picks the field by name, so a new option needs a row in the table and a branch in Store. The
 * first error ends parsing.
 */
#include "app/command_line.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

#include "app/numbers.hpp"
#include "base/quote.hpp"
#include "base/utf.hpp"

namespace tarvo::app {

namespace {

// The kind decides how a value is checked and also whether the next argument may be consumed: a
// Boolean never takes it.
enum class Kind { Text, Boolean, Real };

struct Option {
  std::string_view name;
  Kind kind;
  // Shown only, except for "mcp-addr", whose text Parse also uses as the starting value.
  std::string_view fallback;  // the default as the usage shows it; empty: none shown
  std::string_view help;
};

// Sorted by name: the usage lists them in this order.
constexpr Option kOptions[] = {
    {"index", Kind::Text, "", "path to the index database"},
    {"mcp-addr", Kind::Text, "127.0.0.1:7717",
     "where agents reach this vault; anything but a loopback address opens it to the network"},
    {"no-mcp", Kind::Boolean, "", "do not let agents reach this vault"},
    {"rebuild-index", Kind::Boolean, "",
     "read every file and put it in the index again, whatever the index remembers"},
    {"registry", Kind::Text, "", "path to the vault list"},
    {"serve", Kind::Text, "",
     "serve the interface to a browser at this address instead of opening a window"},
    {"vault", Kind::Text, "",
     "the vault to open: a name, a path or an identity; the one opened last by default"},
    {"zoom", Kind::Real, "", "how large everything is drawn, 1 being as designed"},
};

// Gives null for an unknown name, and also for "h" and "help", which have no row and are handled
// by Parse.
const Option* Find(std::string_view name) {
  for (const auto& o : kOptions)
    if (o.name == name) return &o;
  return nullptr;
}

Stop Bad(std::string message) {
  return Stop{2, message + "\n" + Usage()};
}

// Stores `value` for `option`; a failure is the reason ("parse error", "value out of range").
std::optional<std::string> Store(Parsed& p, const Option& o, std::string_view value) {
  // Text values are taken unchecked, empty ones included. Names that match no branch fall through
  // to the checks by kind.
  if (o.name == "index") p.Config.IndexPath = value;
  if (o.name == "registry") p.Config.RegistryPath = value;
  if (o.name == "vault") p.Vault = value;
  if (o.name == "mcp-addr") p.Agent.addr = value;
  if (o.name == "serve") p.Serve = value;
  if (o.kind == Kind::Boolean) {
    auto b = ParseBool(value);
    if (!b) return "parse error";
    if (o.name == "no-mcp") p.Agent.off = *b;
    if (o.name == "rebuild-index") p.Config.RebuildIndex = *b;
  }
  if (o.kind == Kind::Real) {
    auto r = ParseReal(value);
    if (!r) return r.error() == RealError::Range ? "value out of range" : "parse error";
    p.Zoom = *r;
  }
  return std::nullopt;
}

}  // namespace

std::string Usage() {
  std::string out = "Usage of tarvo:\n";
  for (const auto& o : kOptions) {
    out += fmt::format("  -{}", o.name);
    if (o.kind == Kind::Text) out += " string";
    if (o.kind == Kind::Real) out += " float";
    out += "\n    \t";
    out += o.help;
    if (!o.fallback.empty()) out += fmt::format(" (default {})", base::Quote(o.fallback));
    out += '\n';
  }
  return out;
}

std::expected<Parsed, Stop> Parse(std::span<const std::string> args) {
  Parsed p;
  // Set before the loop so that a given option overwrites it. The lookup is dereferenced
  // unchecked, so the row must keep this name.
  p.Agent.addr = std::string(Find("mcp-addr")->fallback);
  std::size_t i = 0;
  while (i < args.size()) {
    std::string_view arg = args[i];
    // A lone "-" or an empty string stops here without being consumed, so the check after the loop
    // refuses it.
    if (arg.size() < 2 || arg[0] != '-') break;  // the first argument that is not an option
    // Advancing before the "--" test keeps the terminator itself from being reported as a leftover
    // argument.
    ++i;
    std::string_view name = arg.substr(1);
    if (name[0] == '-') {
      name.remove_prefix(1);
      if (name.empty()) break;  // "--" ends the options
    }
    // "---vault" arrives here as "-vault" and "-=x" as "=x"; both are refused.
    if (name.empty() || name[0] == '-' || name[0] == '=')
      return std::unexpected(Bad(fmt::format("bad flag syntax: {}", arg)));

    std::optional<std::string_view> value;
    // Only the first "=" splits, so "vault=a=b" gives the name "vault" and the value "a=b".
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const Option* o = Find(name);
    if (!o) {
      if (name == "h" || name == "help") return std::unexpected(Stop{0, Usage()});
      return std::unexpected(Bad(fmt::format("flag provided but not defined: -{}", name)));
    }
    if (o->kind == Kind::Boolean) {
      // The bare form stores "true", which parses, so a failure implies an explicit value and
      // `*value` can be read for the message.
      if (auto why = Store(p, *o, value.value_or("true")))
        return std::unexpected(Bad(
            fmt::format("invalid boolean value {} for -{}: {}", base::Quote(*value), name, *why)));
      continue;
    }
    if (!value) {
      if (i == args.size())
        return std::unexpected(Bad(fmt::format("flag needs an argument: -{}", name)));
      // Taken whatever it looks like, so "-index -weird" sets the index path to "-weird".
      value = args[i++];
    }
    if (auto why = Store(p, *o, *value))
      return std::unexpected(
          Bad(fmt::format("invalid value {} for flag -{}: {}", base::Quote(*value), name, *why)));
  }
  if (i < args.size())
    return std::unexpected(
        Bad(fmt::format("tarvo takes no arguments, but was given {}", base::Quote(args[i]))));
  return p;
}

}  // namespace tarvo::app
