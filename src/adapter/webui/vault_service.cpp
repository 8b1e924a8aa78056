/*
 * Answers the vault's state, its opening note and the stream of background tasks, and puts the
 * whole vault service together. Registration adds the rows defined here, then the reading and
 * writing methods, then the live streams, all on the same service. Handlers ask the session afresh
 * on each call, so a switch of vaults shows in the next answer.
 */
#include "adapter/webui/vault_service.hpp"

#include <chrono>
#include <optional>
#include <span>

#include "adapter/webui/live/streams.hpp"
#include "adapter/webui/methods.hpp"
#include "adapter/webui/vault_messages.hpp"
#include "tarvo/v1/vault.pb.h"

namespace tarvo::adapter::webui {

namespace v1 = ::tarvo::v1;
using connect::Call;

namespace {

// How long after a change the task list is sent once more, for pages that missed it.
constexpr auto kAgain = std::chrono::seconds(1);

v1::TasksResponse Message(const core::task::List& list) {
  v1::TasksResponse out;
  for (const auto& t : list) {
    auto* m = out.add_tasks();
    m->set_id(t.ID);
    m->set_doing(t.Doing);
    m->set_about(t.About);
    m->set_done(t.Done);
    m->set_total(t.Total);
    m->set_failed(t.Failed);
    m->set_asked(t.Asked);
    // Anything that is not counted in bytes is reported as things.
    m->set_counting(t.Counting == core::task::Counting::Bytes ? v1::COUNTING_BYTES
                                                              : v1::COUNTING_THINGS);
  }
  return out;
}

base::Result<v1::StateResponse> onState(API& api, const Call& call, const v1::StateRequest&) {
  const auto state = api.Session.State();
  v1::StateResponse r;
  r.set_name(state.Vault.Name);
  r.set_path(state.Vault.Path);
  r.set_ready(state.Ready);
  r.set_failed(state.Failed);
  r.set_unwatched(state.Unwatched);
  r.set_unreachable(state.Unreachable);
  // Embedding counts as on when the state names a model.
  r.set_embedding(!state.Model.empty());
  // If the progress cannot be had, the counts stay at zero and the rest of the state is still
  // sent.
  if (auto p = api.Session.Progress(call.ctx)) {
    r.set_chunks(p->Chunks);
    r.set_embedded(p->Embedded);
  }
  return r;
}

base::Result<v1::OpeningResponse> onOpening(API& api, const Call& call, const v1::OpeningRequest&) {
  auto found = api.Cases.Questions.Opening(call.ctx, api.Session.Showing());
  if (!found) return base::Fail(connect::CodeError(connect::Code::kInternal, found.error()));
  v1::OpeningResponse r;
  // Finding no note to open on is not a failure; the answer then has no `note`.
  if (*found) Fill(*r.mutable_note(), **found);
  return r;
}

// The task list, sent whole after every change and once more a second later.
base::Status onTasks(API& api, const Call& call, const v1::TasksRequest&,
                     const std::function<bool(const v1::TasksResponse&)>& send) {
  auto watcher = api.Tasking.Watch(call.ctx);
  std::optional<v1::TasksResponse> last;
  std::optional<base::Clock::time_point> again;
  for (;;) {
    std::optional<core::task::List> list;
    // While a repeat is due, the wait ends at its time. A change at 0 s sets it for 1 s; another
    // at 0.4 s moves it to 1.4 s, so a busy list is repeated only once it has been quiet for a
    // second.
    if (again) {
      auto [until, cancel] = base::WithDeadline(call.ctx, *again);
      list = watcher->Next(until);
      cancel();
    } else {
      list = watcher->Next(call.ctx);
    }
    // Has to come before the test for an empty list, because a call that ended must not be taken
    // for a repeat that came due.
    if (call.ctx.Done()) return base::Ok();
    if (!list) {
      if (!again) return base::Ok();  // the registry went away
      // Cleared so that the list is repeated once per change; the next wait has no deadline. If
      // the watcher has in fact ended, that wait comes back empty and closes the stream. `last` is
      // set here, since `again` is only set after a list was sent.
      again.reset();
      if (!send(*last)) return base::Ok();
      continue;
    }
    last = Message(*list);
    if (!send(*last)) return base::Ok();
    again = base::Clock::now() + kAgain;
  }
}

}  // namespace

base::Status RegisterVaultService(connect::Service& service, API& api) {
  static const Method rows[] = {
      Unary("State", &onState),
      Unary("Opening", &onOpening),
      Stream("Tasks", &onTasks),
  };
  // Stops at the first method that cannot be registered and returns its failure, so the live
  // streams are added only after all the tables went in.
  for (auto methods : {std::span<const Method>(rows), ReadingMethods(), WritingMethods()})
    if (auto st = Register(service, api, methods); !st) return st;
  return live::RegisterLiveStreams(service, api.Live);
}

}  // namespace tarvo::adapter::webui
