// What the core knows of an agent at work: the kinds of steps it takes, by which a conversation
// shows each of its tool calls.
#pragma once

namespace tarvo::core::port {

// What a step of an agent does to the vault.
enum class Kind { Outside, Looking, Writing, Removing, Moving, Searching };

}  // namespace tarvo::core::port
