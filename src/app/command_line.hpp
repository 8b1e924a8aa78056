// The command line of tarvo. Options are written with one or two dashes, their values after "="
// or as the next argument; a boolean option given bare means true and also takes an explicit
// value after "=" (1, t, T, TRUE, true, True and their false counterparts 0, f, F, FALSE, false,
// False). "--" ends the options. "-h" or "-help" asks for the usage. Arguments that are not
// options are not used, and are refused.
//
// Parse is a pure function of its arguments and is safe from any thread.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "container/config.hpp"

namespace tarvo::app {

// Whether and where agents may reach the shown vault.
struct agentOptions {
  std::string addr;  // listen address of the agent endpoint
  bool off = false;  // agents may not reach the vault
};

// What the command line asks for.
struct Parsed {
  container::Config Config;  // IndexPath, RegistryPath and RebuildIndex set; the rest empty
  std::string Vault;         // the vault asked for: a name, a path or an identity; empty: last
  double Zoom = 0;           // the zoom asked for; 0 when not given
  agentOptions Agent;
  std::string Serve;  // serve the interface to a browser at this address; empty: a window
};

// The command line did not ask to start: the text for the standard error and the exit status
// (0 after "-h", 2 for a bad command line).
struct Stop {
  int Code = 2;
  std::string Text;
};

// `args` are the arguments after the program's name.
std::expected<Parsed, Stop> Parse(std::span<const std::string> args);

// The usage text, beginning "Usage of tarvo:" and ending with a newline.
std::string Usage();

}  // namespace tarvo::app
