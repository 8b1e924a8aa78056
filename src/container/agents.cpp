/*
 * Makes the shown vault reachable for agents and takes that down again. on() calls serveAgents,
 * which fetches the token, starts the endpoint over the core from agentCore, writes the
 * announcement and, when the settings name one, starts the agent that answers in the window. What
 * it returns is a function that undoes these steps. That function is kept in shut_, which so also
 * marks that something is served; off() runs it and clears it. When serveAgents fails, on() gives
 * the reason to the session and prints it.
 */
#include "container/agents.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <utility>

#include "adapter/mcp/endpoint.hpp"
#include "base/files.hpp"
#include "base/http/addresses.hpp"
#include "base/xdg.hpp"
#include "container/claude.hpp"
#include "core/usecase/agent/placing.hpp"

namespace tarvo::container {

namespace fs = std::filesystem;
namespace mcp = adapter::mcp;

namespace {

constexpr std::string_view kNoAgentNamed = "no agent is named in the settings";

}  // namespace

base::Result<std::string> beside(std::string_view name, const Config& cfg) {
  fs::path path;
  if (auto b = cfg.Beside(name)) {
    path = *b;
  } else {
    auto home = base::ConfigHome();
    if (!home) return base::Fail(home.error());
    path = fs::path(*home) / "tarvo" / std::string(name);
  }
  if (auto made = base::MakeFolders(path.parent_path(), 0700); !made)
    return base::Fail(made.error());
  return path.string();
}

base::Result<std::string> token(const Config& cfg) {
  auto path = beside("agents.token", cfg);
  if (!path) return base::Fail(path.error());
  // A file that is missing, cannot be read or is empty counts as no token: a new one is made and
  // takes its place.
  if (auto kept = base::ReadFile(*path); kept && !kept->empty()) return *kept;
  auto random = base::http::RandomToken("the agents' token");
  if (!random) return base::Fail(random.error());
  const std::string made = *random;
  if (auto written = base::ReplaceFile(*path, made, 0600); !written)
    return base::Fail(written.error());
  return made;
}

base::Result<std::function<void()>> announce(std::string_view url, std::string_view token,
                                             const Config& cfg) {
  auto path = beside("agents.json", cfg);
  if (!path) return base::Fail(path.error());
  nlohmann::ordered_json a = {{"url", std::string(url)}, {"token", std::string(token)}};
  if (auto written = base::ReplaceFile(*path, a.dump(2) + "\n", 0600); !written)
    return base::Fail(written.error());
  // Holds its own copy of the path, since `path` ends with this call. Errors are dropped: a file
  // already gone leaves nothing to do.
  return std::function<void()>([p = *path] {
    std::error_code ec;
    fs::remove(p, ec);
  });
}

Reaching::Reaching(base::Context ctx, Wired& wired, AgentOptions opts,
                   std::function<void(const std::string&)> out, std::FILE* errors)
    : ctx_(std::move(ctx)),
      wired_(wired),
      opts_(std::move(opts)),
      out_(std::move(out)),
      errors_(errors) {
  // Done last, with the fields set: from here on a switch on another thread may call on() or
  // off().
  wired_.Session().Listen(this);
}

Reaching::~Reaching() {
  // Unlisten comes first; otherwise a switch could call on() after off() and leave an endpoint
  // running.
  wired_.Session().Unlisten(this);
  off();
}

mcp::Core Reaching::agentCore(const core::domain::Vault& shown, const std::string& root) {
  mcp::Core core;
  // The endpoint serves one vault for its life (a switch starts another), under the name that
  // vault carries now: a rename from either door shows in the next answer.
  core.Showing = [this, shown, root] {
    // Asks the session again at each call. When the IDs differ the window has gone on to another
    // vault, and the one given at the start is used. The lambda holds `this`, so the core must not
    // be used after this object has ended.
    core::domain::Vault now = wired_.Session().Showing();
    return mcp::Shown{now.ID == shown.ID ? now : shown, root};
  };
  core.Cases = &wired_.Cases();
  core.View = &wired_.Live();
  core.Choosing = [this]() -> core::port::Folders* {
    return wired_.Folders().Holding() ? &wired_.Folders() : nullptr;
  };
  core.Switch = &wired_.Session();
  core.WordsAlone = [out = out_](const base::Error& err) {
    out("agents: answering by words alone: " + err.Message());
  };
  return core;
}

base::Result<std::function<base::Status()>> Reaching::serveAgents() {
  // Success with nothing to undo. on() stores this function like any other, so a second on()
  // returns early, and neither token nor announcement is written.
  if (opts_.off) return std::function<base::Status()>([] { return base::Ok(); });
  core::domain::Vault shown = wired_.Session().Showing();
  std::error_code ec;
  fs::path root = fs::absolute(shown.Path, ec);
  if (ec) return base::Fail(base::SystemError("the vault's folder " + shown.Path, ec.value()));

  const Config& cfg = wired_.Configuration();
  auto secret = token(cfg);
  if (!secret) return base::Fail(secret.error());
  mcp::Core core = agentCore(shown, root.lexically_normal().string());
  auto out = out_;
  auto endpoint = mcp::Endpoint::ServeHTTP(
      ctx_, opts_.addr, *secret, [out](const base::Error& err) { out("agents: " + err.Message()); },
      mcp::New(core));
  if (!endpoint) return base::Fail(endpoint.error());
  // Shared, because `closing` and the function returned below both hold it, and std::function
  // needs what it holds to be copyable.
  std::shared_ptr<mcp::Endpoint> served = std::move(*endpoint);

  auto closing = [served] {
    // Takes a context of its own, as ctx_ may have ended by now; closing is given two seconds.
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::seconds(2));
    auto closed = served->Close(ctx);
    cancel();
    return closed;
  };
  // Comes after the endpoint is up, since its URL then carries the real port when port 0 was asked
  // for. If the file cannot be written, the endpoint is closed again.
  auto unannounce = announce(served->URL(), *secret, cfg);
  if (!unannounce) {
    (void)closing();
    return base::Fail(unannounce.error());
  }
  out_("agents: " + served->URL());
  const std::string addr = opts_.addr.empty() ? std::string(mcp::kDefaultAddress) : opts_.addr;
  if (!mcp::Local(addr))
    out_(fmt::format("agents: {} is reachable from the network, not only from this machine", addr));
  // The agent answering in the window works through this endpoint and ends with it: its
  // questions are stopped (their children killed) before the endpoint closes.
  std::shared_ptr<adapter::agent::Agent> answering;
  if (cfg.Agent.Use == "claude") {
    // Missing words do not keep the agent from starting: the failure is reported and an empty map
    // is passed.
    auto words = mcp::Vocabulary(ctx_, core);
    if (!words) out_("agents: the agent's words: " + words.error().Message());
    adapter::agent::Drafting drafts{
        .Tell = [&live = wired_.Live()](const base::Context& c, const core::domain::Editing& e) {
          live.Editing(c, e);
        }};
    // Live edits are placed in the notes of the vault served; without a reader none is drawn.
    if (auto reader = wired_.Readers().Open(shown)) {
      std::shared_ptr<const core::port::VaultReader> notes = std::move(*reader);
      drafts.Where = [notes](const base::Context& c, const std::string& path,
                             const std::string& stood) {
        auto placed = core::usecase::agent::Place(c, *notes, path, stood);
        return adapter::agent::Drafting::Found{placed.From, placed.To, placed.Ok};
      };
    }
    answering =
        Claude(cfg.Agent.Claude, root.lexically_normal().string(), served->URL(), *secret,
               words ? *words : std::map<std::string, mcp::Words>{}, out_, std::move(drafts));
    wired_.Talking().Answers(answering);
  } else {
    wired_.Session().Unreachable(std::string(kNoAgentNamed));
  }
  return std::function<base::Status()>(
      [this, unannounce = *unannounce, closing, answering]() -> base::Status {
        base::Status stopped = base::Ok();
        if (answering) {
          wired_.Talking().Answers(nullptr);
          stopped = answering->Close();
        }
        // The file goes before the endpoint closes, so it does not name an address that has
        // stopped answering.
        unannounce();
        auto closed = closing();
        return !closed ? closed : stopped;
      });
}

void Reaching::on() {
  std::lock_guard lock(mu_);
  if (shut_ || wired_.Session().Showing().ID.empty()) return;
  // Clears the last reason before serving and not after: serveAgents sets one itself when no agent
  // is named, and that one must stay.
  wired_.Session().Unreachable("");
  auto served = serveAgents();
  if (!served) {
    wired_.Session().Unreachable(served.error().Message());
    if (errors_) {
      fmt::print(errors_, "tarvo: no agent: {}\n", served.error().Message());
      std::fflush(errors_);
    }
    return;
  }
  shut_ = std::move(*served);
}

void Reaching::off() {
  // Held until shut_ has finished, so an on() from another thread waits for the old endpoint to be
  // gone.
  std::lock_guard lock(mu_);
  if (!shut_) return;
  auto stopped = shut_();
  // Cleared even when stopping failed, so that the next on() serves afresh.
  shut_ = nullptr;
  if (!stopped && errors_) {
    fmt::print(errors_, "tarvo: agents: {}\n", stopped.error().Message());
    std::fflush(errors_);
  }
}

}  // namespace tarvo::container
