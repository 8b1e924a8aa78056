// The documents a vault holds as the index knows them, each with whether a model read its text
// (a scan's recognised reading) rather than the file giving it. Stateless; safe from any thread
// when the port is.
#pragma once

#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "core/domain/types.hpp"
#include "core/port/sources.hpp"

namespace tarvo::core::usecase::source {

struct Listed {
  std::string Path;
  bool Recognised = false;  // its text is what a model read from its pictures
};

struct List {
  port::SourceQueries& Sources;

  // The vault's books in path order.
  base::Result<std::vector<Listed>> Execute(const base::Context& ctx,
                                            const domain::Vault& vault) const;
};

}  // namespace tarvo::core::usecase::source
