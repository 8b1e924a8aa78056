// Embedder runs a sentence encoder in ONNX format on this machine. It finds the model in a
// folder or fetches it from a model hub, reads the tokenizer the model comes with, checks that
// the network takes tokens and a mask and gives vectors of the configured width, and turns texts
// into unit-length vectors: tokenise, cut to the token limit, pad to a multiple of 8, run a few
// texts at a time, pool the token vectors (mean over the real tokens, or the first token). Texts
// of like length share a run (padding changes no vector, only what a run costs); the vectors come
// back in the order of the texts.
//
// Embed may be called from several threads: tokenising runs in the caller's thread, runs of the
// network one at a time. Close waits for a run under way; every Embed after it fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "adapter/embed/onnx/runtime.hpp"
#include "adapter/embed/onnx/tokenizer.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "core/port/embedder.hpp"

namespace tarvo::adapter::embed::onnx {

extern const base::Error ErrClosed;  // "the embedder is closed"

// Where the model is and how it runs.
struct Options {
  std::string Name;      // the repository on the hub ("intfloat/multilingual-e5-small")
  std::string Dir;       // a folder holding the model file and tokenizer.json; wins over Name
  std::string File;      // the model file's name; empty: "model.onnx"
  int BatchTexts = 8;    // texts per run of the network; 1 when not positive
  bool Download = true;  // fetch the model from the hub when there is no folder
  std::string Hub = "https://huggingface.co";  // the hub's address
  std::string Cache;  // where fetched repositories are kept (required to fetch)
  std::string Runtime = "libonnxruntime.so.1";  // the ONNX Runtime library
  int Threads = 0;                              // threads of one run; 0 lets the runtime choose
  std::chrono::milliseconds Stall{60'000};      // a download that brings nothing this long fails
  std::chrono::milliseconds Every{1000};        // how often download progress is told
  // Runs are padded to a multiple of this many tokens (never beyond the token limit), so that
  // the network sees only a few sequence lengths. Padding changes no vector, only what a run
  // costs: windows of some 60 tokens padded to 64 cost little, but a run of 70 padded to 128
  // computes nearly twice what it needs; 8 gave 50 windows/s where 64 gave 36 on a MiniLM-shaped
  // encoder.
  int Step = 8;
};

// Told while the model's files arrive: bytes arrived and bytes expected in all.
using Fetching = std::function<void(std::int64_t arrived, std::int64_t expected)>;

class Embedder : public core::port::Embedder {
 public:
  // Finds (or fetches), reads and checks the model. `tell` may be empty.
  static base::Result<std::unique_ptr<Embedder>> Open(const base::Context& ctx,
                                                      core::port::EmbeddingModel model,
                                                      Fetching tell, Options options);

  base::Result<std::vector<std::vector<float>>> Embed(
      const base::Context& ctx, const std::vector<std::string>& texts) override;
  core::port::EmbeddingModel Model() const override { return model_; }
  base::Status Close() override;

  // The model file in use.
  const std::string& From() const { return from_; }
  // The ids a text is run with: the tokenizer's, cut to the token limit with the text's own last
  // id (its closing special token) kept at the end.
  std::vector<std::int64_t> Ids(std::string_view text) const;

 private:
  Embedder(core::port::EmbeddingModel model, Tokenizer tokenizer)
      : model_(std::move(model)), tokenizer_(std::move(tokenizer)) {}
  base::Result<std::vector<std::vector<float>>> Run(
      const std::vector<std::vector<std::int64_t>>& ids);

  core::port::EmbeddingModel model_;
  std::string from_;
  int batch_texts_ = 1;
  std::int64_t step_ = 8;
  Tokenizer tokenizer_;
  std::int64_t pad_ = 0;
  bool type_ids_ = false;  // the network also takes token_type_ids
  bool pooled_ = false;    // the chosen output gives one vector per text
  bool head_ = false;      // pooling is "head"
  std::string output_;     // the chosen output's name
  std::vector<std::int64_t> output_shape_;
  std::mutex mu_;                     // one run at a time; guards network_
  std::unique_ptr<Network> network_;  // null once closed
};

}  // namespace tarvo::adapter::embed::onnx
