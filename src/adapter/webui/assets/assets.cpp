/*
 * Turns an asset address into a document's shape, a page's JPEG or the marks of text runs. The
 * call operator splits the path with addressed and picks a method by the segment after the
 * document; page and marks check their numbers before they open a reader or look anything up.
 * Shapes and pictures come from the Viewer over a reader of the shown vault, marks from the Marks
 * function. Errors from these go through refuse, which picks the status, while malformed requests
 * are answered directly by plain. Every reply leaves through answer.
 */
#include "adapter/webui/assets/assets.hpp"

#include <charconv>
#include <limits>
#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/quote.hpp"
#include "core/port/documents.hpp"
#include "core/port/vault_folder.hpp"

namespace tarvo::adapter::webui::assets {

// The extern declaration in the header gives this constant external linkage, which a const at
// namespace scope would otherwise lack.
const base::Error errNoDrawing = base::Error::New("this build cannot draw a document");

namespace {

namespace http = base::http;
using core::domain::Vault;

// Widest picture a request may ask for, in pixels; a larger number is refused before a reader is
// opened.
constexpr int kMostWide = 4096;
constexpr std::size_t kMostRuns = 8;
constexpr int64_t kMostLength = 100000;

// The length is counted from the body, so callers do not pass it. Extra headers are appended, not
// merged: one that repeats Content-Type would be sent twice.
void answer(http::ResponseWriter& w, int status, std::string_view type, std::string_view body,
            http::Headers extra = {}) {
  http::Headers h = {{"Content-Type", std::string(type)},
                     {"Content-Length", std::to_string(body.size())}};
  for (auto& e : extra) h.push_back(std::move(e));
  w.Start(status, std::move(h));
  w.Write(body);
  w.Finish();
}

void plain(http::ResponseWriter& w, int status, std::string_view text, http::Headers extra = {}) {
  answer(w, status, "text/plain; charset=utf-8", text, std::move(extra));
}

void refuse(http::ResponseWriter& w, const base::Error& err) {
  using core::port::ErrEncrypted;
  using core::port::ErrNotADocument;
  using core::port::ErrOutside;
  // Handled apart from the chain below because it is the one refusal that carries an extra header.
  if (base::Is(err, errBusy)) return plain(w, 503, err.Message(), {{"Retry-After", "1"}});
  int status = 500;
  // The first match wins, and an error that matches nothing stays 500. errTooLarge and
  // base::ErrTooLarge are different errors: the first answers 400, the second 413.
  if (base::Is(err, errNoPage) || base::Is(err, base::ErrNotExist))
    status = 404;
  else if (base::Is(err, ErrOutside) || base::Is(err, errTooLarge))
    status = 400;
  else if (base::Is(err, ErrNotADocument) || base::Is(err, ErrEncrypted) ||
           base::Is(err, core::port::ErrNotANote) || base::Is(err, base::ErrLinkLoop))
    status = 415;  // not a file at all (a folder, a pipe, links in a loop): no document either
  else if (base::Is(err, base::ErrTooLarge))
    status = 413;
  else if (base::Is(err, base::ErrNotPermitted))
    status = 403;
  else if (base::Is(err, errNoDrawing))
    status = 501;
  plain(w, status, err.Message());
}

void json(http::ResponseWriter& w, const nlohmann::json& j) {
  // HTML characters escaped, so the answer cannot be read as markup.
  std::string body;
  for (char c : j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) {
    switch (c) {
      case '<':
        body += "\\u003c";
        break;
      case '>':
        body += "\\u003e";
        break;
      case '&':
        body += "\\u0026";
        break;
      default:
        body += c;
    }
  }
  answer(w, 200, "application/json", body, {{"Cache-Control", "no-store"}});
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `s` with its %XX escapes undone (and "+" as a space when `plus`); nothing when malformed.
std::optional<std::string> unescape(std::string_view s, bool plus) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      // An escape needs two more characters, so "%4" at the end is malformed. For "%2F" the digits
      // 2 and 15 give 2 * 16 + 15 = 47, the slash.
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      // Skips the two digits; the loop's own step passes the "%".
      i += 2;
    } else if (plus && s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// Every value of `name` in the query, in order.
std::vector<std::string> values(std::string_view query, std::string_view name) {
  std::vector<std::string> out;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    auto eq = pair.find('=');
    auto key = unescape(pair.substr(0, eq), true);
    // A pair whose name is malformed is skipped like one with another name, without failing the
    // query.
    if (!key || *key != name) continue;
    auto value = unescape(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
    // A malformed value is kept as written, so the number check that follows can quote it in its
    // refusal: "wide=%zz" gives "%zz". A name without "=" gives an empty value; eq + 1 then wraps
    // to 0, which keeps the unused fallback's substr in range.
    out.push_back(value.value_or(std::string(pair.substr(eq + 1))));
  }
  return out;
}

// A whole number from `low` to `high`, written in plain decimal digits.
std::optional<int64_t> whole(std::string_view s, int64_t low, int64_t high) {
  // Eighteen digits always fit in int64_t, whose largest value has nineteen.
  if (s.empty() || s.size() > 18) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The number must use up the whole text, so "12x" fails. from_chars accepts a minus sign, and
  // without the sign check "-0" would pass as 0.
  if (ec != std::errc() || end != s.data() + s.size() || s[0] == '-' || s[0] == '+')
    return std::nullopt;
  if (v < low || v > high) return std::nullopt;
  return v;
}

// Only the document is unescaped; kind and argument stay as they were written. The argument is
// absent without a third segment but empty after a trailing slash, as in "/assets/a.pdf/pages/".
struct Address {
  std::string document;
  std::string kind;
  std::optional<std::string> argument;
};

// The parts of an asset's escaped path; nothing when it is not an asset's.
std::optional<Address> addressed(std::string_view path) {
  constexpr std::string_view kPrefix = "/assets/";
  if (!path.starts_with(kPrefix)) return std::nullopt;
  path.remove_prefix(kPrefix.size());
  std::vector<std::string_view> parts;
  // Splitting comes before unescaping, so a "%2F" inside the document's name does not divide it:
  // "books%2Fa.pdf/pages/2" has three parts. At least one part is added even for an empty path,
  // which is why parts[0] can be read below.
  for (std::size_t at = 0;;) {
    auto slash = path.find('/', at);
    parts.push_back(path.substr(at, slash == std::string_view::npos ? slash : slash - at));
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  if (parts.size() > 3 || parts[0].empty()) return std::nullopt;
  auto doc = unescape(parts[0], false);
  // File system calls take C strings and would end the path at a NUL byte, naming another file
  // than the one asked for.
  if (!doc || doc->empty() || doc->find('\0') != std::string::npos) return std::nullopt;
  Address a{*doc, parts.size() > 1 ? std::string(parts[1]) : std::string(), std::nullopt};
  if (parts.size() > 2) a.argument = std::string(parts[2]);
  return a;
}

struct Handler {
  Sources s;

  // The shown vault's reader.
  base::Result<std::shared_ptr<const core::port::VaultReader>> reader() const {
    if (!s.Readers || !s.Viewing) return base::Fail(errNoDrawing);
    // Shown is called for each request, so a reader belongs to whichever vault it names at that
    // moment.
    auto r = s.Readers->Open(s.Shown());
    if (!r) return base::Fail(r.error());
    return std::shared_ptr<const core::port::VaultReader>(std::move(*r));
  }

  void document(const http::Request& req, http::ResponseWriter& w, const Address& a) const {
    auto r = reader();
    if (!r) return refuse(w, r.error());
    auto shape = s.Viewing->Document(req.ctx, *r, a.document);
    if (!shape) return refuse(w, shape.error());
    nlohmann::json sheets = nlohmann::json::array();
    for (auto [wide, high] : shape->Sheets) sheets.push_back({{"wide", wide}, {"high", high}});
    json(w, {{"path", a.document}, {"pages", shape->Pages}, {"sheets", std::move(sheets)}});
  }

  void page(const http::Request& req, http::ResponseWriter& w, const Address& a) const {
    // Checked ahead of the numbers, so a build that cannot draw answers 501 even to a malformed
    // page request.
    if (!s.Readers || !s.Viewing) return refuse(w, errNoDrawing);
    const std::string number = a.argument.value_or("");
    // The upper bound only keeps the later cast to int exact. Whether the document has such a page
    // is left to the Viewer, whose errNoPage becomes 404.
    auto at = whole(number, 0, std::numeric_limits<int>::max());
    if (!at) return plain(w, 400, fmt::format("{} is not a page", base::Quote(number)));
    auto asked = values(req.query, "wide");
    // The first "wide" counts when there are several; a missing one becomes empty text, which
    // whole refuses.
    const std::string wideText = asked.empty() ? std::string() : asked.front();
    auto wide = whole(wideText, 1, kMostWide);
    if (!wide) return plain(w, 400, fmt::format("wide: {} is not a width", base::Quote(wideText)));
    auto r = reader();
    if (!r) return refuse(w, r.error());
    auto jpeg = s.Viewing->Page(req.ctx, *r, a.document, int(*at), int(*wide));
    if (!jpeg) return refuse(w, jpeg.error());
    answer(w, 200, "image/jpeg", *jpeg, {{"Cache-Control", "no-store"}});
  }

  void marks(const http::Request& req, http::ResponseWriter& w, const Address& a) const {
    if (!s.Marks) return plain(w, 501, "this build cannot say where a passage is");
    auto starts = values(req.query, "start");
    auto lengths = values(req.query, "length");
    // Starts and lengths are paired by position, so their counts must agree before either list is
    // indexed by the other's size.
    if (starts.size() != lengths.size())
      return plain(w, 400, fmt::format("{} places begin and {} have a length", starts.size(),
                                       lengths.size()));
    if (starts.empty() || starts.size() > kMostRuns)
      return plain(w, 400, fmt::format("ask about between one and {} places, not {}", kMostRuns,
                                       starts.size()));
    std::vector<core::placed::Run> runs;
    for (std::size_t i = 0; i < starts.size(); ++i) {
      auto start = whole(starts[i], 0, std::numeric_limits<int32_t>::max());
      if (!start)
        return plain(w, 400,
                     fmt::format("start: {} is not a place in the text", base::Quote(starts[i])));
      auto length = whole(lengths[i], 1, kMostLength);
      if (!length)
        return plain(w, 400,
                     fmt::format("length: {} is not a run of the text", base::Quote(lengths[i])));
      runs.push_back({*start, *length});
    }
    // The lookup runs under a context derived from the request's, with five seconds to finish.
    auto [ctx, cancel] = base::WithTimeout(req.ctx, std::chrono::seconds(5));
    auto found = s.Marks(ctx, s.Shown(), a.document, runs);
    if (!found) return refuse(w, found.error());
    nlohmann::json out = nlohmann::json::array();
    // The answer nests as the result does: runs, then pages, then rectangles, each in the order
    // found. A run without pages still gets an entry with empty "marks", so entries keep matching
    // the runs returned.
    for (const auto& run : *found) {
      nlohmann::json pages = nlohmann::json::array();
      for (const auto& p : run) {
        nlohmann::json rects = nlohmann::json::array();
        for (const auto& r : p.Rects)
          rects.push_back({{"minX", r.MinX}, {"minY", r.MinY}, {"maxX", r.MaxX}, {"maxY", r.MaxY}});
        pages.push_back({{"page", p.Page}, {"rects", std::move(rects)}});
      }
      out.push_back({{"marks", std::move(pages)}});
    }
    json(w, {{"runs", std::move(out)}});
  }

  void operator()(const http::Request& req, http::ResponseWriter& w) const {
    auto a = addressed(req.path);
    if (!a) return plain(w, 400, "not an asset");
    // "/assets/DOC" and "/assets/DOC/" both ask for the shape. "/assets/DOC//x" has an empty kind
    // but an argument, and so ends as 404.
    if (a->kind.empty() && !a->argument) return document(req, w, *a);
    if (a->kind == "pages") return page(req, w, *a);
    if (a->kind == "marks") return marks(req, w, *a);
    plain(w, 404, "an asset has no " + a->kind);
  }
};

}  // namespace

// Readers and Viewing are plain pointers the handler does not own, so both must outlive it.
http::Handler Asset(Sources sources) {
  return Handler{std::move(sources)};
}

}  // namespace tarvo::adapter::webui::assets
