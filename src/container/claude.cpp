/*
 * Turns the person's agent settings and an endpoint's address into one settings value, and builds
 * a shared agent from it. The tool words are keyed under the same prefix as the allowed-tools
 * pattern, so the two must change together.
 */
#include "container/claude.hpp"

#include <utility>

namespace tarvo::container {

namespace claudecode = adapter::agent;

// The two Words types are separate, so fields are copied by name; a field added to both must be
// added here too.
std::map<std::string, claudecode::Words> AgentWords(
    const std::map<std::string, adapter::mcp::Words>& vocabulary) {
  std::map<std::string, claudecode::Words> words;
  for (const auto& [name, w] : vocabulary)
    words[std::string(claudecode::kToolPrefix) + name] = {.Title = w.Title,
                                                          .About = w.About,
                                                          .Inside = w.Inside,
                                                          .Is = w.Is,
                                                          .Stood = w.Stood,
                                                          .Becomes = w.Becomes};
  return words;
}

std::shared_ptr<claudecode::Agent> Claude(
    const adapter::settings::Claude& settings, std::string root, std::string url, std::string token,
    const std::map<std::string, adapter::mcp::Words>& vocabulary,
    std::function<void(const std::string&)> out, claudecode::Drafting drafts) {
  claudecode::Settings s;
  // A command missing from the settings becomes an empty list.
  s.Command = settings.Command.value_or(std::vector<std::string>{});
  s.Root = std::move(root);
  s.Tools = {std::move(url), std::move(token)};
  s.Allowed = {std::string(claudecode::kToolPrefix) + "*"};
  s.Vocabulary = AgentWords(vocabulary);
  s.Drafts = std::move(drafts);
  s.Model = settings.Model;
  s.Turns = settings.MaxSteps;
  s.ReadsHooksAndSkills = settings.ReadsHooksAndSkills;
  // Calling an empty std::function throws, so Trouble is set only when there is something to call.
  // The lambda owns `out`, which therefore outlives this call.
  if (out)
    s.Trouble = [out = std::move(out)](const base::Error& err) { out("agent: " + err.Message()); };
  return std::make_shared<claudecode::Agent>(std::move(s));
}

}  // namespace tarvo::container
