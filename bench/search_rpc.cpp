// The Search method of the vault service on a real vault: the program's wiring opens the vault
// with a local sentence encoder (the generated MiniLM-shaped test model), reads its notes and
// books and makes their vectors in the background, and then answers questions through the
// Connect service as the window's page asks them.
//
//   search_rpc WORK VAULT ENCODER [first]
//
// WORK is an empty folder for the vault list and the index; VAULT a vault folder (notes and
// books); ENCODER a folder with onnx/model.onnx and tokenizer.json. Prints how long after opening
// the first vectors were searchable and all of them made, the p50 and p99 of a question asked
// all three ways and by meaning alone, and peak memory. With "first" it stops once the first
// vectors are searchable (to time a vault already read that owes its vectors).
#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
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
  std::fprintf(stderr, "search_rpc: %s\n", what.c_str());
  return 1;
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Questions: the titles of notes picked at random, then a few words of each.
std::vector<std::string> Questions(const fs::path& vault, int count) {
  std::vector<fs::path> notes;
  for (const auto& e : fs::recursive_directory_iterator(vault))
    if (e.is_regular_file() && e.path().extension() == ".md") notes.push_back(e.path());
  std::mt19937 rng(11);
  std::shuffle(notes.begin(), notes.end(), rng);
  std::vector<std::string> out;
  for (const auto& p : notes) {
    std::ifstream in(p);
    std::string line;
    while (std::getline(in, line) && out.size() < static_cast<std::size_t>(count)) {
      if (line.size() > 20 && line[0] != '#' && line[0] != '-') {
        std::istringstream words(line);
        std::string w, q;
        for (int i = 0; i < 3 && words >> w; ++i) q += (q.empty() ? "" : " ") + w;
        out.push_back(q);
        break;
      }
    }
    if (out.size() >= static_cast<std::size_t>(count)) break;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) return Fail("usage: search_rpc WORK VAULT ENCODER [first]");
  const bool firstOnly = argc == 5 && std::string(argv[4]) == "first";
  const fs::path work = argv[1], folder = fs::absolute(argv[2]), encoder = argv[3];
  auto ctx = base::Context::Background();

  container::Config cfg;
  cfg.RegistryPath = (work / "vaults.json").string();
  cfg.IndexPath = (work / "index.db").string();
  cfg.Embedding.Model = {
      .Name = "minilm-test", .Dimensions = 32, .MaxTokens = 128, .Pooling = "mean"};
  cfg.Embedding.Indexing = {.Use = "local",
                            .Local = {.Name = "minilm-test",
                                      .Dir = encoder.string(),
                                      .File = "onnx/model.onnx",
                                      .BatchTexts = 8,
                                      .Download = false}};
  auto id = adapter::filesystem::Identity(adapter::filesystem::Options{})
                .Ensure(folder.string(), std::chrono::system_clock::now());
  if (!id) return Fail(id.error().Message());
  const core::domain::Vault vault{*id, "bench", folder.string()};
  if (auto st = adapter::appstate::VaultRegistry::At(cfg.RegistryPath)->Save(vault); !st)
    return Fail(st.error().Message());

  const auto t0 = Clock::now();
  auto wired = container::Wired::Open(ctx, cfg);
  if (!wired) return Fail(wired.error().Message());
  if (auto shown = (*wired)->Show(ctx, "bench", {}); !shown) return Fail(shown.error().Message());
  auto api = (*wired)->Window();
  const std::string recipe = api.Session.State().Recipe;

  double first = -1, ready = -1;
  for (;;) {
    const auto p = api.Cases.Progress.Progress(ctx, vault.ID, recipe);
    const bool isReady = api.Session.State().Ready;
    if (ready < 0 && isReady) ready = Seconds(t0);
    if (p && first < 0 && p->Embedded > 0) first = Seconds(t0);
    if (firstOnly && first >= 0) {
      std::printf("opening: notes read after %.1f s; first vectors searchable after %.1f s\n",
                  ready, first);
      (void)(*wired)->Close();
      return 0;
    }
    if (p && isReady && p->Chunks > 0 && p->Chunks == p->Embedded &&
        api.Tasking.Current().empty()) {
      std::printf(
          "opening: notes read after %.1f s; first vectors searchable after %.1f s; "
          "all %lld windows with vectors after %.1f s\n",
          ready, first, static_cast<long long>(p->Chunks), Seconds(t0));
      break;
    }
    if (Seconds(t0) > 1800) return Fail("the vectors were not all made within 30 minutes");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  auto service = adapter::webui::connect::Service::Make("tarvo.v1.VaultService");
  if (!service) return Fail(service.error().Message());
  if (auto st = adapter::webui::RegisterVaultService(*service, api); !st)
    return Fail(st.error().Message());
  const auto questions = Questions(folder, 200);
  for (const char* way : {"WAY_UNSPECIFIED", "WAY_MEANING", "WAY_WORDS"}) {
    std::vector<double> ms;
    std::size_t found = 0;
    for (const auto& q : questions) {
      base::http::Request r;
      r.method = "POST";
      r.path = "/tarvo.v1.VaultService/Search";
      r.headers = {{"Content-Type", "application/json"}};
      r.body = nlohmann::json{{"query", q}, {"way", way}}.dump();
      base::http::Recorder w;
      const auto t = Clock::now();
      service->Serve(r, w);
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
      if (w.status != 200) return Fail(w.body);
      found += nlohmann::json::parse(w.body).value("found", nlohmann::json::array()).size();
    }
    std::sort(ms.begin(), ms.end());
    std::printf("Search %s: %zu questions, p50 %.1f ms, p99 %.1f ms, %.1f passages each\n", way,
                ms.size(), ms[ms.size() / 2], ms[ms.size() * 99 / 100],
                double(found) / double(ms.size()));
  }
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  std::printf("peak memory: %ld MB\n", u.ru_maxrss / 1024);
  (void)(*wired)->Close();
  return 0;
}
