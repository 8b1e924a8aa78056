/*
 * Runs a chosen set of checks over a vault and gathers their findings in one sorted list. Standard
 * builds the checks as lambdas around one index query each, wrapped in Check so that they fit the
 * Checker interface. Run first settles which checks to use, then calls Look on each in turn, and
 * gives up at the first one that fails.
 */
#include "core/lint/linter.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/quote.hpp"

namespace tarvo::core::lint {

namespace {

using Problems = base::Result<std::vector<domain::VaultProblem>>;

std::string Joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

// A check made of its name, whether it is quiet, and how it looks.
class Check final : public Checker {
 public:
  using Looker = std::function<Problems(const base::Context&, const domain::Vault&)>;
  // Inside this class plain `Check` means the class itself, so the name type has to be written
  // `domain::Check`.
  Check(domain::Check name, bool quiet, Looker look)
      : name_(std::move(name)), quiet_(quiet), look_(std::move(look)) {}
  domain::Check Name() const override { return name_; }
  bool Quiet() const override { return quiet_; }
  Problems Look(const base::Context& ctx, const domain::Vault& vault) const override {
    return look_(ctx, vault);
  }

 private:
  domain::Check name_;
  bool quiet_;
  Looker look_;
};

}  // namespace

// All names are resolved before any check looks, so an unknown name fails the run without asking
// the index anything.
Problems Linter::Run(const base::Context& ctx, const domain::Vault& vault,
                     const std::vector<std::string>& named) const {
  // Borrowed pointers: the shared pointers in Checks keep the checkers alive during the run.
  std::vector<const Checker*> run;
  if (named.empty()) {
    for (const auto& c : Checks)
      if (!c->Quiet()) run.push_back(c.get());
  } else {
    // A name given twice runs its check twice, and its problems then appear twice.
    for (const auto& name : named) {
      auto it = std::find_if(Checks.begin(), Checks.end(),
                             [&](const auto& c) { return c->Name().str() == name; });
      if (it == Checks.end())
        return base::Failf("there is no {} check; there is {}", base::Quote(name), Joined(Names()));
      run.push_back(it->get());
    }
  }
  std::vector<domain::VaultProblem> all;
  for (const auto* c : run) {
    auto found = c->Look(ctx, vault);
    // The check's name goes in front of the error, and problems already found by earlier checks
    // are dropped.
    if (!found) return base::Fail(base::Wrap(found.error(), c->Name().str()));
    all.insert(all.end(), found->begin(), found->end());
  }
  // Plain std::sort could reorder problems that share a path and check. Checks are compared by
  // name, so "ambiguous" comes before "parse" even though it runs later.
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    if (a.Path != b.Path) return a.Path < b.Path;
    return a.Check.str() < b.Check.str();
  });
  return all;
}

std::vector<std::string> Linter::Names() const {
  std::vector<std::string> out;
  for (const auto& c : Checks) out.push_back(c->Name().str());
  return out;
}

std::vector<std::string> Linter::Loud() const {
  std::vector<std::string> out;
  for (const auto& c : Checks)
    if (!c->Quiet()) out.push_back(c->Name().str());
  return out;
}

// The order of these push_back calls is the order in which Names and Loud list the checks. The
// lambdas copy only the pointer `q`.
Linter Standard(port::ProblemQueries* q) {
  Linter l;
  l.Checks.push_back(std::make_shared<Check>(
      domain::CheckParse, false, [q](const base::Context& ctx, const domain::Vault& v) -> Problems {
        auto noted = q->Noted(ctx, v.ID);
        if (!noted) return base::Fail(noted.error());
        // Run sorts by this field and callers read it, so it is set here whatever the index put
        // there.
        for (auto& p : *noted) p.Check = domain::CheckParse;
        return noted;
      }));
  l.Checks.push_back(std::make_shared<Check>(
      domain::CheckFrontmatter, false,
      [q](const base::Context& ctx, const domain::Vault& v) -> Problems {
        auto unreadable = q->Unreadable(ctx, v.ID);
        if (!unreadable) return base::Fail(unreadable.error());
        for (auto& p : *unreadable) {
          p.Check = domain::CheckFrontmatter;
          // The prefix tells the reader the consequence; the index's own detail follows it.
          p.Detail = "the frontmatter is not YAML, so nothing may be written here: " + p.Detail;
        }
        return unreadable;
      }));
  l.Checks.push_back(std::make_shared<Check>(
      domain::CheckAmbiguous, false,
      [q](const base::Context& ctx, const domain::Vault& v) -> Problems {
        auto links = q->Ambiguous(ctx, v.ID);
        if (!links) return base::Fail(links.error());
        std::vector<domain::VaultProblem> out;
        for (const auto& a : *links) {
          const auto& target = a.Resolved.Link.Target;
          // Designated initialisers must stay in the order in which VaultProblem declares its
          // fields.
          out.push_back(domain::VaultProblem{
              .Path = a.Resolved.From,
              .Check = domain::CheckAmbiguous,
              .Detail = fmt::format(
                  "{} answers for {} notes, so this link reaches {} and would reach another if "
                  "either moved: {}",
                  target.Value, a.Candidates.size(), a.Resolved.To, Joined(a.Candidates)),
              .Target = target,
              .Candidates = a.Candidates});
        }
        return out;
      }));
  // The `true` makes this check quiet, so Run skips it when no names are given.
  l.Checks.push_back(std::make_shared<Check>(
      domain::CheckDangling, true,
      [q](const base::Context& ctx, const domain::Vault& v) -> Problems {
        auto links = q->Dangling(ctx, v.ID);
        if (!links) return base::Fail(links.error());
        std::vector<domain::VaultProblem> out;
        for (const auto& r : *links) {
          out.push_back(domain::VaultProblem{
              .Path = r.From,
              .Check = domain::CheckDangling,
              .Detail = fmt::format(
                  "nothing in this vault answers to {}; writing the note it names is what mends it",
                  r.Link.Target.Value),
              .Target = r.Link.Target,
              .Candidates = {}});
        }
        return out;
      }));
  return l;
}

}  // namespace tarvo::core::lint
