// Pages is the interface as the shown vault's session sees it: the pages open on the vault are
// told what changed on disk, and before the vault they show goes away (a switch, the end of the
// program) they are asked to write what they owe, and writes are held back until the vault that
// follows is shown.
//
// Every operation is safe from any thread. Telling never waits for a page.
#pragma once

#include <string>
#include <vector>

#include "base/context.hpp"

namespace tarvo::core::port {

class Pages {
 public:
  virtual ~Pages() = default;
  // Tells every page that `paths` changed; with `reload` anything may have.
  virtual void Changed(const std::vector<std::string>& paths, bool reload) = 0;
  // Asks every page to write what it owes, then refuses new writes and waits for the running
  // ones. False when a page holds work a person has to answer for, or `ctx` ended before every
  // page answered (writes are then not refused).
  virtual bool Settle(const base::Context& ctx) = 0;
  // After a refused Settle: true once every page asked has written; false when `ctx` ends first
  // or the round ended.
  virtual bool Answered(const base::Context& ctx) = 0;
  // Lets writes in again and ends the round of asking: the pages go on with the vault now shown.
  virtual void Resume() = 0;
};

}  // namespace tarvo::core::port
