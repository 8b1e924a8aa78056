/*
 * Connects the window's two agent calls to the core's conversations: a streamed Ask and a Finish
 * with a single reply, registered through one table. While Ask runs, each reported step becomes
 * one message through StepOf and leaves through send, whose result goes back to the conversation.
 * Errors get their code from answered, except that an Ask which fails after its first step, or
 * once its call is done, ends as a success.
 */
#include "adapter/webui/agent_service.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "adapter/webui/connect/code.hpp"
#include "adapter/webui/methods.hpp"
#include "core/usecase/agent/conversations.hpp"

namespace tarvo::adapter::webui {

namespace {

namespace v1 = ::tarvo::v1;
using connect::Call;
using connect::Code;
using connect::CodeError;
using core::port::Kind;

// Narrows by clamping, so 3000000000 becomes 2147483647 instead of wrapping to a negative number.
int32_t cut(int64_t n) {
  return static_cast<int32_t>(std::clamp<int64_t>(n, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

base::Error answered(const base::Error& err) {
  if (base::Is(err, core::usecase::agent::ErrNoAgent)) return CodeError(Code::kUnimplemented, err);
  return CodeError(Code::kInternal, err);
}

base::Status onAsk(API& api, const Call& call, const v1::AskRequest& req,
                   const std::function<bool(const v1::AskResponse&)>& send) {
  // Set before send is called, so a first send that fails already counts as a begun stream.
  bool sending = false;
  auto asked = api.Talking.Ask(
      call.ctx, {req.asked(), req.focus(), req.conversation()},
      [&](const core::port::Step& step) { return sending = true, send(StepOf(step)); });
  if (asked) return asked;
  // Once the stream has begun, the window went away or stopped listening: nothing to answer.
  if (sending || call.ctx.Done()) return base::Ok();
  // Reached only when no step was sent and the call is still live, so the error can still be the
  // answer.
  return base::Fail(answered(asked.error()));
}

base::Result<v1::FinishResponse> onFinish(API& api, const Call& call,
                                          const v1::FinishRequest& req) {
  if (auto done = api.Talking.Finish(call.ctx, req.conversation()); !done)
    return base::Fail(answered(done.error()));
  return v1::FinishResponse{};
}

}  // namespace

v1::AskResponse StepOf(const core::port::Step& step) {
  v1::AskResponse r;
  // Every kind that counts as a call shares the "doing" message and returns here; the switch sees
  // only the others.
  if (core::port::IsCall(step.Is)) {
    auto* d = r.mutable_doing();
    d->set_tool(step.Tool);
    d->set_about(step.About);
    d->set_written(cut(step.Written));
    d->set_path(step.At.Path);
    d->set_start(cut(step.At.Start));
    d->set_length(cut(step.At.Length));
    return r;
  }
  switch (step.Is) {
    case Kind::Answered:
      // Calling the mutable accessor is what marks the empty message as present.
      r.mutable_answered();
      break;
    case Kind::Thinking:
      r.mutable_thinking();
      break;
    case Kind::Stopped:
      r.set_stopped(step.Failed);
      break;
    default:
      // Any kind without a case of its own goes out as text.
      r.set_said(step.Text);
  }
  return r;
}

base::Status RegisterAgentService(connect::Service& service, API& api) {
  static const Method rows[] = {
      Stream("Ask", &onAsk),
      Unary("Finish", &onFinish),
  };
  return Register(service, api, rows);
}

}  // namespace tarvo::adapter::webui
