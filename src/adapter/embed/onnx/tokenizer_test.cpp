/*
 * Checks the tokenizer against real tokenizer.json files of two kinds, a WordPiece one (minilm)
 * and a Unigram one (e5), and against small hand-written ones that must be refused. The first test
 * compares whole id lists with a stored reference, line by line, so the sentence file and the
 * reference file must stay in step. The other two pin down edge cases and the wording of errors.
 * The model files are found below the folder that Encoders() names.
 */
#include "adapter/embed/onnx/tokenizer.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "adapter/embed/onnx/test_encoders.hpp"

namespace tarvo::adapter::embed::onnx {
namespace {

using testing::Encoders;

// Every test sentence (real text of this machine, other scripts, and lines that take the rare
// paths) gives exactly the ids @huggingface/transformers gives for the same tokenizer.json.
TEST(Tokenizer, GivesTheIdsOfTheReferenceTokenizer) {
  const auto sentences = testing::Lines(Encoders() + "/sentences.txt");
  // Guards against a missing or cut sentence list, with which the loop below would pass after
  // comparing little or nothing.
  ASSERT_GT(sentences.size(), 2000u);
  for (std::string kind : {"minilm", "e5"}) {
    SCOPED_TRACE(kind);
    const std::string want_path = Encoders() + "/reference/" + kind + "-ids.txt";
    // GTEST_SKIP returns from the test body, so the kinds later in the list are not compared
    // either.
    if (!std::filesystem::exists(want_path)) GTEST_SKIP() << "no reference (Node.js missing)";
    auto want = testing::JsonLines<std::int64_t>(want_path);
    // Equal lengths make want[i] valid for every i below and pair each sentence with its own ids.
    ASSERT_EQ(want.size(), sentences.size());
    auto tok = Tokenizer::Read(Encoders() + "/" + kind + "/tokenizer.json");
    ASSERT_TRUE(tok) << tok.error().Message();
    int wrong = 0;
    for (std::size_t i = 0; i < sentences.size(); ++i) {
      auto got = tok->Encode(sentences[i]);
      // The comparison comes first, so each mismatch is counted, but the first five alone are
      // printed in full. With 8 mismatches there are five detailed failures, and the check after
      // the loop reports 8 instead of 0.
      if (got != want[i] && ++wrong <= 5)
        ADD_FAILURE() << "line " << i << ": " << sentences[i] << "\n got "
                      << ::testing::PrintToString(got) << "\nwant "
                      << ::testing::PrintToString(want[i]);
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(Tokenizer, KnowsWhatBothKindsDoAtTheEdges) {
  auto minilm = Tokenizer::Read(Encoders() + "/minilm/tokenizer.json");
  auto e5 = Tokenizer::Read(Encoders() + "/e5/tokenizer.json");
  ASSERT_TRUE(minilm && e5);
  // WordPiece: special tokens around the text, lower case without accents, [UNK] for unknown
  // scripts (one per Chinese character, which stands alone).
  auto ids = minilm->Encode("Café");
  EXPECT_EQ(ids.front(), 101);
  EXPECT_EQ(ids.back(), 102);
  EXPECT_EQ(ids, minilm->Encode("cafe"));
  // Two characters give the unknown id 100 twice, between the opening 101 and the closing 102.
  EXPECT_EQ(minilm->Encode("中文"), (std::vector<std::int64_t>{101, 100, 100, 102}));
  // An empty text still gets its surrounding pair, so the result is not empty.
  EXPECT_EQ(minilm->Encode(""), (std::vector<std::int64_t>{101, 102}));
  EXPECT_EQ(minilm->Pad(), 0);
  // Unigram: <s> … </s>, unknown characters in a row become one <unk>.
  auto u = e5->Encode("中文字符");
  EXPECT_EQ(u.front(), 0);
  EXPECT_EQ(u.back(), 2);
  // Four unknown characters yield id 3 once, where WordPiece above repeats its unknown id for each
  // character.
  EXPECT_EQ(std::count(u.begin(), u.end(), 3), 1);
  EXPECT_EQ(e5->Encode("  two   blanks  "), e5->Encode("two blanks"));
}

TEST(Tokenizer, RefusesWhatItCannotReadAndSaysWhat) {
  struct Case {
    const char* name;
    std::string json;
    // A part of the expected message, not the whole of it.
    std::string want;
  };
  std::vector<Case> cases{
      {"not JSON", "{\"model\": ", "not a tokenizer: it is not a JSON object"},
      {"a BPE model",
       R"({"model": {"type": "BPE", "vocab": {}, "merges": []}, "normalizer": null})",
       "it has a model of kind BPE"},
      {"an unknown normalizer",
       R"({"model": {"type": "WordPiece", "vocab": {"[UNK]": 0}}, "normalizer": {"type": "Morse"}})",
       "it has a normalizer of kind Morse"},
      {"an unknown pre-tokenizer",
       R"({"model": {"type": "WordPiece", "vocab": {"[UNK]": 0}}, "pre_tokenizer": {"type": "ByteLevel"}})",
       "it has a pre-tokenizer of kind ByteLevel"},
      {"no unknown token", R"({"model": {"type": "WordPiece", "vocab": {"a": 0}}})",
       "without its unknown token [UNK]"},
      {"a template naming a missing token",
       R"({"model": {"type": "WordPiece", "vocab": {"[UNK]": 0}}, "post_processor": {"type": "TemplateProcessing", "single": [{"SpecialToken": {"id": "[CLS]"}}, {"Sequence": {"id": "A"}}]}})",
       "a special token [CLS] that is in no vocabulary"},
      {"a model that is not an object", R"({"model": 3})", "it has a model of kind a whole number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Parse takes the JSON text itself; "t.json" is the name that the message must begin with.
    auto got = Tokenizer::Parse(c.json, "t.json");
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().Message().find(c.want), std::string::npos) << got.error().Message();
    EXPECT_TRUE(got.error().Message().starts_with("t.json ")) << got.error().Message();
  }
  auto missing = Tokenizer::Read(Encoders() + "/nowhere/tokenizer.json");
  ASSERT_FALSE(missing);
  // The cause must stay recognisable through Read, so that a caller can tell an absent file from a
  // bad one.
  EXPECT_TRUE(base::Is(missing.error(), base::ErrNotExist));
}

}  // namespace
}  // namespace tarvo::adapter::embed::onnx
