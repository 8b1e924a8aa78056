/*
 * Sends texts to an embeddings service and turns its JSON answer into checked vectors. Embed
 * splits the texts into batches and hands them one after another to Request, which builds the body
 * once and repeats Send until it succeeds, fails for good or runs out of attempts. Send makes a
 * single HTTP call and sorts what goes wrong into a Failure, whose temporary flag and optional
 * wait steer the loop in Request. New must have filled in Pause and checked the dimensions before
 * this works.
 */
#include "adapter/embed/openai/client.hpp"

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/json.hpp"
#include "base/utf.hpp"
#include "core/embedding/vectors.hpp"

namespace tarvo::adapter::embed::openai {

const base::Error ErrNoKey = base::Error::New("no key in the configuration or the environment");
const base::Error ErrRejected = base::Error::New("the service rejected the request");

using Json = nlohmann::json;
using std::chrono::milliseconds;

// A failed try: temporary ones may pass later, after `after` when the service named a wait.
struct Client::Failure {
  base::Error err;
  // Request returns the error at once when this is false.
  bool temporary = false;
  std::optional<milliseconds> after;
};

namespace {

// Upper bound on how much of a refusal's body is quoted in an error message.
constexpr std::size_t kDetail = 4096;

// The casts to unsigned char matter: isspace is undefined for a negative char, which bytes above
// 127 can be.
std::string Trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// The wait a Retry-After field asks for: whole seconds, or an HTTP date still to come.
std::optional<milliseconds> RetryAfter(std::string_view value) {
  const std::string v = Trimmed(value);
  if (v.empty()) return std::nullopt;
  if (std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // At most nine digits keep stoll from throwing on a huge number; a longer value counts as no
    // wait named. "3" becomes 3000 ms.
    if (v.size() > 9) return std::nullopt;
    return milliseconds(std::stoll(v) * 1000);
  }
  auto at = base::http::ParseHttpDate(v);
  if (!at) return std::nullopt;
  auto left = std::chrono::duration_cast<milliseconds>(*at - std::chrono::system_clock::now());
  // A date already past asks for no wait, so the caller keeps its own doubling delay.
  if (left.count() <= 0) return std::nullopt;
  return left;
}

}  // namespace

base::Result<std::unique_ptr<Client>> Client::New(core::port::EmbeddingModel model,
                                                  Options options) {
  if (options.BaseURL.empty()) return base::Fail("no base URL for the embedding service");
  if (options.Name.empty()) return base::Fail("no model name for the embedding service");
  if (model.Dimensions <= 0)
    return base::Failf("{}: dimensions must be known before a vector is stored", options.Name);
  // Wrapping ErrNoKey lets callers test for it with base::Is, while Printed tells the user which
  // service is meant.
  if (options.Key.empty())
    return base::Fail(base::Error::Wrapping(
        fmt::format("{}: {}", ErrNoKey.Message(), options.Printed), {ErrNoKey}));
  // Request calls Pause without checking it, so an empty one is replaced here by a sleep bound to
  // the context.
  if (!options.Pause)
    options.Pause = [](const base::Context& ctx, milliseconds d) { return ctx.Sleep(d); };
  // The constructor is private, which rules out std::make_unique.
  return std::unique_ptr<Client>(new Client(std::move(model), std::move(options)));
}

base::Result<std::vector<std::vector<float>>> Client::Embed(const base::Context& ctx,
                                                            const std::vector<std::string>& texts) {
  std::vector<std::vector<float>> vectors;
  vectors.reserve(texts.size());
  // Batches are sent in sequence and their vectors appended in the same order, so result i belongs
  // to text i. One failed batch fails the whole call, and the vectors gathered so far are dropped.
  for (auto& batch : core::embedding::Batches(texts, model_.BatchCharacters)) {
    auto got = Request(ctx, batch);
    if (!got) return base::Fail(got.error());
    for (auto& v : *got) vectors.push_back(std::move(v));
  }
  return vectors;
}

base::Result<std::vector<std::vector<float>>> Client::Request(
    const base::Context& ctx, const std::vector<std::string>& texts) {
  // The replace handler substitutes invalid UTF-8 in a text; the default handler would throw
  // instead.
  const std::string body =
      Json{{"model", model_.Name}, {"input", texts}, {"encoding_format", "float"}}.dump(
          -1, ' ', false, Json::error_handler_t::replace);
  // At least one attempt is made even for zero or a negative setting, so `last` is set whenever
  // the loop runs out.
  const int attempts = std::max(1, model_.Attempts);
  milliseconds delay = model_.Delay;
  std::optional<Failure> last;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    // The wait comes before a retry, so there is none after the last failure. A service's own wait
    // replaces the delay and is doubled in turn: with a delay of 10 ms, failures that name 3 s and
    // then nothing lead to waits of 3000 and 6000 ms.
    if (attempt > 1) {
      if (auto waited = model_.Pause(ctx, delay); !waited) return base::Fail(waited.error());
      delay *= 2;
    }
    auto got = Send(ctx, body, texts.size());
    if (got) return std::move(*got);
    // Checked before the failure itself, because an ended context also makes the call fail, and
    // would otherwise be retried or reported as a fault of the service.
    if (auto done = ctx.Err(); !done) return base::Fail(done.error());
    if (!got.error().temporary) return base::Fail(got.error().err);
    if (got.error().after && got.error().after->count() > 0) delay = *got.error().after;
    last = std::move(got.error());
  }
  return base::Fail(base::Wrap(last->err, fmt::format("{} attempts", attempts)));
}

std::string Client::Cleared(std::string text) const {
  const std::string& key = model_.Key;
  // An empty key would be found at position 0 again and again, and the loop would not end.
  if (key.empty()) return text;
  for (std::size_t at; (at = text.find(key)) != std::string::npos;)
    text.replace(at, key.size(), "[key]");
  return text;
}

std::expected<std::vector<std::vector<float>>, Client::Failure> Client::Send(
    const base::Context& ctx, const std::string& body, std::size_t n) {
  using Out = std::unexpected<Failure>;
  std::string url = model_.BaseURL;
  // A base URL may end in a slash; removing it avoids a double slash before "embeddings".
  if (url.ends_with("/")) url.pop_back();
  base::http::ClientRequest req{
      .method = "POST",
      .url = url + "/embeddings",
      .headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + model_.Key}},
      .body = body,
      .timeout = model_.Timeout,
      .follow = false,
      .body_limit = 512 << 20};
  auto got = http_.Do(ctx, req);
  // No answer at all counts as temporary; Request has already ruled out a retry if the context has
  // ended.
  if (!got) return Out(Failure{got.error(), true, std::nullopt});
  const int status = got->status;
  if (status != 200) {
    const std::string detail = Cleared(Trimmed(base::Utf8Prefix(got->body, kDetail)));
    const std::string text(base::http::StatusText(status));
    if (status == 400)
      return Out(Failure{base::Error::Wrapping(
                             fmt::format("{} as malformed, which is the batching rule to fix: {}",
                                         ErrRejected.Message(), detail),
                             {ErrRejected}),
                         false, std::nullopt});
    // Overload and server errors may pass, and here alone is Retry-After read. Other refusals,
    // such as 401 or 404, fall through to the permanent failure below.
    if (status == 429 || status >= 500)
      return Out(Failure{base::Error::New(fmt::format("{} {}: {}", status, text, detail)), true,
                         RetryAfter(got->Header("Retry-After"))});
    return Out(Failure{base::Error::Wrapping(fmt::format("{} with {} {}: {}", ErrRejected.Message(),
                                                         status, text, detail),
                                             {ErrRejected}),
                       false, std::nullopt});
  }

  // With exceptions off, unreadable text gives a discarded value. Such an answer is retried,
  // whereas a defect in a single entry, handled through `fail`, is permanent.
  Json j = Json::parse(got->body, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("data") || !j["data"].is_array())
    return Out(Failure{base::Error::New("the service's answer is not a list of vectors"), true,
                       std::nullopt});
  auto fail = [](std::string message) {
    return Out(Failure{base::Error::New(std::move(message)), false, std::nullopt});
  };
  // Vectors are placed by the index each entry carries, so the service may answer in another
  // order. `filled` exposes doubles and gaps: for n = 2, indexes 1, 0 are accepted, 0, 0 fail as a
  // double, and 0 alone leaves vector 1 missing.
  std::vector<std::vector<float>> vectors(n);
  std::vector<bool> filled(n, false);
  const std::size_t dims = std::size_t(is_.Dimensions);
  for (const auto& item : j["data"]) {
    if (!item.is_object() || !item.contains("index") || !item["index"].is_number_integer() ||
        !item.contains("embedding") || !item["embedding"].is_array())
      return fail("the service's answer holds an entry without an index and a vector");
    const auto index = item["index"].get<std::int64_t>();
    // The negative test must come first, since the cast would turn -1 into a huge unsigned number.
    if (index < 0 || std::size_t(index) >= n)
      return fail(fmt::format("vector {} of {} is out of range", index, n));
    const auto& e = item["embedding"];
    if (e.size() != dims)
      return fail(
          fmt::format("{} returned {} dimensions, configured as {}", model_.Name, e.size(), dims));
    if (filled[std::size_t(index)]) return fail(fmt::format("vector {} arrived twice", index));
    std::vector<float> v;
    v.reserve(dims);
    for (const auto& x : e) {
      // Numbers only, and finite ones: NaN or infinity would poison every comparison after.
      const double d = x.is_number() ? x.get<double>() : NAN;
      if (!std::isfinite(d) || std::abs(d) > 3.0e38)
        return fail(fmt::format("vector {} holds a value that is no finite number", index));
      v.push_back(float(d));
    }
    core::embedding::Normalise(v);
    vectors[std::size_t(index)] = std::move(v);
    filled[std::size_t(index)] = true;
  }
  for (std::size_t i = 0; i < n; ++i)
    if (!filled[i]) return fail(fmt::format("vector {} is missing from the answer", i));
  return vectors;
}

}  // namespace tarvo::adapter::embed::openai
