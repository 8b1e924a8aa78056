#include "adapter/webui/live/streams.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <thread>

#include "tarvo/v1/vault.pb.h"

namespace tarvo::adapter::webui::live {
namespace {

namespace domain = core::domain;
namespace v1 = tarvo::v1;
using connect::Call;

const base::Error errUnsent = base::Error::New("the page stopped taking the stream");

template <typename Resp>
using Sender = std::function<bool(const Resp&)>;

// Offsets travel as 32-bit numbers; a note never comes near their end.
std::int32_t Narrow(std::int64_t n) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      n, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Why a send failed: the call's end when it ended, else the page went away.
base::Status Unsent(const Call& call) {
  if (call.ctx.Done()) return call.ctx.Err();
  return base::Fail(errUnsent);
}

// Sends what arrives on `queue`, made into messages by `to`, until the call ends, the queue is
// closed or a send fails.
template <typename Queue, typename T, typename Resp>
base::Status Relay(const Call& call, Queue& queue, const Sender<Resp>& send, Resp (*to)(const T&)) {
  for (;;) {
    auto next = queue.Pop(call.ctx);
    if (!next) return call.ctx.Done() ? call.ctx.Err() : base::Ok();
    if (!send(to(*next))) return Unsent(call);
  }
}

v1::ChangesResponse ChangesOf(const Changed& c) {
  v1::ChangesResponse m;
  for (const auto& p : c.Paths) m.add_paths(p);
  m.set_reload(c.Reload);
  for (const auto& w : c.Renamed) {
    auto* went = m.add_renamed();
    went->set_from(w.From);
    went->set_to(w.To);
  }
  return m;
}

v1::FocusResponse FocusOf(const domain::Place& p) {
  v1::FocusResponse m;
  m.set_path(p.Path);
  m.set_start(Narrow(p.Start));
  m.set_length(Narrow(p.Length));
  for (const auto& s : p.Also) {
    auto* stretch = m.add_also();
    stretch->set_start(Narrow(s.Start));
    stretch->set_length(Narrow(s.Length));
  }
  return m;
}

v1::EditingResponse EditingOf(const domain::Editing& e) {
  v1::EditingResponse m;
  m.set_change(e.Change);
  m.set_path(e.Path);
  m.set_from(Narrow(e.From));
  m.set_to(Narrow(e.To));
  m.set_text(e.Text);
  m.set_done(e.Done);
  return m;
}

v1::QuittingResponse FlushOf(const std::string& token) {
  v1::QuittingResponse m;
  m.set_token(token);
  m.set_flush(true);
  return m;
}

// One message of a stream as the one stream carries it: `field` names its place.
template <typename M>
v1::FollowResponse Followed(M m, M* (v1::FollowResponse::*field)()) {
  v1::FollowResponse f;
  *(f.*field)() = std::move(m);
  return f;
}

template <typename T, typename M>
struct As {
  M (*to)(const T&);
  M* (v1::FollowResponse::*field)();
};

// Moves what arrives on `queue` into `merged` until `ctx` ends or the queue is closed; then
// closes `merged`, so the sender learns a source went quiet for good.
template <typename Queue, typename T, typename M>
void Feed(const base::Context& ctx, Queue& queue, base::Queue<v1::FollowResponse>& merged,
          As<T, M> as) {
  for (;;) {
    auto next = queue.Pop(ctx);
    if (!next || !merged.Push(ctx, Followed(as.to(*next), as.field))) break;
  }
  merged.Close();
}

// The four streams of one page on one call: their listeners are held for the call, each is
// relayed into one queue by a thread of its own, and the call's thread sends from that queue.
base::Status Follow(Live& live, const Call& call, const Sender<v1::FollowResponse>& send) {
  auto changes = live.Listeners.listen();
  auto focus = live.Watching.listen();
  auto editing = live.Drawing.listen();
  auto page = live.Leaving.listen();
  v1::QuittingResponse token;
  token.set_token(page.token());
  for (auto first : {Followed(v1::ChangesResponse(), &v1::FollowResponse::mutable_changes),
                     Followed(v1::EditingResponse(), &v1::FollowResponse::mutable_editing),
                     Followed(std::move(token), &v1::FollowResponse::mutable_quitting)})
    if (!send(first)) return Unsent(call);

  auto [ctx, cancel] = base::WithCancel(call.ctx);
  base::Queue<v1::FollowResponse> merged(64);
  base::Status st = base::Ok();
  {
    using F = v1::FollowResponse;
    std::jthread a([&] { Feed(ctx, changes.queue(), merged, As{&ChangesOf, &F::mutable_changes}); });
    std::jthread b([&] { Feed(ctx, focus.queue(), merged, As{&FocusOf, &F::mutable_focus}); });
    std::jthread c([&] { Feed(ctx, editing.queue(), merged, As{&EditingOf, &F::mutable_editing}); });
    std::jthread d([&] { Feed(ctx, page.queue(), merged, As{&FlushOf, &F::mutable_quitting}); });
    for (;;) {
      auto next = merged.Pop(ctx);
      if (!next) break;
      if (!send(*next)) {
        st = Unsent(call);
        break;
      }
    }
    cancel();  // every feeder stops; the threads are joined before the listeners go
  }
  if (!st) return st;
  return call.ctx.Done() ? call.ctx.Err() : base::Ok();
}

}  // namespace

base::Status RegisterLiveStreams(connect::Service& service, Live& live) {
  if (service.Name() != "tarvo.v1.VaultService")
    return base::Failf("the live streams belong to tarvo.v1.VaultService, not {}", service.Name());

  auto st = service.Stream<v1::ChangesRequest, v1::ChangesResponse>(
      "Changes",
      [&live](const Call& call, const v1::ChangesRequest&,
              const Sender<v1::ChangesResponse>& send) -> base::Status {
        auto listener = live.Listeners.listen();
        if (!send(v1::ChangesResponse())) return Unsent(call);
        return Relay(call, listener.queue(), send, &ChangesOf);
      });
  if (!st) return st;

  st = service.Stream<v1::FocusRequest, v1::FocusResponse>(
      "Focus",
      [&live](const Call& call, const v1::FocusRequest&,
              const Sender<v1::FocusResponse>& send) -> base::Status {
        auto listener = live.Watching.listen();
        return Relay(call, listener.queue(), send, &FocusOf);
      });
  if (!st) return st;

  st = service.Stream<v1::EditingRequest, v1::EditingResponse>(
      "Editing",
      [&live](const Call& call, const v1::EditingRequest&,
              const Sender<v1::EditingResponse>& send) -> base::Status {
        auto listener = live.Drawing.listen();
        if (!send(v1::EditingResponse())) return Unsent(call);
        return Relay(call, listener.queue(), send, &EditingOf);
      });
  if (!st) return st;

  st = service.Stream<v1::QuittingRequest, v1::QuittingResponse>(
      "Quitting",
      [&live](const Call& call, const v1::QuittingRequest&,
              const Sender<v1::QuittingResponse>& send) -> base::Status {
        auto page = live.Leaving.listen();
        v1::QuittingResponse first;
        first.set_token(page.token());
        if (!send(first)) return Unsent(call);
        return Relay(call, page.queue(), send, &FlushOf);
      });
  if (!st) return st;

  st = service.Stream<v1::FollowRequest, v1::FollowResponse>(
      "Follow",
      [&live](const Call& call, const v1::FollowRequest&,
              const Sender<v1::FollowResponse>& send) -> base::Status {
        return Follow(live, call, send);
      });
  if (!st) return st;

  return service.Unary<v1::FlushedRequest, v1::FlushedResponse>(
      "Flushed",
      [&live](const Call&, const v1::FlushedRequest& r) -> base::Result<v1::FlushedResponse> {
        live.Leaving.flushed(r.token(),
                             r.owed() == v1::OWED_ASKING ? Owed::kAsking : Owed::kWritten);
        return v1::FlushedResponse();
      });
}

}  // namespace tarvo::adapter::webui::live
