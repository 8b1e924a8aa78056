// Tokenizer reads a model hub's `tokenizer.json` and turns text into the ids a model takes, its
// special tokens included. Two kinds of model are read, the ones sentence encoders use:
// WordPiece (BERT, MiniLM: a lower-casing normaliser that strips accents and spaces out Chinese
// characters, a pre-tokeniser that splits on blanks and punctuation, "##" continuations) and
// Unigram (the SentencePiece models of XLM-RoBERTa and multilingual E5: the NFKC-based
// precompiled normaliser, "▁" for blanks, best segmentation by piece scores). Around them, the
// normalisers, pre-tokenisers and post-processors those files use are read; a file naming any
// other kind is refused with what it named, never tokenised half right.
//
// Special tokens written in the text itself ("[SEP]", "</s>") are taken as those tokens, as the
// hub's own tokenizers do.
//
// A Tokenizer is immutable once read; Encode is safe from any number of threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tarvo::adapter::embed::onnx {

class Tokenizer {
 public:
  // Reads the file at `path`.
  static base::Result<Tokenizer> Read(const std::string& path);
  // Reads the text of a tokenizer.json; `name` is what messages call it.
  static base::Result<Tokenizer> Parse(std::string_view json, std::string_view name);

  // The ids of `text` with the model's special tokens around them.
  std::vector<std::int64_t> Encode(std::string_view text) const;
  // The padding id the file names; 0 when it names none.
  std::int64_t Pad() const;

  struct Impl;

 private:
  explicit Tokenizer(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

}  // namespace tarvo::adapter::embed::onnx
