/*
 * Runs each HTTP exchange as one blocking libcurl call whose callbacks fill a Transfer on the
 * caller's stack. Library loads libcurl on first use, and Do checks its result before it touches a
 * handle. Do then takes an idle or new handle, sets its options, performs the transfer, gives the
 * handle back and turns the outcome into a response or an error. Concurrent calls share the idle
 * handles under a mutex, and a handle is off that list while a call uses it.
 */
#include "base/http/client.hpp"

// The calls go through the table below, not libcurl's type-checking macros.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <type_traits>

namespace tarvo::base::http {

const Error ErrUnreached = Error::New("the server was not reached");

namespace {

// libcurl, opened when it is first needed: most runs of the program never reach a server, and
// the library with the TLS, Kerberos and LDAP libraries it brings costs about 15 ms of every
// start.
struct Curl {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_reset) easy_reset;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_getdate) getdate;
};

// The library, opened and initialised once; an error says why it cannot be had.
const Result<Curl>& Library() {
  // A function-local static is initialised once even when threads race to it. A failure is kept as
  // well: later calls get the same error and do not try to load again.
  static const Result<Curl> lib = []() -> Result<Curl> {
    constexpr const char* kName = "libcurl.so.4";
    // The library stays loaded for the life of the process, since the pointers stored in Curl lead
    // into it.
    void* so = ::dlopen(kName, RTLD_NOW | RTLD_LOCAL);
    if (so == nullptr) {
      const char* why = ::dlerror();
      return Failf("the HTTP client cannot load {}: {}", kName, why != nullptr ? why : "");
    }
    Curl c{};
    bool missing = false;
    // decltype(fn) is a reference to the field, so the reference is stripped to get the pointer
    // type to cast to. One failed lookup sets missing for good.
    auto find = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(so, name));
      missing = missing || fn == nullptr;
    };
    find(c.global_init, "curl_global_init");
    find(c.easy_init, "curl_easy_init");
    find(c.easy_cleanup, "curl_easy_cleanup");
    find(c.easy_reset, "curl_easy_reset");
    find(c.easy_setopt, "curl_easy_setopt");
    find(c.easy_perform, "curl_easy_perform");
    find(c.easy_getinfo, "curl_easy_getinfo");
    find(c.easy_strerror, "curl_easy_strerror");
    find(c.slist_append, "curl_slist_append");
    find(c.slist_free_all, "curl_slist_free_all");
    find(c.getdate, "curl_getdate");
    // Must come before the next call, which already goes through one of these pointers.
    if (missing) return Failf("the HTTP client: {} lacks a function it needs", kName);
    c.global_init(CURL_GLOBAL_DEFAULT);
    return c;
  }();
  return lib;
}

// What the callbacks of one transfer share. The pointers are borrowed from Do's arguments, which
// outlive the blocking perform. The two flags record why OnBody stopped, as libcurl reports both
// cases with the same code.
struct Transfer {
  const Context* ctx;
  const ClientRequest* req;
  const BodySink* sink;
  ClientResponse response;
  bool sink_refused = false;
  bool too_large = false;
};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Gets one header line per call and returns its full length, since any other count makes libcurl
// abort. For "HTTP/1.1 200 OK" the first blank is at 8, so the three characters from 9 give 200.
// The empty line that ends the header has no colon and adds nothing.
size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();  // a new answer (after a redirect or a 100 Continue)
    auto blank = line.find(' ');
    t->response.status = blank == std::string_view::npos
                             ? 0
                             : std::atoi(std::string(line.substr(blank + 1, 3)).c_str());
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos)
    t->response.headers.emplace_back(std::string(Trim(line.substr(0, colon))),
                                     std::string(Trim(line.substr(colon + 1))));
  return size * n;
}

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view bytes(data, size * n);
  // Do always passes a sink pointer, but its default is an empty function, so the function is
  // tested too.
  if (t->sink && *t->sink) {
    if (!(*t->sink)(t->response, bytes)) {
      t->sink_refused = true;
      return 0;
    }
    return bytes.size();
  }
  // Tested before appending, so the body never grows past the limit; a body of exactly body_limit
  // bytes passes.
  if (t->response.body.size() + bytes.size() > t->req->body_limit) {
    t->too_large = true;
    return 0;
  }
  t->response.body.append(bytes);
  return bytes.size();
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero result aborts the transfer. libcurl also calls this while no data moves, so a
  // cancelled context ends a silent exchange too.
  return static_cast<Transfer*>(user)->ctx->Done() ? 1 : 0;
}

std::string Lowered(std::string s) {
  if (!s.empty()) s[0] = char(std::tolower(static_cast<unsigned char>(s[0])));
  while (!s.empty() && (s.back() == '\n' || s.back() == '.')) s.pop_back();
  return s;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> ParseHttpDate(std::string_view text) {
  const std::string s(text);
  // curl_getdate is lenient; a date must at least name a year and a time of day.
  if (s.find(':') == std::string::npos) return std::nullopt;
  const auto& lib = Library();
  if (!lib) return std::nullopt;
  const time_t t = lib->getdate(s.c_str(), nullptr);
  if (t == time_t(-1)) return std::nullopt;
  return std::chrono::system_clock::from_time_t(t);
}

Client::Client() = default;

// Frees the idle handles only, so no Do may still be running.
Client::~Client() {
  // A handle exists only once the library was had.
  for (void* h : idle_) Library()->easy_cleanup(static_cast<CURL*>(h));
}

void* Client::Take() {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      void* h = idle_.back();
      idle_.pop_back();
      // Drops the options of the last call, whose pointers lead to locals of a Do that has
      // returned.
      Library()->easy_reset(static_cast<CURL*>(h));  // keeps the connection cache
      return h;
    }
  }
  return Library()->easy_init();
}

// Nothing trims the list, so it grows to the largest number of calls that ran at once.
void Client::Give(void* handle) {
  std::lock_guard lock(mu_);
  idle_.push_back(handle);
}

Result<ClientResponse> Client::Do(const Context& ctx, const ClientRequest& req,
                                  const BodySink& sink) {
  if (auto done = ctx.Err(); !done) return Fail(done.error());
  const auto& lib = Library();
  if (!lib) return Fail(lib.error());
  const Curl& c = *lib;
  CURL* h = static_cast<CURL*>(Take());
  if (!h) return Fail("the HTTP client could not start");
  Transfer t{&ctx, &req, &sink, {}, false, false};
  char why[CURL_ERROR_SIZE] = {0};
  curl_slist* fields = nullptr;
  for (const auto& [name, value] : req.headers)
    fields = c.slist_append(fields, (name + ": " + value).c_str());
  // libcurl would otherwise answer a large POST's "Expect: 100-continue" itself and wait.
  fields = c.slist_append(fields, "Expect:");

  c.easy_setopt(h, CURLOPT_URL, req.url.c_str());
  c.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  c.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  c.easy_setopt(h, CURLOPT_FOLLOWLOCATION, req.follow ? 1L : 0L);
  c.easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // Keeps libcurl from using signals for timeouts, which would be unsound with calls on several
  // threads.
  c.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  c.easy_setopt(h, CURLOPT_ERRORBUFFER, why);
  c.easy_setopt(h, CURLOPT_HTTPHEADER, fields);
  c.easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  c.easy_setopt(h, CURLOPT_HEADERDATA, &t);
  c.easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  c.easy_setopt(h, CURLOPT_WRITEDATA, &t);
  c.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  c.easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  // libcurl calls OnProgress only while this is 0.
  c.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  if (req.compressed) c.easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  c.easy_setopt(h, CURLOPT_USERAGENT, "tarvo");
  auto timeout = req.timeout;
  if (auto deadline = ctx.Deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
    // An expired deadline still gives 1 ms, because libcurl takes 0 as no timeout. The shorter
    // limit wins: a timeout of 90000 with 5000 left becomes 5000, and so does a timeout of 0.
    left = std::max(left, std::chrono::milliseconds(1));
    if (timeout.count() <= 0 || left < timeout) timeout = left;
  }
  if (timeout.count() > 0) c.easy_setopt(h, CURLOPT_TIMEOUT_MS, long(timeout.count()));
  if (req.stall.count() > 0) {
    c.easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // libcurl counts this in whole seconds and 0 turns it off: 1500 ms becomes 1, and 500 ms is
    // raised from 0 to 1.
    c.easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                  long(std::max<long long>(1, req.stall.count() / 1000)));
  }
  if (req.method == "GET") {
    c.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    c.easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    // Other methods are sent as a POST with the method name replaced, so their body travels the
    // same way.
    if (req.method != "POST") c.easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    // libcurl keeps this pointer without copying, so req.body must stay unchanged until perform
    // returns. The explicit size lets the body hold zero bytes.
    c.easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    c.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(req.body.size()));
  }

  CURLcode code = c.easy_perform(h);
  long status = 0;
  c.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // Only after perform, as the handle uses the list without copying it.
  c.slist_free_all(fields);
  // A handle whose transfer broke off may hold a half-read connection; libcurl closes those
  // itself, so every handle can be reused.
  Give(h);
  t.response.status = int(status);

  if (code == CURLE_OK) return std::move(t.response);
  // The context comes first, since an abort by OnProgress would otherwise look like an unreached
  // server. The flags of OnBody follow for the same reason, and what is left is a failure of the
  // exchange itself.
  if (auto done = ctx.Err(); !done) return Fail(done.error());
  if (t.sink_refused) return Fail("the answer's body was refused");
  if (t.too_large) return Failf("the answer is larger than {} bytes", req.body_limit);
  // The buffer stays empty when libcurl has no detail to give; the general text for the code then
  // stands in.
  std::string text = why[0] ? why : c.easy_strerror(code);
  return Fail(Wrap(ErrUnreached, Lowered(std::move(text))));
}

}  // namespace tarvo::base::http
