// The agent endpoint kept in step with the vault the window shows. `Reaching` serves an
// endpoint for the shown vault (`on`), stops it (`off`), and runs a vault switch with the
// endpoint off for its length (`around`), so that one endpoint serves exactly one vault. While
// it serves, the announcement file "agents.json" says where agents reach it and with which
// token; the token itself is kept in "agents.token", made once and kept across runs. Both files
// are written with mode 0600 into a folder made with mode 0700, beside the vault list when the
// configuration names one, else in the configuration folder's "tarvo".
//
// `on`, `off` and `around` are safe from any thread: one lock serialises whole switches,
// another `on` and `off`. A switch an agent asks for runs on a thread Reaching owns, since the
// endpoint it closes waits for the very request that asked for it.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "adapter/mcp/core.hpp"
#include "adapter/webui/opened.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "container/config.hpp"
#include "container/wired.hpp"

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

class Reaching {
 public:
  // `out` takes progress lines ("agents: ..."), `errors` the lines beginning "tarvo:".
  Reaching(base::Context ctx, Wired& wired, adapter::webui::Opened& opened, AgentOptions opts,
           std::function<void(const std::string&)> out, std::FILE* errors);
  ~Reaching();  // off, and the end of a switch an agent started
  Reaching(const Reaching&) = delete;
  Reaching& operator=(const Reaching&) = delete;

  void on();
  void off();
  base::Status around(const std::function<base::Status()>& swap);

  // The tools' view of the shown vault; `root` is its folder's absolute path.
  adapter::mcp::Core agentCore(const core::domain::Vault& shown, const std::string& root);

 private:
  // Serves the shown vault; the function returned stops it.
  base::Result<std::function<base::Status()>> serveAgents();
  // Starts showing `vault` on the thread Reaching owns; false when a switch is running already.
  bool openLater(const core::domain::Vault& vault);

  base::Context ctx_;
  Wired& wired_;
  adapter::webui::Opened& opened_;
  AgentOptions opts_;
  std::function<void(const std::string&)> out_;
  std::FILE* errors_;

  std::mutex turn_;  // whole switches
  std::mutex mu_;    // on and off
  std::function<base::Status()> shut_;

  std::mutex later_;  // the switch an agent asked for
  std::atomic<bool> done_switching_{true};
  std::jthread switching_;
};

}  // namespace tarvo::container
