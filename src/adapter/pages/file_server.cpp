#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/pages/http_date.hpp"
#include "adapter/pages/pages.hpp"
#include "base/utf.hpp"
#include "base/vault_path.hpp"

namespace tarvo::adapter::pages {

namespace http = base::http;

std::string_view ContentTypeOf(std::string_view path) {
  std::string ext = base::ExtOf(path);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  struct Kind {
    std::string_view ext, type;
  };
  static constexpr Kind kKinds[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".woff2", "font/woff2"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".ico", "image/x-icon"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const Kind& k : kKinds) {
    if (ext == k.ext) return k.type;
  }
  return "application/octet-stream";
}

namespace {

constexpr std::size_t kChunk = 256 * 1024;

// The build names every file under "built/" by a hash of its bytes: a name never changes its
// bytes, so those may be kept for good. The start page names them and must be asked for each
// time; the few other files (the icon) may be kept but are checked again first.
std::string_view CachingOf(std::string_view path) {
  if (path.starts_with("built/")) return "public, max-age=31536000, immutable";
  if (path == "index.html" || path.ends_with("/index.html")) return "no-store";
  return "no-cache";
}

// A short plain-text answer (its body left out for HEAD).
void Answer(const http::Request& r, http::ResponseWriter& w, int status, std::string_view text,
            http::Headers headers = {}) {
  std::string body = fmt::format("{}\n", text);
  headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  headers.emplace_back("Cache-Control", "no-store");
  headers.emplace_back("X-Content-Type-Options", "nosniff");
  headers.emplace_back("Content-Length", std::to_string(body.size()));
  w.Start(status, std::move(headers));
  if (r.method != "HEAD") w.Write(body);
  w.Finish();
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The request path with its escapes undone; none when an escape is malformed.
std::optional<std::string> Unescape(std::string_view p) {
  std::string out;
  out.reserve(p.size());
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '%') {
      out += p[i];
      continue;
    }
    if (i + 2 >= p.size()) return std::nullopt;
    int hi = Hex(p[i + 1]), lo = Hex(p[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// The path inside the tree a request names ("" for the root), or none when it is not one a
// tree can hold: malformed escapes, not rooted, a NUL, a backslash, or a ".." element.
std::optional<std::string> TreePath(std::string_view target) {
  if (target.empty()) target = "/";
  auto path = Unescape(target);
  if (!path || path->front() != '/') return std::nullopt;
  if (path->find('\0') != std::string::npos || path->find('\\') != std::string::npos) {
    return std::nullopt;
  }
  std::string_view rest = *path;
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view element = rest.substr(0, slash);
    if (element == "..") return std::nullopt;
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
  }
  std::string clean = base::CleanPath(std::string_view(*path).substr(1));
  return clean == "." ? std::string() : clean;
}

std::string_view Trim(std::string_view s) {
  return base::TrimSpace(s);
}

// Calls `each` with every element of a comma-separated header list, trimmed, empty ones skipped.
template <typename F>
void Elements(std::string_view list, F&& each) {
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view el = Trim(list.substr(0, comma));
    if (!el.empty()) each(el);
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
  }
}

// Whether `tag` (as the client sent it) names the file's entity tag. Weak comparison ignores a
// "W/" on either side; strong comparison takes no weak tag.
bool SameTag(std::string_view tag, std::string_view etag, bool weak) {
  if (tag.starts_with("W/")) {
    if (!weak) return false;
    tag.remove_prefix(2);
  }
  return tag == etag;
}

bool AnyTag(std::string_view list, std::string_view etag, bool weak) {
  bool any = false;
  Elements(list, [&](std::string_view el) { any = any || el == "*" || SameTag(el, etag, weak); });
  return any;
}

struct Span {
  std::uint64_t first = 0, last = 0;  // inclusive
};

enum class Ranged { kWhole, kPart, kUnsatisfiable };

bool Number(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec == std::errc::result_out_of_range) out = UINT64_MAX;  // a size no file has
  return ptr == s.data() + s.size() || ec == std::errc::result_out_of_range;
}

// Reads a Range header for a file of `size` bytes. Another unit than bytes, or several ranges,
// serve the whole file; a malformed or unsatisfiable bytes range is refused.
Ranged ReadRange(std::string_view header, std::uint64_t size, Span& span) {
  header = Trim(header);
  if (header.size() < 6 || !base::EqualFold(header.substr(0, 6), "bytes=")) return Ranged::kWhole;
  std::vector<std::string_view> specs;
  Elements(header.substr(6), [&](std::string_view el) { specs.push_back(el); });
  if (specs.size() > 1) return Ranged::kWhole;
  if (specs.empty()) return Ranged::kUnsatisfiable;
  std::string_view spec = specs.front();
  std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return Ranged::kUnsatisfiable;
  std::string_view a = Trim(spec.substr(0, dash)), b = Trim(spec.substr(dash + 1));
  std::uint64_t first = 0, last = 0;
  if (a.empty()) {  // the last b bytes
    if (!Number(b, last) || last == 0 || size == 0) return Ranged::kUnsatisfiable;
    span = {size - std::min(last, size), size - 1};
    return Ranged::kPart;
  }
  if (!Number(a, first) || first >= size) return Ranged::kUnsatisfiable;
  if (b.empty()) {
    last = size - 1;
  } else if (!Number(b, last) || last < first) {
    return Ranged::kUnsatisfiable;
  }
  span = {first, std::min(last, size - 1)};
  return Ranged::kPart;
}

void Serve(const Tree& tree, const http::Request& r, http::ResponseWriter& w) {
  const bool head = r.method == "HEAD";
  if (r.method != "GET" && !head) {
    Answer(r, w, 405, "method not allowed", {{"Allow", "GET, HEAD"}});
    return;
  }
  auto where = TreePath(r.path);
  if (!where) {
    Answer(r, w, 400, "invalid path");
    return;
  }
  std::string path = *where;
  if (tree.IsFolder(path)) {
    if (!path.empty() && !r.path.ends_with('/')) {
      // Relative, so the browser resolves the folder's own files against it.
      std::string to = base::BaseOf(path) + "/";
      if (!r.query.empty()) to += "?" + r.query;
      Answer(r, w, 301, "moved permanently", {{"Location", to}});
      return;
    }
    path = path.empty() ? "index.html" : path + "/index.html";
  } else if (r.path.ends_with('/')) {
    Answer(r, w, 404, "page not found");
    return;
  }
  const Tree::File* file = tree.Find(path);
  if (file == nullptr) {
    Answer(r, w, 404, "page not found");
    return;
  }

  const std::string modified = FormatHttpDate(tree.Modified());
  http::Headers headers = {{"Last-Modified", modified},
                           {"ETag", file->etag},
                           {"Cache-Control", std::string(CachingOf(path))},
                           {"X-Content-Type-Options", "nosniff"}};

  // Preconditions, in the order HTTP gives them.
  if (std::string_view im = r.Header("If-Match"); !im.empty()) {
    if (!AnyTag(im, file->etag, false)) {
      Answer(r, w, 412, "precondition failed", std::move(headers));
      return;
    }
  } else if (std::string_view ius = r.Header("If-Unmodified-Since"); !ius.empty()) {
    auto t = ParseHttpDate(Trim(ius));
    if (t && tree.Modified() > *t) {
      Answer(r, w, 412, "precondition failed", std::move(headers));
      return;
    }
  }
  bool fresh = false;
  if (std::string_view inm = r.Header("If-None-Match"); !inm.empty()) {
    fresh = AnyTag(inm, file->etag, true);
  } else if (std::string_view ims = r.Header("If-Modified-Since"); !ims.empty()) {
    // A date that cannot be read is no condition.
    auto t = ParseHttpDate(Trim(ims));
    fresh = t && tree.Modified() <= *t;
  }
  if (fresh) {
    w.Start(304, std::move(headers));
    w.Finish();
    return;
  }

  const std::uint64_t size = file->bytes.size();
  std::string_view body = file->bytes;
  int status = 200;
  headers.emplace_back("Content-Type", std::string(ContentTypeOf(path)));
  headers.emplace_back("Accept-Ranges", "bytes");
  std::string_view range = r.Header("Range");
  if (std::string_view ir = r.Header("If-Range"); !range.empty() && !ir.empty()) {
    ir = Trim(ir);
    bool still = ir.starts_with('"') || ir.starts_with("W/")
                     ? SameTag(ir, file->etag, false)
                     : ParseHttpDate(ir) == std::optional(tree.Modified());
    if (!still) range = {};  // the file changed since: send it whole
  }
  if (!range.empty()) {
    Span span;
    switch (ReadRange(range, size, span)) {
      case Ranged::kWhole:
        break;
      case Ranged::kUnsatisfiable:
        Answer(r, w, 416, "range not satisfiable",
               {{"Content-Range", fmt::format("bytes */{}", size)}});
        return;
      case Ranged::kPart:
        status = 206;
        headers.emplace_back("Content-Range",
                             fmt::format("bytes {}-{}/{}", span.first, span.last, size));
        body = body.substr(span.first, span.last - span.first + 1);
        break;
    }
  }
  headers.emplace_back("Content-Length", std::to_string(body.size()));
  w.Start(status, std::move(headers));
  if (!head) {
    for (std::size_t at = 0; at < body.size(); at += kChunk) {
      if (!w.Write(body.substr(at, kChunk))) break;  // the peer went away
    }
  }
  w.Finish();
}

}  // namespace

http::Handler Pages(Tree tree) {
  return [tree = std::move(tree)](const http::Request& r, http::ResponseWriter& w) {
    Serve(tree, r, w);
  };
}

}  // namespace tarvo::adapter::pages
