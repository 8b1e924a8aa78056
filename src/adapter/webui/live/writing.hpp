// Writing is the gate every write of the vault service passes (base::Gate): while it is open a
// write begins at once; once it is sealed no write begins, and the writes already running can be
// waited for. Settling seals it before the window closes or the vault is switched, so nothing
// half-written is left behind; a switch opens it again.
//
// Safe from any thread, as base::Gate is.
#pragma once

#include "base/error.hpp"
#include "base/gate.hpp"

namespace tarvo::adapter::webui::live {

// "this vault is closing": a write refused because the gate is sealed.
extern const base::Error errClosing;

using Writing = base::Gate;

// One write through the gate, for the length of a scope:
//
//   InFlight write(gate);
//   if (!write) return <"unavailable", errClosing>;
using InFlight = base::InFlight;

}  // namespace tarvo::adapter::webui::live
