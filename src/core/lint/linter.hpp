// Lint: what the index already knows about a vault's notes turned into problems a person or an
// agent can act on. Nothing is parsed again; every check asks the index one question.
// A Linter is immutable once made; Run is safe from several threads.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "core/domain/types.hpp"
#include "core/port/index.hpp"

namespace tarvo::core::lint {

class Checker {
 public:
  virtual ~Checker() = default;
  virtual domain::Check Name() const = 0;
  // A quiet check runs only when it is named.
  virtual bool Quiet() const = 0;
  virtual base::Result<std::vector<domain::VaultProblem>> Look(
      const base::Context& ctx, const domain::Vault& vault) const = 0;
};

struct Linter {
  std::vector<std::shared_ptr<const Checker>> Checks;

  // The named checks in the order given, or every loud check when none is named; problems sorted
  // by path, then check name, keeping the index's order within one note and check.
  base::Result<std::vector<domain::VaultProblem>> Run(const base::Context& ctx,
                                                      const domain::Vault& vault,
                                                      const std::vector<std::string>& named) const;
  std::vector<std::string> Names() const;
  std::vector<std::string> Loud() const;
};

// "parse", "frontmatter", "ambiguous" and the quiet "dangling", over the index's questions.
// `queries` must outlive the linter.
Linter Standard(port::ProblemQueries* queries);

}  // namespace tarvo::core::lint
