// The live methods of the vault service: the server streams Changes, Focus, Editing and Quitting
// and the unary Flushed, served from a Live.
//
//   Changes   an empty message at once (the page learns the stream stands), then every change
//             notice told to Listeners
//   Focus     every place told to Watching; nothing before the first
//   Editing   an empty message at once, then every live edit told to Drawing
//   Quitting  {token, flush false} at once (the page keeps the token), then {token, flush true}
//             for every flush request of a round
//   Flushed   records a page's answer for the current round: OWED_ASKING is asking, anything
//             else written; an unknown token changes nothing
//   Follow    Changes, Focus, Editing and Quitting on one stream, each message as its own
//             stream would send it, in the order they were told (a browser holds only a few
//             connections to one server, and every open stream keeps one)
//
// A stream ends when its call's context ends, when its queue is closed, or when a send fails
// (that failure is the stream's error); its listener (or page) is removed on every way out.
// Each stream runs on its call's thread and waits on its queue, waking when the call ends.
#pragma once

#include "adapter/webui/connect/service.hpp"
#include "adapter/webui/live/live.hpp"
#include "base/error.hpp"

namespace tarvo::adapter::webui::live {

// Registers the six methods on the vault service ("tarvo.v1.VaultService"); fails when the
// service is another or one of them has a handler already. `live` must outlive the service.
base::Status RegisterLiveStreams(connect::Service& service, Live& live);

}  // namespace tarvo::adapter::webui::live
