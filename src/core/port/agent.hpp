// What the core knows of an agent at work: a question put to it (Task), the steps it takes while
// it answers (Step, of a Kind), the one question being answered (Work) and the agent that takes
// questions and keeps conversations (Agent).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"

namespace tarvo::core::port {

// What a step of an agent is. The first six are tool calls, by what they do to the vault.
enum class Kind {
  Outside,    // a tool that is not one of the vault's (web search, web fetch)
  Looking,    // a vault tool that reads or looks up
  Writing,    // a vault tool that writes or creates
  Removing,   // a vault tool that removes or forgets
  Moving,     // a vault tool that moves or renames
  Searching,  // the vault's search
  Saying,     // a piece of what the agent says (Text)
  Answered,   // a tool's answer came back to the agent
  Thinking,   // the agent is waiting on its model
  Stopped,    // the work is over (Failed says why; empty when it finished)
};

// Whether a step of kind `k` is a tool call.
constexpr bool IsCall(Kind k) {
  return k <= Kind::Searching;
}

// A question put to an agent.
struct Task {
  std::string Asked;         // what the person asked
  std::string Focus;         // the vault-relative path of the note in front of them, or empty
  std::string Conversation;  // the window's name of the conversation, or empty
};

// Where a call reads in a note.
struct Place {
  std::string Path;
  int64_t Start = 0;
  int64_t Length = 0;
  bool operator==(const Place&) const = default;
};

// One thing the agent did or said.
struct Step {
  Kind Is = Kind::Saying;
  std::string Call;     // the tool call's identifier
  std::string Text;     // what the agent said (a piece, to be added to what was said)
  std::string Tool;     // the tool's title, or an outside tool's own name
  std::string About;    // what the call is about, such as a note's path
  Place At;             // where the call reads
  int64_t Written = 0;  // characters of the call's input arrived so far
  std::string Failed;   // why the work stopped; empty when it finished
  bool operator==(const Step&) const = default;
};

// One question being answered. Safe from any thread.
class Work {
 public:
  virtual ~Work() = default;
  // The next step, waiting for it; none once the work is over and every step was taken, or when
  // `ctx` ended first. A work's last step is Stopped unless it was stopped from outside.
  virtual std::optional<Step> Next(const base::Context& ctx) = 0;
  // Ends the work and waits until nothing more is sent; any number of times, from any thread.
  virtual base::Status Stop() = 0;
};

class Agent {
 public:
  virtual ~Agent() = default;
  // Starts answering `task` and returns at once; the work ends when `ctx` does.
  virtual base::Result<std::unique_ptr<Work>> Take(const base::Context& ctx, const Task& task) = 0;
  // Stops every work of `conversation` and forgets it: the next question starts afresh. An empty
  // conversation does nothing.
  virtual base::Status Finish(const base::Context& ctx, std::string_view conversation) = 0;
};

}  // namespace tarvo::core::port
