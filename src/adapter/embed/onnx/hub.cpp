/*
 * Lists the files of a repository on a model hub and fetches them into a cache folder. List
 * follows the pages of the JSON listing and yields HubFile entries, whose path, size and SHA-256
 * steer Fetch. Fetch returns at once if the file is there; otherwise TryFetch fills an
 * `.incomplete` file beside it over one or more tries, and the file gets its final name only after
 * the digest check. Bytes from a broken try stay on disk, so that the next one can resume.
 */
#include "adapter/embed/onnx/hub.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/fd.hpp"
#include "base/files.hpp"
#include "base/json.hpp"

namespace tarvo::adapter::embed::onnx {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Accepts relative paths without empty, "." or ".." parts, so that a path joined to a folder stays
// below it: "onnx/model.onnx" passes, "../x" and "a//b" do not.
bool ValidPath(const std::string& path) {
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string::npos ||
      path.find('\\') != std::string::npos)
    return false;
  std::size_t at = 0;
  // `<=` rather than `<`, so that a trailing slash is seen: in "a/" the last part starts at 2, the
  // size, and is empty.
  while (at <= path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    std::string_view part(path.data() + at, slash - at);
    if (part.empty() || part == "." || part == "..") return false;
    at = slash + 1;
  }
  return true;
}

// The next page of a listing, from a `Link: <url>; rel="next"` field.
std::string NextPage(std::string_view link) {
  static const RE2 next(R"(<([^>]+)>\s*;\s*rel="?next"?)");
  std::string url;
  // Without a match `url` stays empty, which ends the loop in List.
  RE2::PartialMatch(link, next, &url);
  return url;
}

base::Result<std::string> Sha256Of(const std::string& path) {
  base::Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return base::Fail(base::SystemError(path, errno));
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
  // Read in pieces of 1 MiB, so a large model file is never held in memory whole.
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = read(fd.Get(), buf.data(), buf.size());
    // A signal interrupted the read before any data came; it is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      EVP_MD_CTX_free(md);
      return base::Fail(base::SystemError(path, errno));
    }
    if (n == 0) break;
    EVP_DigestUpdate(md, buf.data(), std::size_t(n));
  }
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(md, sum, &len);
  EVP_MD_CTX_free(md);
  std::string hex;
  // Lowercase with two digits a byte, the same form List accepts, so Fetch can compare the strings
  // directly.
  for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", sum[i]);
  return hex;
}

// -1 when the file cannot be examined, which keeps a missing file apart from an empty one.
std::int64_t SizeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? std::int64_t(st.st_size) : -1;
}

// The casts matter: std::isspace is undefined for a negative char, and an error body may hold any
// bytes.
std::string Trimmed(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t b = 0;
  while (b < s.size() && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  return s.substr(b);
}

}  // namespace

bool ValidRepository(const std::string& repo) {
  // One name or two joined by a slash, each of 1 to 96 characters and starting with a letter or
  // digit. "org/model" passes; "a..b" fits the pattern and is refused by the next line.
  static const RE2 name(R"([A-Za-z0-9][A-Za-z0-9._-]{0,95}(/[A-Za-z0-9][A-Za-z0-9._-]{0,95})?)");
  return RE2::FullMatch(repo, name) && repo.find("..") == std::string::npos;
}

// Trailing slashes go, because the URLs and the same-hub check in List add their own.
Hub::Hub(HubOptions options, base::http::Client& http) : options_(std::move(options)), http_(http) {
  while (!options_.Base.empty() && options_.Base.back() == '/') options_.Base.pop_back();
}

std::string Hub::Folder(const std::string& repo) const {
  std::string flat;
  // "org/model" is kept in "models--org--model", one folder per repository whatever its slashes.
  for (char c : repo) flat += c == '/' ? std::string("--") : std::string(1, c);
  return (fs::path(options_.Cache) / ("models--" + flat)).string();
}

base::Result<std::vector<HubFile>> Hub::List(const base::Context& ctx, const std::string& repo,
                                             const std::string& folder) {
  if (!ValidRepository(repo)) return base::Failf("{:?} is not a repository name", repo);
  if (!folder.empty() && !ValidPath(folder)) return base::Failf("{:?} is not a folder", folder);
  std::string url = fmt::format("{}/api/models/{}/tree/{}", options_.Base, repo, options_.Revision);
  if (!folder.empty()) url += "/" + folder;
  std::vector<HubFile> files;
  // The cap of 1000 pages stops a listing whose next links run in a circle.
  for (int page = 0; !url.empty(); ++page) {
    if (page >= 1000) return base::Fail("the hub's listing does not end");
    auto got =
        http_.Do(ctx, {.url = url, .timeout = std::chrono::seconds(60), .body_limit = 16 << 20});
    if (!got) return base::Fail(got.error());
    if (got->status == 404)
      return base::Failf("the hub has no {} (404)", folder.empty() ? repo : repo + "/" + folder);
    if (got->status != 200)
      return base::Failf("the hub answered {} {}: {}", got->status,
                         base::http::StatusText(got->status), Trimmed(got->body.substr(0, 4096)));
    // Parsed without exceptions: text that is no JSON gives a discarded value, tested next.
    Json j = Json::parse(got->body, nullptr, false);
    if (j.is_discarded() || !j.is_array())
      return base::Fail("the hub's listing is not a list of files");
    for (const auto& e : j) {
      if (!e.is_object() || e.value("type", "") != "file" || !e.contains("path") ||
          !e["path"].is_string())
        continue;
      // Until the listing says more, -1 stands for an unknown size and the empty digest for
      // nothing to compare.
      HubFile f{e["path"].get<std::string>(), -1, ""};
      // The path becomes part of a local file name in Fetch, so a bad one fails the whole listing
      // instead of being skipped.
      if (!ValidPath(f.Path)) return base::Failf("the hub lists a file named {:?}", f.Path);
      if (e.contains("size") && e["size"].is_number_integer())
        f.Size = e["size"].get<std::int64_t>();
      // A size given here replaces the one above, and the digest is taken from nowhere else.
      if (e.contains("lfs") && e["lfs"].is_object()) {
        const auto& lfs = e["lfs"];
        if (lfs.contains("size") && lfs["size"].is_number_integer())
          f.Size = lfs["size"].get<std::int64_t>();
        std::string oid = lfs.value("oid", "");
        if (oid.starts_with("sha256:")) oid = oid.substr(7);
        // Anything but 64 lowercase hex digits leaves the digest empty, and Fetch then does not
        // compare one.
        if (RE2::FullMatch(oid, "[0-9a-f]{64}")) f.Sha256 = oid;
      }
      files.push_back(std::move(f));
    }
    url = NextPage(got->Header("Link"));
    // A next page elsewhere than the hub itself is not followed.
    if (!url.empty() && !url.starts_with(options_.Base + "/")) url.clear();
  }
  return files;
}

// Makes one attempt to complete `part`. `permanent` tells Fetch whether another try is pointless;
// it stays false for failures that may pass. `have` counts the bytes of the file that are in
// place, from earlier tries and this one.
base::Status Hub::TryFetch(const base::Context& ctx, const std::string& url,
                           const std::string& part, std::int64_t size, bool& permanent) {
  permanent = false;
  std::int64_t have = std::max<std::int64_t>(SizeOf(part), 0);
  // More bytes than the listed size cannot be the start of this file, so it begins anew.
  if (size >= 0 && have > size) {
    (void)truncate(part.c_str(), 0);
    have = 0;
  }
  // An earlier call may have received everything and stopped before the rename; no request is
  // needed then.
  if (size >= 0 && have == size) return base::Ok();
  // Opened without O_TRUNC, which would throw away the bytes to resume from.
  base::Fd fd(open(part.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (!fd) {
    permanent = true;
    return base::Fail(base::SystemError(part, errno));
  }
  // Asked for uncompressed, because the resume offset and the size checks count bytes of the file
  // itself.
  base::http::ClientRequest req{.url = url,
                                .timeout = std::chrono::milliseconds(0),
                                .stall = options_.Stall,
                                .compressed = false};
  // With 1000 bytes kept, "bytes=1000-" asks for everything from offset 1000 on.
  if (have > 0) req.headers.emplace_back("Range", fmt::format("bytes={}-", have));
  bool started = false;
  std::string refusal;
  base::Status wrote = base::Ok();
  auto sink = [&](const base::http::ClientResponse& head, std::string_view bytes) {
    // The status decides where writing starts, and it is first known when the first bytes arrive.
    if (!started) {
      started = true;
      if (head.status == 200) {
        // The whole file again: what was kept is not a prefix the server agreed to.
        if (ftruncate(fd.Get(), 0) != 0) {
          wrote = base::Fail(base::SystemError(part, errno));
          return false;
        }
        have = 0;
      }
      // Offset 0 after a 200, which has just reset `have`, or the end of the kept bytes after a
      // 206.
      if (head.status == 200 || head.status == 206)
        if (lseek(fd.Get(), have, SEEK_SET) < 0) {
          wrote = base::Fail(base::SystemError(part, errno));
          return false;
        }
    }
    // The body of a refusal must not reach the file. Up to 4096 bytes of it are kept for the error
    // message.
    if (head.status != 200 && head.status != 206) {
      if (refusal.size() < 4096) refusal.append(bytes.substr(0, 4096 - refusal.size()));
      return true;
    }
    // Checked before writing, so the file never outgrows its listing: with 90 of 100 bytes in
    // place, a piece of 20 is refused.
    if (size >= 0 && have + std::int64_t(bytes.size()) > size) {
      wrote = base::Failf("the hub sent more than the {} bytes it listed", size);
      return false;
    }
    wrote = base::WriteAll(fd.Get(), bytes, part);
    have += std::int64_t(bytes.size());
    return bool(wrote);
  };
  auto got = http_.Do(ctx, req, sink);
  // Looked at before `got`: if the sink broke off the transfer, its own error names the cause.
  if (!wrote) return base::Fail(wrote.error());
  if (!got) return base::Fail(got.error());
  if (got->status == 416) {  // the kept bytes are no prefix of the file: start again
    (void)ftruncate(fd.Get(), 0);
    // `permanent` is still false, so the next try begins from an empty file.
    return base::Fail("the hub refused to resume (416)");
  }
  if (got->status != 200 && got->status != 206) {
    // Being throttled (429) or a server error may pass with time; a 404 will be the same on the
    // next try.
    permanent = got->status != 429 && got->status < 500;
    return base::Failf("the hub answered {} {}: {}", got->status,
                       base::http::StatusText(got->status), Trimmed(refusal));
  }
  // The data has to be on disk before Fetch renames the file, or a crash could leave the final
  // name on missing contents.
  if (fsync(fd.Get()) != 0) return base::Fail(base::SystemError(part, errno));
  if (auto ok = fd.Close(part); !ok) return ok;
  // A short transfer is an error, but its bytes stay: after 60 of 100, the next try asks from byte
  // 60.
  if (size >= 0 && have != size)
    return base::Failf("the download broke off at {} of {} bytes", have, size);
  return base::Ok();
}

base::Result<std::string> Hub::Fetch(const base::Context& ctx, const std::string& repo,
                                     const HubFile& file) {
  if (!ValidRepository(repo)) return base::Failf("{:?} is not a repository name", repo);
  if (!ValidPath(file.Path)) return base::Failf("{:?} is not a file name", file.Path);
  const std::string target = (fs::path(Folder(repo)) / file.Path).string();
  const std::string part = target + ".incomplete";
  // A file fetched here gets this name only after its checks, so its size alone decides. With no
  // listed size, an existing file is taken as it is.
  if (const auto size = SizeOf(target); size >= 0 && (file.Size < 0 || size == file.Size))
    return target;
  // A path such as "onnx/model.onnx" needs its subfolder before the partial file can be opened.
  if (auto ok = base::MakeFolders(fs::path(target).parent_path()); !ok)
    return base::Fail(ok.error());
  const std::string url =
      fmt::format("{}/{}/resolve/{}/{}", options_.Base, repo, options_.Revision, file.Path);
  base::Status last = base::Ok();
  // At least one try is made, and the pause falls only between tries.
  for (int attempt = 1; attempt <= std::max(1, options_.Tries); ++attempt) {
    if (attempt > 1)
      if (auto slept = ctx.Sleep(options_.Pause); !slept) return base::Fail(slept.error());
    bool permanent = false;
    last = TryFetch(ctx, url, part, file.Size, permanent);
    if (last) break;
    // After a cancel the context's error is returned in place of the transfer error it caused.
    if (ctx.Done()) return base::Fail(ctx.Err().error());
    if (permanent) return base::Fail(last.error());
  }
  if (!last) return base::Fail(last.error());
  if (!file.Sha256.empty()) {
    auto sum = Sha256Of(part);
    if (!sum) return base::Fail(sum.error());
    // The damaged bytes are removed, since otherwise the next Fetch would find a partial file of
    // full size, download nothing and fail here again.
    if (*sum != file.Sha256) {
      (void)unlink(part.c_str());
      return base::Failf("{} arrived damaged: its SHA-256 is {}, and the hub lists {}", file.Path,
                         *sum, file.Sha256);
    }
  }
  // The partial file lies in the same folder, so the rename stays on one file system and the
  // complete file appears in one step.
  if (rename(part.c_str(), target.c_str()) != 0)
    return base::Fail(base::SystemError(fmt::format("keeping {}", target), errno));
  // Syncs the folder too, because the new name is recorded there and not in the file.
  base::SyncFolder(fs::path(target).parent_path().string());
  return target;
}

}  // namespace tarvo::adapter::embed::onnx
