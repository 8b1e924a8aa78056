// The vault service's Search by words and Names on a real vault, without an embedder: the
// program's wiring opens the vault, reads its notes, and then answers each question given as the
// window's page asks it (Search with WAY_WORDS and a limit of 20; Names with a limit of 20),
// through the Connect service, 200 times each. Prints the p50 of each.
//
//   words_rpc WORK VAULT words Q... [names P...]
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "adapter/appstate/vault_registry.hpp"
#include "adapter/filesystem/identity.hpp"
#include "adapter/webui/api.hpp"
#include "adapter/webui/connect/service.hpp"
#include "adapter/webui/vault_service.hpp"
#include "base/http/recorder.hpp"
#include "container/wired.hpp"

namespace fs = std::filesystem;
using namespace tarvo;
using Clock = std::chrono::steady_clock;

namespace {

int Fail(const std::string& what) {
  std::fprintf(stderr, "words_rpc: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || std::string(argv[3]) != "words")
    return Fail("usage: words_rpc WORK VAULT words Q... [names P...]");
  const fs::path work = argv[1], folder = fs::absolute(argv[2]);
  std::vector<std::pair<std::string, std::string>> asked;  // method, question
  std::string method = "Search";
  for (int i = 4; i < argc; ++i) {
    if (std::string(argv[i]) == "names") {
      method = "Names";
      continue;
    }
    asked.emplace_back(method, argv[i]);
  }
  auto ctx = base::Context::Background();
  container::Config cfg;
  cfg.RegistryPath = (work / "vaults.json").string();
  cfg.IndexPath = (work / "index.db").string();
  auto id = adapter::filesystem::Identity(adapter::filesystem::Options{})
                .Ensure(folder.string(), std::chrono::system_clock::now());
  if (!id) return Fail(id.error().Message());
  const core::domain::Vault vault{*id, "bench", folder.string()};
  if (auto st = adapter::appstate::VaultRegistry::At(cfg.RegistryPath)->Save(vault); !st)
    return Fail(st.error().Message());
  auto wired = container::Wired::Open(ctx, cfg);
  if (!wired) return Fail(wired.error().Message());
  if (auto shown = (*wired)->Show(ctx, "bench", {}); !shown) return Fail(shown.error().Message());
  auto api = (*wired)->Window();
  const auto t0 = Clock::now();
  while (!api.Session.State().Ready) {
    if (Clock::now() - t0 > std::chrono::minutes(30)) return Fail("the notes were not read");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  auto service = adapter::webui::connect::Service::Make("tarvo.v1.VaultService");
  if (!service) return Fail(service.error().Message());
  if (auto st = adapter::webui::RegisterVaultService(*service, api); !st)
    return Fail(st.error().Message());
  for (const auto& [m, q] : asked) {
    std::vector<double> ms;
    std::size_t found = 0;
    for (int i = 0; i < 200; ++i) {
      base::http::Request r;
      r.method = "POST";
      r.path = "/tarvo.v1.VaultService/" + m;
      r.headers = {{"Content-Type", "application/json"}};
      nlohmann::json body{{"query", q}, {"limit", 20}};
      if (m == "Search") body["way"] = "WAY_WORDS";
      r.body = body.dump();
      base::http::Recorder w;
      const auto t = Clock::now();
      service->Serve(r, w);
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
      if (w.status != 200) return Fail(w.body);
      auto answer = nlohmann::json::parse(w.body);
      found = answer.value("found", nlohmann::json::array()).size();
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%s \"%s\": p50 %.2f ms (%zu found)\n", m.c_str(), q.c_str(), ms[ms.size() / 2],
                found);
  }
  (void)(*wired)->Close();
  return 0;
}
