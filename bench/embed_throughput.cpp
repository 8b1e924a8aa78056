// Embedding throughput over a file of text windows, one a line: the embedder as the program
// runs it, or the floor it is measured against — a bare loop over the same ONNX Runtime and the
// same model with the texts tokenised beforehand and each batch padded exactly to its longest
// text. Prints the seconds of each round, one a line.
//
//   embed_throughput ours|bare MODEL_DIR WINDOWS BATCH THREADS ROUNDS [STEP]
//
// STEP (ours only) is what run lengths are padded to a multiple of; 64 when not given.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "adapter/embed/onnx/embedder.hpp"
#include "adapter/embed/onnx/runtime.hpp"
#include "adapter/embed/onnx/tokenizer.hpp"

using namespace tarvo;
using namespace tarvo::adapter::embed::onnx;

namespace {

constexpr int kDims = 384, kMaxTokens = 256;

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "embed_throughput: %s\n", why.c_str());
  std::exit(1);
}

// One pass of the bare loop over every text.
double Bare(Network& net, const std::vector<std::vector<std::int64_t>>& ids, std::size_t batch) {
  const auto start = std::chrono::steady_clock::now();
  double sink = 0;
  for (std::size_t at = 0; at < ids.size(); at += batch) {
    const std::size_t rows = std::min(batch, ids.size() - at);
    std::size_t len = 0;
    for (std::size_t r = 0; r < rows; ++r) len = std::max(len, ids[at + r].size());
    std::vector<std::int64_t> input(rows * len, 0), mask(rows * len, 0), types(rows * len, 0);
    for (std::size_t r = 0; r < rows; ++r)
      for (std::size_t c = 0; c < ids[at + r].size(); ++c) {
        input[r * len + c] = ids[at + r][c];
        mask[r * len + c] = 1;
      }
    auto out =
        net.Run({{"input_ids", &input}, {"attention_mask", &mask}, {"token_type_ids", &types}},
                std::int64_t(rows), std::int64_t(len), "last_hidden_state");
    if (!out) Die(out.error().Message());
    for (std::size_t r = 0; r < rows; ++r) {
      std::vector<float> v(kDims, 0.0f);
      std::size_t n = 0;
      for (std::size_t t = 0; t < len; ++t) {
        if (!mask[r * len + t]) continue;
        ++n;
        const float* tok = out->values.data() + (r * len + t) * kDims;
        for (int d = 0; d < kDims; ++d) v[d] += tok[d];
      }
      double s = 0;
      for (float& x : v) s += double(x / float(n)) * (x / float(n));
      sink += std::sqrt(s);
    }
  }
  if (sink < 0) std::puts("");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7 && argc != 8)
    Die("usage: embed_throughput ours|bare MODEL_DIR WINDOWS BATCH THREADS ROUNDS [STEP]");
  const std::string mode = argv[1], dir = argv[2];
  const int batch = std::atoi(argv[4]), threads = std::atoi(argv[5]), rounds = std::atoi(argv[6]);
  std::vector<std::string> texts;
  std::ifstream in(argv[3]);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) texts.push_back(line);
  const char* runtime = std::getenv("TARVO_ORT_LIBRARY");
  if (!runtime) Die("TARVO_ORT_LIBRARY names no ONNX runtime");

  if (mode == "ours") {
    Options o{.Dir = dir,
              .File = "onnx/model.onnx",
              .BatchTexts = batch,
              .Runtime = runtime,
              .Threads = threads,
              .Step = argc == 8 ? std::atoi(argv[7]) : Options{}.Step};
    auto e = Embedder::Open(base::Context::Background(),
                            {"bench/minilm-l6", kDims, kMaxTokens, "mean"}, nullptr, o);
    if (!e) Die(e.error().Message());
    (void)(*e)->Embed(base::Context::Background(), {texts.begin(), texts.begin() + batch});
    for (int r = 0; r < rounds; ++r) {
      const auto start = std::chrono::steady_clock::now();
      auto got = (*e)->Embed(base::Context::Background(), texts);
      if (!got) Die(got.error().Message());
      std::printf("%.4f\n",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      std::fflush(stdout);
    }
    return 0;
  }
  if (mode != "bare") Die("the mode is ours or bare");
  auto tokenizer = Tokenizer::Read(dir + "/tokenizer.json");
  if (!tokenizer) Die(tokenizer.error().Message());
  std::vector<std::vector<std::int64_t>> ids;
  for (const auto& t : texts) {
    auto v = tokenizer->Encode(t);
    if (v.size() > std::size_t(kMaxTokens)) {
      const auto last = v.back();
      v.resize(kMaxTokens);
      v.back() = last;
    }
    ids.push_back(std::move(v));
  }
  auto rt = Load(runtime);
  if (!rt) Die(rt.error().Message());
  auto net = Network::Open(*rt, dir + "/onnx/model.onnx", threads);
  if (!net) Die(net.error().Message());
  Bare(**net, {ids.begin(), ids.begin() + batch}, std::size_t(batch));
  for (int r = 0; r < rounds; ++r) {
    std::printf("%.4f\n", Bare(**net, ids, std::size_t(batch)));
    std::fflush(stdout);
  }
  return 0;
}
