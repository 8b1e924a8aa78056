// Conversations with the agent that answers for the vault shown: a question is put to it and
// every step it takes is handed on as it comes, until it has stopped; a conversation is finished
// on request. Which agent answers is set by whoever serves the vault's tools (none while they
// are off); a question keeps the agent it started with until it ends, and that agent's closing
// (the vault being left) ends it.
//
// Every operation is safe from any thread; several questions may run at once.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "core/port/agent.hpp"

namespace tarvo::core::usecase::agent {

// "no agent is set up for this vault"
extern const base::Error ErrNoAgent;
// "the agent was stopped before it finished": the last step of a question whose work was ended
// from elsewhere (its conversation finished, the vault left) while the asker still listened.
extern const std::string_view kCutShort;

class Conversations {
 public:
  // The agent that answers from now on; none: no agent is set up.
  void Answers(std::shared_ptr<port::Agent> agent) { taking_.store(std::move(agent)); }
  std::shared_ptr<port::Agent> Answering() const { return taking_.load(); }

  // Puts `task` to the agent answering and hands each step to `send`, the last one Stopped.
  // Fails with ErrNoAgent when none answers, with the agent's refusal when it cannot take the
  // task, with ctx's error when the asker went away, and with ErrCanceled when `send` refused a
  // step. The work is stopped on every way out.
  base::Status Ask(const base::Context& ctx, const port::Task& task,
                   const std::function<bool(const port::Step&)>& send) const;
  // Ends every question of `conversation` and forgets it. ErrNoAgent when none answers.
  base::Status Finish(const base::Context& ctx, std::string_view conversation) const;

 private:
  std::atomic<std::shared_ptr<port::Agent>> taking_;
};

}  // namespace tarvo::core::usecase::agent
