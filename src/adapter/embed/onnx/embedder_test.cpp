/*
 * Runs the embedder end to end on small encoders, opening folders through MustOpen and comparing
 * vectors by cosine and length. The tests cover agreement with reference vectors, padding and
 * batching, the cut at the token limit, the choice of output and pooling, the messages of refused
 * models, and closing and cancelling. Small describes the model, while In points at a ready folder
 * and Variant builds one in the temporary directory around a network that differs in one respect.
 */
#include "adapter/embed/onnx/embedder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <thread>

#include "adapter/embed/onnx/test_encoders.hpp"

namespace tarvo::adapter::embed::onnx {
namespace {

using base::Context;
using testing::Encoders;
namespace fs = std::filesystem;

// Takes b to be at least as long as a. The result ignores length, so tests that care about unit
// vectors check Length as well. A zero vector gives 0/0, a NaN, which fails EXPECT_GT and
// EXPECT_LT alike.
double Cosine(const std::vector<float>& a, const std::vector<float>& b) {
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ab += double(a[i]) * b[i];
    aa += double(a[i]) * a[i];
    bb += double(b[i]) * b[i];
  }
  return ab / std::sqrt(aa * bb);
}

// The Euclidean length, summed in double so that the tolerance of 1e-5 used below is not eaten up
// by rounding in the check itself.
double Length(const std::vector<float>& v) {
  double s = 0;
  for (float x : v) s += double(x) * x;
  return std::sqrt(s);
}

// The width of 32 has to match the networks the tests open; Open finds no output to read
// otherwise, as the "another width" case shows.
core::port::EmbeddingModel Small(std::string pooling = "mean", int max_tokens = 256) {
  return {"test/minilm", 32, max_tokens, std::move(pooling)};
}

// An empty `file` leaves the choice to the adapter, whose default is model.onnx, the very name
// Folder copies a network to.
Options In(const std::string& dir, std::string file = "") {
  return {.Dir = dir, .File = std::move(file), .BatchTexts = 4, .Runtime = testing::Runtime()};
}

// A model folder made of `model` and `tokenizer`.
std::string Folder(const std::string& name, const std::string& model,
                   const std::string& tokenizer) {
  // The path depends on `name` alone, so two folders with different contents need different names.
  const std::string dir = (fs::temp_directory_path() / ("tarvo-encoder-" + name)).string();
  fs::create_directories(dir);
  // Overwriting lets a later run of the tests reuse a folder that an earlier one left behind.
  fs::copy_file(model, dir + "/model.onnx", fs::copy_options::overwrite_existing);
  fs::copy_file(tokenizer, dir + "/tokenizer.json", fs::copy_options::overwrite_existing);
  return dir;
}

// A folder holding one of the variant networks beside the MiniLM tokenizer.
std::string Variant(const std::string& name) {
  return Folder(name, Encoders() + "/variants/" + name + ".onnx",
                Encoders() + "/minilm/tokenizer.json");
}

// Returns null after recording the failure, because gtest's ASSERT macros cannot be used in a
// function that returns a value. Callers therefore check the pointer before using it. The message
// is only built when the expectation fails, so error() is not asked of a success.
std::unique_ptr<Embedder> MustOpen(core::port::EmbeddingModel model, Options options) {
  auto e = Embedder::Open(Context::Background(), std::move(model), nullptr, std::move(options));
  EXPECT_TRUE(e) << e.error().Message();
  return e ? std::move(*e) : nullptr;
}

// The vectors of both generated models agree with @huggingface/transformers' feature extraction
// (mean pooling, normalised) on onnxruntime-node, sentence by sentence.
TEST(Embedder, GivesTheVectorsOfTheReferencePipeline) {
  const auto sentences = testing::Lines(Encoders() + "/sentences.txt");
  struct Case {
    std::string kind;
    core::port::EmbeddingModel model;
  };
  for (const auto& c :
       std::vector<Case>{{"minilm", Small("mean", 512)}, {"e5", {"test/e5", 32, 512, "mean"}}}) {
    SCOPED_TRACE(c.kind);
    const std::string want_path = Encoders() + "/reference/" + c.kind + "-vectors.txt";
    // Skipping returns from the whole test, so the cases after this one are not run either.
    if (!fs::exists(want_path)) GTEST_SKIP() << "no reference (Node.js missing)";
    const auto want = testing::JsonLines<float>(want_path);
    auto e = MustOpen(c.model, In(Encoders() + "/" + c.kind, "onnx/model.onnx"));
    if (!e) continue;
    // Every 10th sentence, run in batches of 4 of mixed lengths.
    std::vector<std::string> texts;
    // Maps a position in `texts` back to its sentence, since the reference file is indexed by
    // sentence: text 3 is sentence 30.
    std::vector<std::size_t> which;
    for (std::size_t i = 0; i < sentences.size(); i += 10) {
      texts.push_back(sentences[i]);
      which.push_back(i);
    }
    auto got = e->Embed(Context::Background(), texts);
    ASSERT_TRUE(got) << got.error().Message();
    ASSERT_EQ(got->size(), texts.size());
    double worst = 1;
    for (std::size_t k = 0; k < texts.size(); ++k) {
      // The lowest cosine is kept, so one bad sentence cannot hide behind a good average.
      worst = std::min(worst, Cosine((*got)[k], want[which[k]]));
      // Needed beside the cosine, which would be the same for a vector of any other length.
      EXPECT_NEAR(Length((*got)[k]), 1.0, 1e-5);
    }
    EXPECT_GT(worst, 0.99999);
  }
}

TEST(Embedder, PaddingAndBatchingChangeNoVector) {
  // One text per run: each is padded to little more than its own length.
  auto alone = MustOpen(Small(), {.Dir = Encoders() + "/minilm",
                                  .File = "onnx/model.onnx",
                                  .BatchTexts = 1,
                                  .Runtime = testing::Runtime()});
  // A batch of 8 takes all four texts in one run, so the short ones are padded as far as the
  // longest needs.
  auto together = MustOpen(Small(), {.Dir = Encoders() + "/minilm",
                                     .File = "onnx/model.onnx",
                                     .BatchTexts = 8,
                                     .Runtime = testing::Runtime()});
  ASSERT_TRUE(alone && together);
  std::string long_text;
  // 60 times five words is 300 words, more than the limit of 256 tokens, so this text is cut and
  // its run is as long as the limit.
  for (int i = 0; i < 60; ++i) long_text += "merging branches with recursive strategies ";
  std::vector<std::string> texts{"a b c", long_text, "short text", ""};
  auto one = alone->Embed(Context::Background(), texts);
  auto many = together->Embed(Context::Background(), texts);
  ASSERT_TRUE(one && many);
  for (std::size_t i = 0; i < texts.size(); ++i)
    EXPECT_GT(Cosine((*one)[i], (*many)[i]), 0.99999) << i;
  // Runs padded to multiples of 8 (the default) and of 64 give the same vectors, component by
  // component: the padded positions are masked out of attention and pooling.
  auto wide = MustOpen(Small(), {.Dir = Encoders() + "/minilm",
                                 .File = "onnx/model.onnx",
                                 .BatchTexts = 8,
                                 .Runtime = testing::Runtime(),
                                 .Step = 64});
  ASSERT_TRUE(wide);
  auto padded = wide->Embed(Context::Background(), texts);
  ASSERT_TRUE(padded);
  for (std::size_t i = 0; i < texts.size(); ++i)
    for (std::size_t d = 0; d < (*padded)[i].size(); ++d)
      ASSERT_NEAR((*padded)[i][d], (*many)[i][d], 1e-5) << "text " << i << ", component " << d;
  // No texts is no error: Embed makes no run and gives an empty list.
  auto none = together->Embed(Context::Background(), {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(Embedder, CutsLongTextsKeepingTheClosingToken) {
  auto e = MustOpen(Small("mean", 512), In(Encoders() + "/minilm", "onnx/model.onnx"));
  ASSERT_TRUE(e);
  std::string text;
  // At one id or more for each word, 700 words are well past the limit of 512.
  for (int i = 0; i < 700; ++i) text += "word ";
  auto ids = e->Ids(text);
  ASSERT_EQ(ids.size(), 512u);
  EXPECT_EQ(ids.front(), 101);
  // Index 510 is the last place before the closing id. The text repeats a single word, so its id
  // there equals the first one after the opening id.
  EXPECT_EQ(ids[510], ids[1]);  // still the text's own words
  // The closing id sat at the end of the uncut ids and was moved to index 511.
  EXPECT_EQ(ids.back(), 102);

  // A limit that is no multiple of 64 is the run's length itself; a question of 100 KB and one
  // in a script the vocabulary has never seen still give unit vectors.
  auto cut = MustOpen(Small("mean", 100), In(Encoders() + "/minilm", "onnx/model.onnx"));
  ASSERT_TRUE(cut);
  std::string huge;
  while (huge.size() < 100 * 1024) huge += "The quick brown fox jumps over the lazy dog. ";
  // The three texts fit in one batch of 4, so the short one is run with padding up to the length
  // of the cut ones.
  auto got = cut->Embed(Context::Background(), {huge, "中文字符没有在词汇表里", text});
  ASSERT_TRUE(got) << got.error().Message();
  for (const auto& v : *got) EXPECT_NEAR(Length(v), 1.0, 1e-5);
}

TEST(Embedder, ChoosesItsOutputAndPooling) {
  const std::string minilm = Encoders() + "/minilm";
  auto plain = MustOpen(Small(), In(minilm, "onnx/model.onnx"));
  // The same network with a pooled output listed first: last_hidden_state is still preferred.
  auto pooler = MustOpen(Small(), In(Variant("pooler")));
  // An output called sentence_embedding is taken as it stands (not pooled, not normalised).
  auto sentence = MustOpen(Small(), In(Variant("sentence")));
  // The same file as `plain`, so a difference between the two comes from pooling alone.
  auto head = MustOpen(Small("head"), In(minilm, "onnx/model.onnx"));
  ASSERT_TRUE(plain && pooler && sentence && head);
  const std::vector<std::string> texts{"recursive merge strategies", "documentation updates"};
  auto a = plain->Embed(Context::Background(), texts);
  auto b = pooler->Embed(Context::Background(), texts);
  auto c = sentence->Embed(Context::Background(), texts);
  auto d = head->Embed(Context::Background(), texts);
  ASSERT_TRUE(a && b && c && d);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Agreement with `plain` shows that the pooled output was passed over although it is listed
    // first.
    EXPECT_GT(Cosine((*a)[i], (*b)[i]), 0.99999);
    EXPECT_GT(std::abs(Length((*c)[i]) - 1.0), 0.01);  // tanh values, as the model gave them
    EXPECT_LT(Cosine((*a)[i], (*d)[i]), 0.9999);       // the first token is not the mean
    EXPECT_NEAR(Length((*d)[i]), 1.0, 1e-5);
  }
}

TEST(Embedder, RefusesWhatIsNoSentenceEncoder) {
  // `want` is a part of the message, not the whole: entries such as "reading " stop where text
  // from the system or the runtime would follow.
  struct Case {
    const char* name;
    core::port::EmbeddingModel model;
    Options options;
    std::string want;
  };
  const std::string minilm = Encoders() + "/minilm";
  // The first three cases are refused on their configuration alone, before the folder is looked
  // at. The others get past that check and fail while the model is located, its tokenizer is read
  // or its network is opened and examined.
  std::vector<Case> cases{
      {"no width",
       {"m", 0, 256, "mean"},
       In(minilm),
       "m: dimensions must be known before a vector is stored"},
      {"no limit",
       {"m", 32, 0, "mean"},
       In(minilm),
       "m: where a text is cut off must be known before a vector is stored"},
      {"an unknown pooling",
       {"m", 32, 256, "max"},
       In(minilm),
       "m is pooled \"max\", and a model is pooled \"mean\" or \"head\""},
      {"nothing named",
       Small(),
       {.Runtime = testing::Runtime()},
       "no model to run: name a repository or a directory"},
      {"nothing to fetch with",
       Small(),
       {.Name = "org/model", .Download = false},
       "org/model is not on this machine: set local.dir to where it is, or local.download to fetch "
       "it"},
      {"a folder without the model", Small(), In(minilm, "absent.onnx"),
       "model directory " + minilm + ": "},
      {"an input it does not have", Small(), In(Variant("positions")),
       "test/minilm asks for an input this adapter does not have: position_ids"},
      {"no mask", Small(), In(Variant("nomask")),
       "test/minilm takes [input_ids token_type_ids], and a sentence encoder takes tokens and a "
       "mask"},
      {"another width", Small(), In(Variant("wide")),
       "test/minilm has no output of 32 dimensions: [last_hidden_state] [[-1 -1 48]]"},
      {"a truncated file", Small(), In(Variant("truncated")), "reading "},
      {"a tokenizer of another kind", Small(),
       In(Folder("bpe", minilm + "/onnx/model.onnx", Encoders() + "/variants/bpe.json")),
       "it has a model of kind BPE"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Embedder::Open(Context::Background(), c.model, nullptr, c.options);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().Message().find(c.want), std::string::npos) << got.error().Message();
  }
}

TEST(Embedder, ClosingWaitsForARunAndRefusesLaterOnes) {
  auto e = MustOpen(Small(), In(Encoders() + "/minilm", "onnx/model.onnx"));
  ASSERT_TRUE(e);
  // 64 texts in batches of 4 make 16 runs for each Embed, so calls from several threads have many
  // chances to take turns at the lock.
  std::vector<std::string> texts(64, "a sentence of a few words to embed");
  // One slot per thread, sized beforehand, so the threads write without a lock of their own.
  std::vector<std::vector<std::vector<float>>> seen(3);
  {
    // The jthreads join when this block ends, which is what makes reading `seen` after it sound.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 3; ++t)
      threads.emplace_back([&, t] {
        auto got = e->Embed(Context::Background(), texts);
        ASSERT_TRUE(got);
        seen[t] = *got;
      });
  }
  // Compared exactly, without a tolerance: each thread embeds the same texts split into the same
  // runs.
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[1], seen[2]);
  // The result is dropped because timing decides it: Close may come before, between or after the
  // runs, and Embed then fails or finishes accordingly.
  std::jthread running([&] { (void)e->Embed(Context::Background(), texts); });
  EXPECT_TRUE(e->Close());
  // Joined here so that the Embed below is the only call left.
  running.join();
  auto after = e->Embed(Context::Background(), {"x"});
  ASSERT_FALSE(after);
  // Is checks the error's identity, which callers can rely on apart from its wording.
  EXPECT_TRUE(base::Is(after.error(), ErrClosed));
  EXPECT_EQ(after.error().Message(), "the embedder is closed");

  // A fresh embedder, so that the failure below can come only from the cancelled context and not
  // from closing.
  auto again = MustOpen(Small(), In(Encoders() + "/minilm", "onnx/model.onnx"));
  auto [ctx, cancel] = base::WithCancel(Context::Background());
  // Cancelled before Embed is called, which looks at the context ahead of its first run.
  cancel();
  auto cancelled = again->Embed(ctx, {"x"});
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(base::Is(cancelled.error(), base::ErrCanceled));
}

}  // namespace
}  // namespace tarvo::adapter::embed::onnx
