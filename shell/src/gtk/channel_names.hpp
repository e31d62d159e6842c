// Names the UI process and the channel's web-process module agree on.
#pragma once

namespace shell::gtk {

// The isolated script world of the channel relay, in the top frame only.
inline constexpr const char* kChannelWorld = "keel-channel";
// The module's function in that world: send(message, deliver, fail, call) carries a relay message
// to the UI process and calls deliver(answer), or fail(call, reason) when it is refused.
inline constexpr const char* kChannelSend = "__keelSend";
// The user messages between the two processes, each carrying its text as bytes ("ay"): a call,
// and its answer or refusal as the reply.
inline constexpr const char* kChannelCall = "keel:call";
inline constexpr const char* kChannelAnswer = "keel:answer";
inline constexpr const char* kChannelRefusal = "keel:refusal";

}  // namespace shell::gtk
