// What this build knows about itself, compiled in when it is built.
#pragma once

#include <string>

namespace tarvo::app {

struct BuildInfo {
  std::string Version;   // the program's version, with the source description when known
  std::string Revision;  // the source-control revision built from; empty when unknown
};

// The information of the running program. Safe from any thread.
const BuildInfo& ThisBuild();

}  // namespace tarvo::app
