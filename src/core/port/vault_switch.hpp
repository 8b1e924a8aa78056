// VaultSwitch is how a front door shows another vault: the window's vaults service and the agent
// tools call it, and what must follow a switch (the agent endpoint serving the vault now shown,
// the viewer's documents, the window's title) listens to it.
//
// Every operation is safe from any thread. Listeners are told on the thread that switches, and
// must not switch from inside a call.
#pragma once

#include "base/context.hpp"
#include "base/error.hpp"
#include "core/domain/types.hpp"

namespace tarvo::core::port {

// Told around every switch that gets as far as leaving the vault shown.
class SwitchListener {
 public:
  virtual ~SwitchListener() = default;
  // The vault shown is about to be left; nothing of it is in use any more once this returns.
  virtual void Leaving(const domain::Vault& left) = 0;
  // The switch ended with `shown` shown (the vault asked for, the one left when arriving
  // failed, or an empty Vault when neither could be shown).
  virtual void Arrived(const domain::Vault& shown) = 0;
};

class VaultSwitch {
 public:
  virtual ~VaultSwitch() = default;
  // The vault shown; an empty Vault when none is.
  virtual domain::Vault Showing() const = 0;
  // Shows `vault` and returns once it is shown, or why it is not (the vault shown before is
  // shown again when arriving failed).
  virtual base::Status Show(const base::Context& ctx, const domain::Vault& vault) = 0;
  // Starts showing `vault` in the background and returns at once, for a caller that the switch
  // itself would wait for (a request of the endpoint the switch closes). Fails when a switch
  // asked for this way is still running; the switch's own failure is reported, not returned.
  virtual base::Status ShowLater(const domain::Vault& vault) = 0;
  // Tells `listener` of every switch from now on, until Unlisten; it must outlive that.
  virtual void Listen(SwitchListener* listener) = 0;
  virtual void Unlisten(SwitchListener* listener) = 0;
};

}  // namespace tarvo::core::port
