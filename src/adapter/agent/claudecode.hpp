// The coding agent that answers in the window: the outside command-line program, run once per
// question as a child in the vault's folder, given the vault's tools through our agent endpoint
// and nothing else but web search and web fetch, and read through its stream of JSON events
// (one object a line), which become the Steps a conversation shows.
//
// The child runs in a process group of its own. The endpoint's address and token reach it in a
// configuration file of mode 0600 in a folder of mode 0700 that only this user can open, named on
// its command line; the token itself never is. A conversation keeps the agent's own session, so
// the next question of it resumes where the last one left off.
//
// Ending a work (Stop, the caller's context, Finish, Close) sends SIGTERM to the child's whole
// group, SIGKILL once `Grace` has passed, and waits for the output to close at most 2 seconds
// more; the child is always reaped and nothing is sent after. A child that ends by itself has
// the rest of its group killed before it is reaped. A grandchild that left the group (setsid)
// is out of reach; its hold on the output is given up after those 2 seconds.
//
// Everything is safe from any thread. Each work has one reader thread; it alone sends steps.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "core/domain/types.hpp"
#include "core/port/agent.hpp"

namespace tarvo::adapter::agent {

// How a vault tool is shown (copied from the endpoint's vocabulary by the wiring).
struct Words {
  std::string Title;
  std::string About;   // the input field a call is about
  std::string Inside;  // when that field is a list of records, the field inside them
  core::port::Kind Is = core::port::Kind::Outside;
  std::string Stood;    // the input field of a live edit's old text
  std::string Becomes;  // the input field of its new text
};

// The window's live edits, drawn while the agent writes one.
struct Drafting {
  // Tells the window an edit in progress.
  std::function<void(const base::Context&, const core::domain::Editing&)> Tell;
  // Where `stood` stands in the note at `path`: [from, to) in bytes, when it stands there once.
  struct Found {
    int64_t From = 0, To = 0;
    bool Ok = false;
  };
  std::function<Found(const base::Context&, const std::string& path, const std::string& stood)>
      Where;
  // The clock; empty: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> Now;
};

struct Endpoint {
  std::string URL;
  std::string Token;
};

struct Settings {
  std::vector<std::string> Command;  // the program and leading arguments; empty: find it
  std::string Root;                  // the vault's folder, the child's working directory
  Endpoint Tools;
  std::vector<std::string> Allowed;         // tool patterns allowed without asking
  std::map<std::string, Words> Vocabulary;  // by tool name, as the agent names it
  Drafting Drafts;
  std::string Model;                 // empty: the program's default
  bool ReadsHooksAndSkills = false;  // whether the child reads the user's own settings
  int Turns = 0;                     // the most turns; 0 or less: 30
  std::function<void(const base::Error&)> Trouble;  // a failed run; may be empty
  std::chrono::milliseconds Grace{2000};            // from SIGTERM to SIGKILL
  // The folder the configuration file's private folder is made in; empty: $XDG_RUNTIME_DIR,
  // else the system's temporary folder.
  std::string Private;
};

// "no tools to give an agent"
extern const base::Error ErrNoTools;
// "this agent is closing"
extern const base::Error ErrClosing;

// The prefix the agent gives the vault's tools, and the one pattern allowing all of them.
inline constexpr std::string_view kToolPrefix = "mcp__tarvo__";

class Agent final : public core::port::Agent {
 public:
  explicit Agent(Settings s);
  ~Agent() override;  // Close
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  base::Result<std::unique_ptr<core::port::Work>> Take(const base::Context& ctx,
                                                       const core::port::Task& task) override;
  base::Status Finish(const base::Context& ctx, std::string_view conversation) override;
  // Refuses new work and stops every work running.
  base::Status Close();
  // The agent's session kept for `conversation`, or empty.
  std::string Carrying(std::string_view conversation) const;

  // The program and its arguments for `task`, `config` naming the configuration file.
  std::vector<std::string> Arguments(const core::port::Task& task, const std::string& config) const;

  struct run;

 private:
  friend struct run;
  void carry(const std::string& conversation, const std::string& session);
  void finished(run* r);

  Settings s_;
  mutable std::mutex carriedMu_;
  std::map<std::string, std::string, std::less<>> carried_;
  std::mutex takenMu_;
  std::set<std::shared_ptr<run>> taken_;
  bool shut_ = false;
};

// The program when none is named: "claude" on PATH, else the first runnable of the usual places
// (`home` standing for "~"), else the bare name.
std::string Installed(const std::string& path, const std::string& home);
// The environment `env` without the variables of an agent that started us.
std::vector<std::string> Environment(const std::vector<std::string>& env);
// What the agent is told beside its own system prompt.
std::string Manners(const std::string& focus);
// The configuration naming our endpoint.
std::string Servers(const Endpoint& tools);
// The value of `field` in a JSON object still arriving; empty when it has not yet.
std::string Glimpsed(std::string_view field, std::string_view partial);

}  // namespace tarvo::adapter::agent
