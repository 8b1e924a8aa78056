/*
 * Turns the options for a model into two local paths, the model file and its tokenizer. A given
 * directory is only checked; otherwise the repository's "onnx" folder and root are listed through
 * Hub, the files belonging to the model are picked and fetched one by one, and a background thread
 * reports progress meanwhile. That thread shares nothing with the fetching but the cache folder:
 * it measures the files there, finished or not, against the listed sizes.
 */
#include "adapter/embed/onnx/locate.hpp"

#include <fmt/ranges.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <thread>

#include "adapter/embed/onnx/hub.hpp"

namespace tarvo::adapter::embed::onnx {

namespace fs = std::filesystem;

namespace {

// Listed paths are cut by this name's length plus one for the slash, so they must all begin with
// it.
constexpr std::string_view kFolder = "onnx";

// stat follows links, so a link to a regular file passes while a directory is refused.
base::Status MustExist(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return base::Fail(base::SystemError(path, errno));
  if (!S_ISREG(st.st_mode)) return base::Failf("{} is not a file", path);
  return base::Ok();
}

// The files of the folder that belong with `file`: the file first, then every other file except
// other models and what belongs to them (their external weights).
std::vector<HubFile> Wanted(const std::vector<HubFile>& files, const std::string& file) {
  // "onnx/model.onnx" becomes "model.onnx".
  auto name_of = [](const HubFile& f) { return f.Path.substr(kFolder.size() + 1); };
  std::vector<std::string> others;
  for (const auto& f : files)
    if (auto n = name_of(f); n != file && n.ends_with(".onnx")) others.push_back(n);
  std::vector<HubFile> wanted;
  for (const auto& f : files)
    if (name_of(f) == file) wanted.push_back(f);
  for (const auto& f : files) {
    const std::string n = name_of(f);
    if (n == file) continue;
    const bool own = n.starts_with(file);
    // Another model is dropped here too, since its name starts with itself. For "model.onnx"
    // beside "model_q.onnx", "model.onnx_data" is its own and stays, "model_q.onnx_data" goes, and
    // a "config.json" belongs to neither and stays.
    const bool theirs = std::any_of(others.begin(), others.end(),
                                    [&](const std::string& o) { return n.starts_with(o); });
    if (own || !theirs) wanted.push_back(f);
  }
  return wanted;
}

// Tells `tell` how much of `wanted` has arrived, once every `every`, by the sizes of the files
// growing in the repository's cache folder, until stopped.
class Progress {
 public:
  Progress(const Fetching& tell, std::string folder, const std::vector<HubFile>& wanted,
           std::chrono::milliseconds every) {
    std::int64_t total = 0;
    for (const auto& f : wanted) {
      // An unknown size, -1, counts as 0 both here and in the total, so it cannot pull the sum
      // down.
      expected_[f.Path] = std::max<std::int64_t>(f.Size, 0);
      total += std::max<std::int64_t>(f.Size, 0);
    }
    if (!tell || total <= 0) return;
    // expected_ is filled before the thread starts and not changed afterwards, so the thread reads
    // it without a lock.
    thread_ =
        std::jthread([this, tell, folder = std::move(folder), total, every](std::stop_token stop) {
          std::mutex mu;
          std::condition_variable_any cv;
          for (;;) {
            {
              std::unique_lock lock(mu);
              // wait_for returns the predicate's value, false here, whether the time ran out or a
              // stop came; stop_requested() tells the two apart. A stop wakes the wait at once.
              // The first report comes only after one `every`, so a quick fetch may tell nothing.
              if (cv.wait_for(lock, stop, every, [] { return false; }) || stop.stop_requested())
                return;
            }
            tell(std::min(Arrived(folder), total), total);
          }
        });
  }
  // Joining here means `tell` is not called once Locate has returned, by whichever path.
  ~Progress() {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
  }

 private:
  std::int64_t Arrived(const std::string& folder) const {
    std::int64_t sum = 0;
    std::error_code ec;
    // With the error code a folder that does not exist yet gives a sum of 0 instead of an
    // exception.
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file(ec)) continue;
      std::string rel = fs::relative(it->path(), folder, ec).generic_string();
      // A file counts under its final name before and after the rename, so finishing it does not
      // change the sum.
      if (rel.ends_with(".incomplete"))
        rel.resize(rel.size() - std::string_view(".incomplete").size());
      auto found = expected_.find(rel);
      if (found == expected_.end()) continue;
      // Capped at the listed size, so one overlong file cannot stand in for bytes of another.
      sum += std::min<std::int64_t>(std::int64_t(it->file_size(ec)), found->second);
    }
    return sum;
  }

  std::map<std::string, std::int64_t> expected_;
  std::jthread thread_;
};

}  // namespace

base::Result<Located> Locate(const base::Context& ctx, const Options& options,
                             const Fetching& tell) {
  const std::string file = options.File.empty() ? "model.onnx" : options.File;
  // A directory takes precedence over the repository name and needs neither network nor cache.
  if (!options.Dir.empty()) {
    Located at{(fs::path(options.Dir) / file).string(),
               (fs::path(options.Dir) / "tokenizer.json").string()};
    for (const auto& p : {at.Model, at.Tokenizer})
      if (auto ok = MustExist(p); !ok)
        return base::Fail(base::Wrap(ok.error(), fmt::format("model directory {}", options.Dir)));
    return at;
  }
  const std::string& repo = options.Name;
  if (repo.empty()) return base::Fail("no model to run: name a repository or a directory");
  if (!options.Download)
    return base::Failf(
        "{} is not on this machine: set local.dir to where it is, or local.download to fetch it",
        repo);
  if (options.Cache.empty())
    return base::Failf("{}: no cache folder to fetch the model into", repo);

  base::http::Client http;
  // Revision, tries and pause keep the defaults of HubOptions. Hub holds a reference to `http`,
  // which must therefore be declared before it.
  Hub hub({.Base = options.Hub, .Cache = options.Cache, .Stall = options.Stall}, http);
  auto listed = hub.List(ctx, repo, std::string(kFolder));
  if (!listed)
    return base::Fail(base::Wrap(listed.error(), fmt::format("what {} publishes", repo)));
  std::vector<std::string> names;
  for (const auto& f : *listed) names.push_back(f.Path.substr(kFolder.size() + 1));
  // Checked before any download, so a mistyped file name costs only a listing.
  if (std::find(names.begin(), names.end(), file) == names.end())
    return base::Failf("{} publishes no {}/{}: it has [{}]", repo, kFolder, file,
                       fmt::join(names, " "));
  auto root = hub.List(ctx, repo, "");
  if (!root) return base::Fail(base::Wrap(root.error(), fmt::format("what {} publishes", repo)));
  const auto at_root = std::find_if(root->begin(), root->end(),
                                    [](const HubFile& f) { return f.Path == "tokenizer.json"; });

  auto wanted = Wanted(*listed, file);
  // The root's tokenizer is fetched apart from `wanted` but must be in the total, or progress
  // would be full too early.
  std::vector<HubFile> counted = wanted;
  if (at_root != root->end()) counted.push_back(*at_root);
  Progress progress(tell, hub.Folder(repo), counted, options.Every);

  Located at;
  for (const auto& f : wanted) {
    auto got = hub.Fetch(ctx, repo, f);
    if (!got) return base::Fail(base::Wrap(got.error(), fmt::format("fetching {}", f.Path)));
    const std::string name = f.Path.substr(kFolder.size() + 1);
    if (name == file) at.Model = *got;
    // A tokenizer beside the model serves only when the root has none; the root's replaces it
    // below.
    if (name == "tokenizer.json") at.Tokenizer = *got;
  }
  if (at_root != root->end()) {
    auto got = hub.Fetch(ctx, repo, *at_root);
    if (!got) return base::Fail(base::Wrap(got.error(), "fetching tokenizer.json"));
    at.Tokenizer = *got;
  }
  if (at.Tokenizer.empty()) return base::Failf("{} publishes no tokenizer.json", repo);
  return at;
}

}  // namespace tarvo::adapter::embed::onnx
