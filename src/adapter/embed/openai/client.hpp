// Client turns texts into vectors with an embeddings service that speaks the OpenAI-compatible
// HTTP API: texts go in batches bounded by characters to the service's /embeddings path with a
// bearer key; what may pass on a later try (no answer, overload, server errors) is tried again
// after a doubling delay or the delay the service asks for; what never will (a malformed batch,
// a bad key) fails at once. Every vector that comes back is checked and made unit length.
//
// The key goes only into the request's Authorization field: no message, log line or printed
// form carries it, and the service's own words are cleared of it before they are repeated.
//
// Client holds no mutable state: Embed may run on any number of threads at once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/http/client.hpp"
#include "core/port/embedder.hpp"

namespace tarvo::adapter::embed::openai {

extern const base::Error ErrNoKey;     // "no key in the configuration or the environment"
extern const base::Error ErrRejected;  // "the service rejected the request"

struct Options {
  std::string BaseURL;                    // "https://api.openai.com/v1"
  std::string Name;                       // the model's name at the service
  int BatchCharacters = 32000;            // most characters per request; 32000 when not positive
  std::string Key;                        // the key in use (never printed)
  std::string Printed;                    // the service as messages name it, without the key
  int Attempts = 5;                       // tries per batch
  std::chrono::milliseconds Delay{1000};  // the first wait before a retry
  std::chrono::milliseconds Timeout{90'000};  // one whole request
  // Waits before a retry; a test may watch the waits instead of sleeping them.
  std::function<base::Status(const base::Context&, std::chrono::milliseconds)> Pause;
};

class Client : public core::port::Embedder {
 public:
  static base::Result<std::unique_ptr<Client>> New(core::port::EmbeddingModel model,
                                                   Options options);

  base::Result<std::vector<std::vector<float>>> Embed(
      const base::Context& ctx, const std::vector<std::string>& texts) override;
  core::port::EmbeddingModel Model() const override { return is_; }
  base::Status Close() override { return base::Ok(); }

 private:
  struct Failure;
  Client(core::port::EmbeddingModel is, Options options)
      : is_(std::move(is)), model_(std::move(options)) {}
  base::Result<std::vector<std::vector<float>>> Request(const base::Context& ctx,
                                                        const std::vector<std::string>& texts);
  std::expected<std::vector<std::vector<float>>, Failure> Send(const base::Context& ctx,
                                                               const std::string& body,
                                                               std::size_t n);
  // The service's words with the key taken out.
  std::string Cleared(std::string text) const;

  core::port::EmbeddingModel is_;
  Options model_;
  mutable base::http::Client http_;
};

}  // namespace tarvo::adapter::embed::openai
