/*
 * Passes a task to the answering agent and relays its steps to the asker until the work stops, the
 * asker declines or the context ends.
 */
#include "core/usecase/agent/conversations.hpp"

namespace tarvo::core::usecase::agent {

const base::Error ErrNoAgent = base::Error::New("no agent is set up for this vault");
const std::string_view kCutShort = "the agent was stopped before it finished";

base::Status Conversations::Ask(const base::Context& ctx, const port::Task& task,
                                const std::function<bool(const port::Step&)>& send) const {
  auto agent = Answering();
  if (!agent) return base::Fail(ErrNoAgent);
  auto work = agent->Take(ctx, task);
  if (!work) return base::Fail(work.error());
  // Stops the work on each way out of the loop, also when `send` refuses a step. Declared after
  // `work`, it is destroyed first, while the work still exists.
  struct stopping {
    port::Work& w;
    ~stopping() { (void)w.Stop(); }
  } stop{**work};
  for (;;) {
    auto step = (*work)->Next(ctx);
    if (!step) {
      // An ended context is the asker's own doing, so its error is returned and no last step is
      // sent.
      if (ctx.Done()) return ctx.Err();
      // The work was ended from elsewhere: the asker still learns that it is over.
      port::Step last{.Is = port::Kind::Stopped, .Failed = std::string(kCutShort)};
      if (!send(last)) return base::Fail(base::ErrCanceled);
      return base::Ok();
    }
    if (!send(*step)) return base::Fail(base::ErrCanceled);
    if (step->Is == port::Kind::Stopped) return base::Ok();
  }
}

base::Status Conversations::Finish(const base::Context& ctx, std::string_view conversation) const {
  auto agent = Answering();
  if (!agent) return base::Fail(ErrNoAgent);
  return agent->Finish(ctx, conversation);
}

}  // namespace tarvo::core::usecase::agent
