/*
 * Checks how the settings record is read over its defaults, created when absent and refused when
 * malformed, and how the default path and the service keys are worked out. The file tests put JSON
 * into a folder of their own, call At on it, and compare either the whole record with an adjusted
 * Defaults() or the error text. The path and key tests touch no file: they set environment
 * variables through Env, whose scopes decide which value is in force at each call. The environment
 * belongs to the whole process, so these tests rely on not running beside others in threads of one
 * process.
 */
#include "adapter/settings/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "base/files.hpp"

namespace tarvo::adapter::settings {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder and the path of a settings file in it. The file itself is not
// made, so a test chooses between a missing file, a written one and a folder in its place.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps two simultaneous runs apart, and the test name keeps tests of one run
    // apart.
    dir_ = fs::temp_directory_path() /
           ("tarvo-settings-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // An aborted run never reaches TearDown, and process ids are reused, so a folder of the same
    // name may be left over. Removing one that does not exist is not an error.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    file_ = dir_ / "tarvo.json";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A failed ASSERT here marks the test as failed but returns only from this helper, so the
  // calling test goes on to its next line.
  void WriteText(const std::string& text) { ASSERT_TRUE(base::ReplaceFile(file_, text)); }

  fs::path dir_;
  fs::path file_;
};

// Sets an environment variable for the life of a test and puts the old value back.
class Env {
 public:
  // A null value unsets the variable, which is a different state from setting it to an empty text.
  Env(std::string name, const char* value) : name_(std::move(name)) {
    // The old value is copied at once, because the pointer from getenv may no longer be valid
    // after setenv or unsetenv.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value)
      ::setenv(name_.c_str(), value, 1);
    else
      ::unsetenv(name_.c_str());
  }
  ~Env() {
    // A variable that did not exist before is removed again rather than left behind as an empty
    // one.
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  // Holds nothing when the variable was unset, and an empty text when it was set but empty.
  std::optional<std::string> old_;
};

// The file written on first start, byte for byte.
const char* const kDefaultFile = R"({
  "v": 1,
  "appearance": {
    "zoom": 0.0,
    "mode": "system",
    "theme": "preset:tarvo"
  },
  "indexing": {
    "embedding": {
      "model": {
        "name": "intfloat/multilingual-e5-small",
        "dimensions": 384,
        "max_tokens": 256,
        "pooling": "mean"
      },
      "indexing": {
        "use": "local",
        "local": {
          "name": "intfloat/multilingual-e5-small",
          "dir": "",
          "file": "",
          "batch_texts": 8,
          "download": true
        },
        "service": {
          "base_url": "https://api.openai.com/v1",
          "name": "text-embedding-3-small",
          "batch_characters": 32000,
          "key_env": "TARVO_EMBEDDING_KEY"
        }
      },
      "query": {
        "use": "",
        "local": {
          "name": "intfloat/multilingual-e5-small",
          "dir": "",
          "file": "",
          "batch_texts": 8,
          "download": true
        },
        "service": {
          "base_url": "https://api.openai.com/v1",
          "name": "text-embedding-3-small",
          "batch_characters": 32000,
          "key_env": "TARVO_EMBEDDING_KEY"
        }
      },
      "floor": 0.0
    },
    "recognition": {
      "runtime": "",
      "dir": "",
      "download": true,
      "layout": {
        "name": "https://huggingface.co/PaddlePaddle/PP-DocLayoutV3_onnx/resolve/main/PP-DocLayoutV3.onnx",
        "path": "",
        "labels": null,
        "minimum": 0.0,
        "overlap": 0.0,
        "margin": 0
      },
      "detect": {
        "name": "https://huggingface.co/PaddlePaddle/PP-OCRv5_mobile_det_onnx/resolve/main/inference.onnx",
        "path": "",
        "max_side": 0,
        "expand": 0,
        "minimum": 0.0
      },
      "recognise": {
        "name": "https://huggingface.co/PaddlePaddle/PP-OCRv6_tiny_rec_onnx/resolve/main/inference.onnx",
        "path": "",
        "dict": "",
        "classes": 0,
        "height": 0,
        "sessions": 0
      },
      "page": {
        "dpi": 300,
        "threads": 4
      },
      "regions": {
        "body": null,
        "head": null
      }
    },
    "proofreading": {
      "use": "",
      "service": {
        "base_url": "https://openrouter.ai/api/v1",
        "batch_url": "https://openrouter.ai/api/v1/batches",
        "name": "",
        "key_env": "TARVO_PROOFREADING_KEY",
        "pages_at_once": 40,
        "letters_apart": 0.3
      }
    }
  },
  "agent": {
    "use": "claude",
    "claude": {
      "command": null,
      "model": "",
      "max_steps": 30,
      "reads_hooks_and_skills": false
    }
  }
}
)";

// Neither "config" nor "tarvo" exists below the test folder, so this also requires At to make the
// parent folders.
TEST_F(SettingsTest, MissingFileIsWrittenWithEveryDefault) {
  fs::path file = dir_ / "config" / "tarvo" / "tarvo.json";
  auto got = At(file);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, Defaults());
  // Comparing bytes rather than parsed JSON fixes key order, indentation, the "0.0" spelling, the
  // final newline and the absence of any `key` member. A new setting or a changed default must
  // therefore be entered in kDefaultFile as well.
  EXPECT_EQ(base::ReadFile(file).value(), kDefaultFile);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions: read and write for
  // the owner, nothing for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The written file reads back as the defaults, and is left alone the second time.
  EXPECT_EQ(At(file).value(), Defaults());
  EXPECT_EQ(base::ReadFile(file).value(), kDefaultFile);
}

// The failure to write must stay invisible to the caller: the result is a success holding the
// defaults, not an error.
TEST_F(SettingsTest, MissingFileThatCannotBeWrittenStillGivesDefaults) {
  // Nothing can be made below /proc, whoever runs the test.
  auto got = At("/proc/self/no-such-folder/tarvo.json");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, Defaults());
}

// Each row names only what differs from the defaults, and the whole record is compared, so a key
// that leaks into a neighbouring setting fails the row too.
TEST_F(SettingsTest, ReadsOverTheDefaults) {
  struct Case {
    const char* name;
    const char* text;
    // A row whose function does nothing states that its text reads exactly as the defaults.
    std::function<void(Config&)> want;  // applied to the defaults
  };
  const Case cases[] = {
      {"only zoom", R"({"appearance": {"zoom": 1.5}})", [](Config& c) { c.Appearance.Zoom = 1.5; }},
      {"only the query placement", R"({"indexing": {"embedding": {"query": {"use": "service"}}}})",
       [](Config& c) { c.Indexing.Embedding.Query.Use = "service"; }},
      {"empty pooling reads as mean", R"({"indexing": {"embedding": {"model": {"pooling": ""}}}})",
       [](Config&) {}},
      {"version 0 reads as 1", R"({"v": 0})", [](Config&) {}},
      {"version 7 is kept", R"({"v": 7})", [](Config& c) { c.V = 7; }},
      {"keys in any case", R"({"APPEARANCE": {"Zoom": 2, "MODE": "dark"}})",
       [](Config& c) {
         c.Appearance.Zoom = 2;
         c.Appearance.Mode = "dark";
       }},
      {"the last spelling wins", R"({"appearance": {"mode": "dark", "Mode": "light"}})",
       [](Config& c) { c.Appearance.Mode = "light"; }},
      {"one key inside a deep section",
       R"({"indexing": {"embedding": {"indexing": {"local": {"batch_texts": 16}}}}})",
       [](Config& c) { c.Indexing.Embedding.Indexing.Local.BatchTexts = 16; }},
      {"one key of a model keeps its address",
       R"({"indexing": {"recognition": {"layout": {"minimum": 0.5}, "page": {"dpi": 150.0}}}})",
       [](Config& c) {
         c.Indexing.Recognition.Layout.Minimum = 0.5;
         // The file says 150.0, a number without a fractional part, which is accepted for a
         // whole-number setting; 1.5 for the same key is refused in RefusesWhatItCannotRead.
         c.Indexing.Recognition.Page.DPI = 150;
       }},
      {"null keeps defaults",
       R"({"v": null, "appearance": {"mode": null, "zoom": null}, "indexing": null,
           "agent": {"claude": {"max_steps": null, "reads_hooks_and_skills": null}}})",
       [](Config&) {}},
      {"lists replace the default whole",
       R"({"indexing": {"recognition": {"layout": {"labels": ["text", "title"]},
                                        "regions": {"body": [], "head": null}}},
           "agent": {"claude": {"command": ["npx", "claude"]}}})",
       [](Config& c) {
         c.Indexing.Recognition.Layout.Labels = std::vector<std::string>{"text", "title"};
         // An empty list must arrive as a present list of no texts. The null for "head" in the
         // same row leaves that one absent, and the comparison tells the two apart.
         c.Indexing.Recognition.Regions.Body = std::vector<std::string>{};
         c.Agent.Claude.Command = std::vector<std::string>{"npx", "claude"};
       }},
      {"unknown keys are ignored",
       R"({"extra": {"deep": [1, {"x": null}]}, "appearance": {"font": 3},
           "agent": {"claude": {"colour": "red"}}})",
       [](Config&) {}},
      {"a hand-written key is read",
       R"({"indexing": {"proofreading": {"use": "service",
           "service": {"name": "m", "key": "sk-proof"}}}})",
       [](Config& c) {
         c.Indexing.Proofreading.Use = "service";
         c.Indexing.Proofreading.Service.Name = "m";
         // The key lands in FileKey, the field that holds only what the file says; Key() is what
         // weighs it against the environment.
         c.Indexing.Proofreading.Service.FileKey = "sk-proof";
       }},
  };
  for (const auto& tc : cases) {
    WriteText(tc.text);
    // Taken afresh for every row, so one row's changes cannot carry over to the next.
    Config want = Defaults();
    tc.want(want);
    auto got = At(file_);
    ASSERT_TRUE(got) << tc.name << ": " << got.error().Message();
    EXPECT_TRUE(*got == want) << tc.name;
  }
}

// Key paths in the messages repeat the file's own spelling, as in "V" and
// "agent.Claude.command[1]", and list positions count from 0. A wrong value at the top level has
// no key path, so its message follows the file's path directly.
TEST_F(SettingsTest, RefusesWhatItCannotRead) {
  struct Case {
    const char* text;
    const char* message;  // after the file's path and ": "
  };
  // The dimensions row uses 4294967296, which is 2 to the power 32: cut down to a 32-bit int it
  // would silently become 0, so the range has to be checked before the conversion.
  const Case cases[] = {
      {R"({"appearance": {"zoom": "big"}})", "appearance.zoom: expected a number, found text"},
      {R"({"appearance": 5})", "appearance: expected an object, found a whole number"},
      {R"({"V": true})", "V: expected a whole number, found a boolean"},
      {R"({"indexing": {"recognition": {"page": {"dpi": 1.5}}}})",
       "indexing.recognition.page.dpi: expected a whole number, found a number with a fraction"},
      {R"({"indexing": {"embedding": {"model": {"dimensions": 4294967296}}}})",
       "indexing.embedding.model.dimensions: expected a whole number from -2147483648 to "
       "2147483647"},
      {R"({"indexing": {"embedding": {"indexing": {"local": {"download": "yes"}}}}})",
       "indexing.embedding.indexing.local.download: expected a boolean, found text"},
      {R"({"agent": {"claude": {"command": "claude --fast"}}})",
       "agent.claude.command: expected a list of texts, found text"},
      {R"({"agent": {"Claude": {"command": ["claude", 1]}}})",
       "agent.Claude.command[1]: expected text, found a whole number"},
      {R"({"indexing": {"embedding": {"query": {"service": {"key": 12345}}}}})",
       "indexing.embedding.query.service.key: expected text, found a whole number"},
      {"[]", "expected an object, found a list"},
      {"null", "expected an object, found null"},
  };
  for (const auto& tc : cases) {
    WriteText(tc.text);
    auto got = At(file_);
    ASSERT_FALSE(got) << tc.text;
    // The whole message is compared, so any change of wording in the reader has to be repeated in
    // this table.
    EXPECT_EQ(got.error().Message(), file_.string() + ": " + tc.message);
  }
}

TEST_F(SettingsTest, RefusesTextThatIsNotJson) {
  // In turn: no text at all, an object left open, a comma after the last member, a second value
  // after the first, and a comment. The last three are forms a lenient parser might accept.
  for (const char* text : {"", "{", "{\"v\": 1,}", "{\"v\": 1} {}", "// note\n{}"}) {
    WriteText(text);
    auto got = At(file_);
    ASSERT_FALSE(got) << text;
    EXPECT_TRUE(got.error().Message().starts_with(file_.string() + ": ")) << got.error().Message();
    // The parser's exact wording is left open; only the file's path at the front and a line
    // position are required.
    EXPECT_NE(got.error().Message().find("line "), std::string::npos) << got.error().Message();
  }
}

// Parser messages often quote the text near the fault, which here is the key itself. The first
// text stops in the middle of the key, so the string is never closed.
TEST_F(SettingsTest, AParseErrorNeverShowsTheKey) {
  WriteText(
      "{\"indexing\": {\"embedding\": {\"indexing\": {\"service\": {\"key\": \"sk-live-98765");
  auto got = At(file_);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message().find("sk-live"), std::string::npos) << got.error().Message();
  // Here the string is closed but holds a raw control character, which JSON forbids, so parsing
  // fails after the key's letters have been read.
  WriteText("{\"key\": \"sk-live-98765\x01\"}");
  got = At(file_);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message().find("sk-live"), std::string::npos) << got.error().Message();
}

// Something that exists but cannot be read must not be taken for a missing file, which would lead
// to writing the defaults.
TEST_F(SettingsTest, AFolderInThePlaceOfTheFileIsAReadError) {
  fs::create_directories(file_);
  auto got = At(file_);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().Message().find(file_.string()), std::string::npos);
  EXPECT_TRUE(fs::is_directory(file_));  // and nothing was written in its place
}

TEST(SettingsPath, LivesInTheConfigurationFolder) {
  {
    // The block ends this setting before the next Env is made, so the later one finds and restores
    // the value from before the test.
    Env config("XDG_CONFIG_HOME", "/x/config");
    EXPECT_EQ(Path().value(), "/x/config/tarvo/tarvo.json");
  }
  // Stays unset to the end of the test, so that HOME alone decides the remaining cases.
  Env config("XDG_CONFIG_HOME", nullptr);
  {
    Env home("HOME", "/home/p");
    EXPECT_EQ(Path().value(), "/home/p/.config/tarvo/tarvo.json");
  }
  Env home("HOME", nullptr);
  // With both variables unset there is nothing to build a path from, and Path reports an error
  // instead of a relative path.
  EXPECT_FALSE(Path());
}

TEST(SettingsKeys, TheFileComesBeforeTheEnvironment) {
  struct Case {
    const char* file_key;
    const char* key_env;
    const char* named;     // value of the variable key_env names (when it names one)
    const char* default_;  // value of TARVO_EMBEDDING_KEY
    const char* want;
  };
  // The order shown is the file's key, then the variable named by key_env, and TARVO_EMBEDDING_KEY
  // only when key_env is empty. In the sixth row the named variable is unset, and the result is
  // empty although "from-env" is available.
  const Case cases[] = {
      {"", "", nullptr, "from-env", "from-env"},
      {"from-file", "", nullptr, "from-env", "from-file"},
      {"from-file", "", nullptr, nullptr, "from-file"},
      {"from-file", "", nullptr, "", "from-file"},
      {"", "TARVO_TEST_KEY", "from-named", "from-env", "from-named"},
      {"", "TARVO_TEST_KEY", nullptr, "from-env", ""},  // a named variable replaces the default
      {"from-file", "TARVO_TEST_KEY", nullptr, "from-env", "from-file"},
      {"", "", nullptr, nullptr, ""},
  };
  for (const auto& tc : cases) {
    // Both variables are set or unset for every row and put back at the end of each pass, so
    // values on the machine running the test cannot decide a result.
    Env named("TARVO_TEST_KEY", tc.named);
    Env fallback("TARVO_EMBEDDING_KEY", tc.default_);
    ServiceModel s;
    s.FileKey = tc.file_key;
    s.KeyEnv = tc.key_env;
    EXPECT_EQ(s.Key(), tc.want) << tc.file_key << " " << tc.key_env;
    std::string printed = s.String();
    // The full text is compared, which also proves that the key is not in it. `*tc.want` looks at
    // the first character, so an empty expected key means "absent".
    EXPECT_EQ(printed,
              std::string("service text-embedding-3-small at https://api.openai.com/v1, key ") +
                  (*tc.want ? "present" : "absent"));
  }
}

TEST(SettingsKeys, ProofreadingHasItsOwnVariableAndIsNamedOnlyWhenUsed) {
  // A decoy: if proofreading fell back to the embedding variable, Key() would return "wrong".
  Env embedding("TARVO_EMBEDDING_KEY", "wrong");
  Env proofreading("TARVO_PROOFREADING_KEY", "sk-secret-proof");
  ProofreadingConfig p;
  p.Service.KeyEnv = "";
  EXPECT_EQ(p.Service.Key(), "sk-secret-proof");
  p.Service.Name = "gemini";
  EXPECT_EQ(p.Service.String(), "service gemini at https://openrouter.ai/api/v1, key present");
  // A service name alone does not turn proofreading on; the steps below add Use and then take the
  // name away, so each half is shown to be needed.
  EXPECT_FALSE(p.Named());
  p.Use = "service";
  EXPECT_TRUE(p.Named());
  p.Service.Name = "";
  EXPECT_FALSE(p.Named());
}

}  // namespace
}  // namespace tarvo::adapter::settings
