// Hub is a client of a Hugging Face-style model hub: it lists the files a repository publishes
// (with their sizes and, for large files, their SHA-256), and fetches files into a local cache,
// one folder per repository. A file arrives under its own name with ".incomplete" appended and
// is renamed once whole and checked; a fetch that breaks off resumes from the bytes already
// there, on a later try or a later start. A file already in the cache is not fetched again.
//
// Repository names and file paths come from outside (the settings, the hub's listing): they are
// checked before they reach an address or a path, so none can step out of the cache.
//
// Hub holds no state between calls besides the cache on disk; calls are safe from any thread,
// but two fetches of the same file at once must be avoided by the caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/http/client.hpp"

namespace tarvo::adapter::embed::onnx {

struct HubOptions {
  std::string Base = "https://huggingface.co";  // the hub's address
  std::string Cache;                            // where repositories are kept
  std::string Revision = "main";
  std::chrono::milliseconds Stall{60'000};  // a download that brings nothing this long fails
  int Tries = 5;                            // attempts per file, each resuming the last
  std::chrono::milliseconds Pause{1000};    // before a retry
};

// A file of a repository: its path from the repository's root, its size (-1 when unknown) and
// its SHA-256 in hex (empty when the hub names none).
struct HubFile {
  std::string Path;
  std::int64_t Size = -1;
  std::string Sha256;
  bool operator==(const HubFile&) const = default;
};

class Hub {
 public:
  Hub(HubOptions options, base::http::Client& http);

  // The files directly inside `folder` ("" for the root) of `repo`.
  base::Result<std::vector<HubFile>> List(const base::Context& ctx, const std::string& repo,
                                          const std::string& folder);
  // Fetches `file` into the cache unless it is there; the local path.
  base::Result<std::string> Fetch(const base::Context& ctx, const std::string& repo,
                                  const HubFile& file);
  // The repository's folder in the cache.
  std::string Folder(const std::string& repo) const;

 private:
  base::Status TryFetch(const base::Context& ctx, const std::string& url, const std::string& part,
                        std::int64_t size, bool& permanent);

  HubOptions options_;
  base::http::Client& http_;
};

// Whether `repo` is a repository name the hub could have ("owner/name" or "name").
bool ValidRepository(const std::string& repo);

}  // namespace tarvo::adapter::embed::onnx
