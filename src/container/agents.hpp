// The agent endpoint kept in step with the vault the window shows. `Reaching` serves an
// endpoint for the shown vault (`on`) and stops it (`off`); it listens to the session's switches
// and turns the endpoint off while one leaves a vault and on again for the vault then shown, so
// that one endpoint serves exactly one vault. While
// it serves, the announcement file "agents.json" says where agents reach it and with which
// token; the token itself is kept in "agents.token", made once and kept across runs. Both files
// are written with mode 0600 into a folder made with mode 0700, beside the vault list when the
// configuration names one, else in the configuration folder's "tarvo".
//
// `on` and `off` are safe from any thread; one lock serialises them. A switch an agent asks for
// runs on a thread of the session (ShowLater), since the endpoint it closes waits for the very
// request that asked for it.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "adapter/mcp/core.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "container/config.hpp"
#include "container/wired.hpp"
#include "core/port/vault_switch.hpp"

namespace tarvo::container {

// The path of the agent file `name`; its folder is made (0700) when missing.
base::Result<std::string> beside(std::string_view name, const Config& cfg);
// The endpoint's token: the one kept in "agents.token", else a new one (32 random bytes in
// unpadded base64url) kept there from now on.
base::Result<std::string> token(const Config& cfg);
// Writes "agents.json" with the endpoint's address and token; the function returned removes it.
base::Result<std::function<void()>> announce(std::string_view url, std::string_view token,
                                             const Config& cfg);

// Where and whether agents reach the shown vault.
struct AgentOptions {
  std::string addr;  // the listen address; empty: "127.0.0.1:7717"
  bool off = false;  // agents may not reach the vault
};

class Reaching final : public core::port::SwitchListener {
 public:
  // `out` takes progress lines ("agents: ..."), `errors` the lines beginning "tarvo:". Listens
  // to the switches of `wired`'s session from now on; Show must have succeeded.
  Reaching(base::Context ctx, Wired& wired, AgentOptions opts,
           std::function<void(const std::string&)> out, std::FILE* errors);
  ~Reaching() override;  // stops listening (a switch running ends first), then off
  Reaching(const Reaching&) = delete;
  Reaching& operator=(const Reaching&) = delete;

  void on();
  void off();

  // SwitchListener: off while a vault is left, on for the vault then shown.
  void Leaving(const core::domain::Vault&) override { off(); }
  void Arrived(const core::domain::Vault&) override { on(); }

  // The tools' view of the shown vault; `root` is its folder's absolute path.
  adapter::mcp::Core agentCore(const core::domain::Vault& shown, const std::string& root);

 private:
  // Serves the shown vault; the function returned stops it.
  base::Result<std::function<base::Status()>> serveAgents();
  base::Context ctx_;
  Wired& wired_;
  AgentOptions opts_;
  std::function<void(const std::string&)> out_;
  std::FILE* errors_;

  std::mutex mu_;  // on and off
  std::function<base::Status()> shut_;
};

}  // namespace tarvo::container
