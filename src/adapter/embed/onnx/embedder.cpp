/*
 * Opens a sentence encoder and turns texts into vectors with it. Open refuses a width, token limit
 * or pooling it cannot work with before it looks for the model, then loads tokenizer and network
 * and settles from the network's ports which inputs to feed and which output to read. Embed
 * tokenises through Ids, sorts by length and passes slices to Run, which builds the padded
 * tensors, calls the network and pools. Open sets the remaining fields before it hands the object
 * out, and they are only read afterwards, so mu_ guards the network alone.
 */
#include "adapter/embed/onnx/embedder.hpp"

#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>

#include "adapter/embed/onnx/locate.hpp"
#include "core/embedding/vectors.hpp"

namespace tarvo::adapter::embed::onnx {

const base::Error ErrClosed = base::Error::New("the embedder is closed");

namespace {

// The output to read: sentence_embedding, then last_hidden_state, then the rest in order; the
// first of at least two axes whose last axis is the vector width.
const Port* ChooseOutput(const std::vector<Port>& outputs, int dims) {
  // Pointers into `outputs`, so the second loop can tell by address which ports are already
  // queued. Outputs listed as pooler_output, last_hidden_state are tried as last_hidden_state,
  // pooler_output.
  std::vector<const Port*> order;
  for (const char* preferred : {"sentence_embedding", "last_hidden_state"})
    for (const auto& p : outputs)
      if (p.name == preferred) order.push_back(&p);
  for (const auto& p : outputs)
    if (std::find(order.begin(), order.end(), &p) == order.end()) order.push_back(&p);
  for (const Port* p : order)
    if (p->shape.size() >= 2 && p->shape.back() == dims) return p;
  return nullptr;
}

}  // namespace

base::Result<std::unique_ptr<Embedder>> Embedder::Open(const base::Context& ctx,
                                                       core::port::EmbeddingModel model,
                                                       Fetching tell, Options options) {
  const std::string& repo = options.Name.empty() ? model.Name : options.Name;
  if (model.Dimensions <= 0)
    return base::Failf("{}: dimensions must be known before a vector is stored", repo);
  if (model.MaxTokens <= 0)
    return base::Failf("{}: where a text is cut off must be known before a vector is stored", repo);
  // An empty pooling passes and is run as the mean, because head_ is set only for "head".
  if (!model.Pooling.empty() && model.Pooling != "mean" && model.Pooling != "head")
    return base::Failf("{} is pooled {:?}, and a model is pooled {:?} or {:?}", model.Name,
                       model.Pooling, "mean", "head");

  // May fetch the model, so the checks that need nothing but the configuration come before it.
  auto at = Locate(ctx, options, tell);
  if (!at) return base::Fail(at.error());
  auto tokenizer = Tokenizer::Read(at->Tokenizer);
  if (!tokenizer) return base::Fail(tokenizer.error());

  auto runtime = Load(options.Runtime);
  if (!runtime) return base::Fail(runtime.error());
  auto network = Network::Open(*runtime, at->Model, options.Threads);
  if (!network)
    return base::Fail(base::Wrap(network.error(), fmt::format("reading {}", at->Model)));

  // Plain `new`, since the constructor is private and std::make_unique could not reach it.
  std::unique_ptr<Embedder> e(new Embedder(model, std::move(*tokenizer)));
  e->from_ = at->Model;
  // Both are held to at least 1: Embed advances by batch_texts_, which at zero would never end,
  // and Run divides by step_.
  e->batch_texts_ = std::max(1, options.BatchTexts);
  e->step_ = std::max(1, options.Step);
  e->pad_ = e->tokenizer_.Pad();
  e->head_ = model.Pooling == "head";

  // Names are gathered as they are checked, for the test on required inputs and for its message.
  std::vector<std::string> inputs;
  for (const auto& in : (*network)->Inputs()) {
    inputs.push_back(in.name);
    if (in.name == "token_type_ids") {
      e->type_ids_ = true;
    } else if (in.name != "input_ids" && in.name != "attention_mask") {
      return base::Failf("{} asks for an input this adapter does not have: {}", model.Name,
                         in.name);
    }
  }
  auto has = [&](std::string_view n) {
    return std::find(inputs.begin(), inputs.end(), n) != inputs.end();
  };
  if (!has("input_ids") || !has("attention_mask"))
    return base::Failf("{} takes [{}], and a sentence encoder takes tokens and a mask", model.Name,
                       fmt::join(inputs, " "));

  const Port* out = ChooseOutput((*network)->Outputs(), model.Dimensions);
  if (!out) {
    std::vector<std::string> names, shapes;
    for (const auto& o : (*network)->Outputs()) {
      names.push_back(o.name);
      shapes.push_back(ShapeText(o.shape));
    }
    return base::Failf("{} has no output of {} dimensions: [{}] [{}]", model.Name, model.Dimensions,
                       fmt::join(names, " "), fmt::join(shapes, " "));
  }
  e->output_ = out->name;
  e->output_shape_ = out->shape;
  // Two axes, such as [-1 32], mean one vector per text; with more, Run has to pool the token
  // vectors itself.
  e->pooled_ = out->shape.size() == 2;
  // The runtime loaded the weights with the file; it keeps no cache of compiled shapes to bound.
  e->network_ = std::move(*network);
  return e;
}

std::vector<std::int64_t> Embedder::Ids(std::string_view text) const {
  auto ids = tokenizer_.Encode(text);
  const std::size_t limit = std::size_t(model_.MaxTokens);
  if (ids.size() > limit) {
    // Saved before resize drops it. With a limit of 512 and 702 ids, ids 0 to 510 stay and index
    // 511 takes what was at 701. Open made sure the limit is at least 1, so back() exists after
    // the cut.
    const std::int64_t last = ids.back();
    ids.resize(limit);
    ids.back() = last;
  }
  return ids;
}

base::Result<std::vector<std::vector<float>>> Embedder::Embed(
    const base::Context& ctx, const std::vector<std::string>& texts) {
  std::vector<std::vector<std::int64_t>> ids;
  ids.reserve(texts.size());
  for (const auto& t : texts) ids.push_back(Ids(t));
  // Shortest first, so that a run pads its texts to little more than their own length.
  std::vector<std::size_t> order(texts.size());
  // `order` holds indexes into `texts`, which let the results find their way back after sorting.
  // Token counts 5, 420, 4 and 2 give the order 3, 2, 0, 1.
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return ids[a].size() < ids[b].size(); });
  std::vector<std::vector<float>> vectors(texts.size());
  for (std::size_t at = 0; at < order.size(); at += std::size_t(batch_texts_)) {
    // Cancelling is noticed between runs; a run that has begun is not interrupted from here.
    if (auto done = ctx.Err(); !done) return base::Fail(done.error());
    const std::size_t end = std::min(order.size(), at + std::size_t(batch_texts_));
    std::vector<std::vector<std::int64_t>> run;
    // Moving is fine here: the sort is over, and each index falls in exactly one run.
    for (std::size_t i = at; i < end; ++i) run.push_back(std::move(ids[order[i]]));
    auto got = Run(run);
    if (!got) return base::Fail(got.error());
    // Row i - at of the run belongs to the text at order[i].
    for (std::size_t i = at; i < end; ++i) vectors[order[i]] = std::move((*got)[i - at]);
  }
  return vectors;
}

base::Result<std::vector<std::vector<float>>> Embedder::Run(
    const std::vector<std::vector<std::int64_t>>& ids) {
  const std::int64_t rows = std::int64_t(ids.size());
  std::size_t longest = 0;
  for (const auto& t : ids) longest = std::max(longest, t.size());
  const std::int64_t max_tokens = model_.MaxTokens;
  // Rounds up to a multiple of step_: with a step of 8, 13 becomes 16 and 0 becomes 8. A longest
  // text of 98 under a limit of 100 gives 104, which the next line brings back to 100. No id is
  // lost by that, as Ids has already cut each text to the limit.
  const std::int64_t rounded =
      std::max<std::int64_t>(step_, (std::int64_t(longest) + step_ - 1) / step_ * step_);
  const std::int64_t len = std::min(max_tokens, rounded);

  std::vector<std::int64_t> input(std::size_t(rows * len), pad_), mask(std::size_t(rows * len), 0);
  for (std::int64_t r = 0; r < rows; ++r)
    for (std::size_t c = 0; c < ids[std::size_t(r)].size() && std::int64_t(c) < len; ++c) {
      input[std::size_t(r * len) + c] = ids[std::size_t(r)][c];
      mask[std::size_t(r * len) + c] = 1;
    }
  // Declared outside the `if` because `inputs` keeps a pointer to it until the network has run.
  std::vector<std::int64_t> types;
  std::vector<IntInput> inputs{{"input_ids", &input}, {"attention_mask", &mask}};
  if (type_ids_) {
    types.assign(input.size(), 0);
    inputs.push_back({"token_type_ids", &types});
  }

  FloatOutput out;
  {
    // Held just for the closed check and the run, so callers can build tensors and pool side by
    // side.
    std::lock_guard lock(mu_);
    if (!network_) return base::Fail(ErrClosed);
    auto got = network_->Run(inputs, rows, len, output_);
    if (!got) return base::Fail(base::Wrap(got.error(), fmt::format("running {}", model_.Name)));
    out = std::move(*got);
  }

  const std::size_t dims = std::size_t(model_.Dimensions);
  std::vector<std::vector<float>> vectors(std::size_t(rows), std::vector<float>(dims, 0.0f));
  if (pooled_) {
    // The copy below trusts rows * dims values to be there.
    if (out.values.size() != std::size_t(rows) * dims)
      return base::Failf("got {} values for {} vectors of {} dimensions", out.values.size(), rows,
                         dims);
    for (std::size_t r = 0; r < std::size_t(rows); ++r)
      std::copy_n(out.values.begin() + std::ptrdiff_t(r * dims), dims, vectors[r].begin());
    return vectors;
  }
  if (out.values.size() != std::size_t(rows * len) * dims)
    return base::Failf("{} returned {} values for {}", model_.Name, out.values.size(),
                       ShapeText(out.shape));
  for (std::size_t r = 0; r < std::size_t(rows); ++r) {
    auto& v = vectors[r];
    // The first token of row r: with len 16 and dims 32, row 2 starts at value 1024.
    const float* base = out.values.data() + r * std::size_t(len) * dims;
    if (head_) {
      std::copy_n(base, dims, v.begin());
    } else {
      // Summed in double so that long texts do not pile up float rounding.
      std::vector<double> sum(dims, 0.0);
      std::size_t n = 0;
      for (std::size_t t = 0; t < std::size_t(len); ++t) {
        if (!mask[r * std::size_t(len) + t]) continue;
        ++n;
        const float* tok = base + t * dims;
        for (std::size_t d = 0; d < dims; ++d) sum[d] += tok[d];
      }
      // A row without real tokens keeps its zeros instead of being divided by zero.
      if (n > 0)
        for (std::size_t d = 0; d < dims; ++d) v[d] = float(sum[d] / double(n));
    }
    // Reached only by vectors pooled here; an output with one vector per text was returned above
    // as the network gave it.
    core::embedding::Normalise(v);
  }
  return vectors;
}

// An Embed with runs still to come fails with ErrClosed at its next one. Closing twice does no
// harm, as resetting a null pointer does nothing.
base::Status Embedder::Close() {
  std::lock_guard lock(mu_);
  network_.reset();
  return base::Ok();
}

}  // namespace tarvo::adapter::embed::onnx
