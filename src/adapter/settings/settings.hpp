// The person's settings file, "tarvo.json": the record with its defaults, reading the file over
// those defaults, and saving single values into it without disturbing the rest of the file (its
// key order, indentation, one-line objects, and members the program does not know).
//
// Reading matches keys without regard to letter case, ignores keys it does not know, keeps the
// default of every key that is absent or null (a null list means no list), lets a list that is
// present replace the default list whole, and refuses a value of the wrong JSON type with an
// error naming the key path. A missing file is created with every default written out.
//
// Service keys are secrets: the program never writes one (the default file has no `key`, and a
// save that would put one into the file is refused), never prints one (`String` says only
// whether a key is present), and takes a key written into the file before the environment variable.
//
// Every function here is safe to call from several threads. Saves within this process are
// serialised; a save from another process at the same moment may still be lost (the last rename
// wins), but a reader always sees a whole file, old or new.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace tarvo::adapter::settings {

// A list of texts that may be absent: "none" (null in the file) is not the same as empty.
using Texts = std::optional<std::vector<std::string>>;

// Where the default recognition models are fetched from.
inline constexpr const char* kLayoutModelAddress =
    "https://huggingface.co/PaddlePaddle/PP-DocLayoutV3_onnx/resolve/main/PP-DocLayoutV3.onnx";
inline constexpr const char* kDetectModelAddress =
    "https://huggingface.co/PaddlePaddle/PP-OCRv5_mobile_det_onnx/resolve/main/inference.onnx";
inline constexpr const char* kRecogniserModelAddress =
    "https://huggingface.co/PaddlePaddle/PP-OCRv6_tiny_rec_onnx/resolve/main/inference.onnx";

// How the window looks.
struct Appearance {
  double Zoom = 0;                     // drawing scale; 0 or less means not set
  std::string Mode = "system";         // "light", "dark"; anything else follows the system
  std::string Theme = "preset:tarvo";  // the theme worn
  bool operator==(const Appearance&) const = default;
};

// The embedding model both placements must produce vectors of.
struct Model {
  std::string Name = "intfloat/multilingual-e5-small";
  int Dimensions = 384;
  int MaxTokens = 256;
  std::string Pooling = "mean";  // never empty after reading
  bool operator==(const Model&) const = default;
};

// The local sentence-encoder model.
struct LocalModel {
  std::string Name = "intfloat/multilingual-e5-small";  // name on the model hub
  std::string Dir;                                      // folder of the model files
  std::string File;                                     // the model file inside it
  int BatchTexts = 8;                                   // texts embedded per call
  bool Download = true;                                 // fetch the model when missing
  bool operator==(const LocalModel&) const = default;
};

// An OpenAI-compatible embeddings service.
struct ServiceModel {
  std::string BaseURL = "https://api.openai.com/v1";
  std::string Name = "text-embedding-3-small";
  int BatchCharacters = 32000;
  std::string KeyEnv = "TARVO_EMBEDDING_KEY";  // the variable that holds the key
  std::string FileKey;  // `key` as written by hand in the file; never written by the program

  // The key in use: FileKey when the file holds one, else the variable named by KeyEnv (or
  // TARVO_EMBEDDING_KEY when KeyEnv is empty) when it is set and not empty. Empty when there is
  // none.
  std::string Key() const;
  // "service NAME at BASE, key present" (or "absent"); never shows the key.
  std::string String() const;
  bool operator==(const ServiceModel&) const = default;
};

// Where one kind of vectors is made.
struct Placement {
  std::string Use;  // "local", "service", or empty for no embedder
  LocalModel Local;
  ServiceModel Service;
  bool operator==(const Placement&) const = default;
};

// The section indexing.embedding.
struct EmbeddingConfig {
  settings::Model Model;
  Placement Indexing{.Use = "local"};
  Placement Query;   // empty Use: the indexing placement serves questions too
  double Floor = 0;  // lowest similarity found by meaning; 0 means 0.5
  bool operator==(const EmbeddingConfig&) const = default;
};

struct LayoutModel {
  std::string Name;  // a file name, or an address to fetch it from
  std::string Path;  // a file that must exist
  Texts Labels;
  double Minimum = 0;
  double Overlap = 0;
  int Margin = 0;
  bool operator==(const LayoutModel&) const = default;
};

struct DetectModel {
  std::string Name;
  std::string Path;
  int MaxSide = 0;
  int Expand = 0;
  double Minimum = 0;
  bool operator==(const DetectModel&) const = default;
};

struct RecogniserModel {
  std::string Name;
  std::string Path;
  std::string Dict;
  int Classes = 0;
  int Height = 0;
  int Sessions = 0;
  bool operator==(const RecogniserModel&) const = default;
};

struct PageReading {
  int DPI = 300;  // resolution at which scanned pages are drawn for reading
  int Threads = 4;
  bool operator==(const PageReading&) const = default;
};

// Layout region labels read as body text and as headings.
struct RegionKinds {
  Texts Body;
  Texts Head;
  bool operator==(const RegionKinds&) const = default;
};

// The section indexing.recognition. Zero values are given their meaning by the recogniser.
struct RecognitionConfig {
  std::string Runtime;  // path of the inference runtime library; empty = the fetched one
  std::string Dir;      // folder of the models; empty = the default folder
  bool Download = true;
  LayoutModel Layout{.Name = kLayoutModelAddress};
  DetectModel Detect{.Name = kDetectModelAddress};
  RecogniserModel Recognise{.Name = kRecogniserModelAddress};
  PageReading Page;
  RegionKinds Regions;
  bool operator==(const RecognitionConfig&) const = default;
};

// The proofreading chat service.
struct Service {
  std::string BaseURL = "https://openrouter.ai/api/v1";
  std::string BatchURL = "https://openrouter.ai/api/v1/batches";  // empty = no batch queue
  std::string Name;                                               // empty = proofreading off
  std::string KeyEnv = "TARVO_PROOFREADING_KEY";
  std::string FileKey;  // `key` as written by hand in the file; never written by the program
  int PagesAtOnce = 40;
  double LettersApart = 0.3;

  // As ServiceModel::Key, with TARVO_PROOFREADING_KEY as the fallback variable.
  std::string Key() const;
  std::string String() const;
  bool operator==(const Service&) const = default;
};

// The section indexing.proofreading.
struct ProofreadingConfig {
  std::string Use;  // "service" turns proofreading on (with a service name)
  settings::Service Service;
  // True exactly when Use is "service" and the service names a model.
  bool Named() const { return Use == "service" && !Service.Name.empty(); }
  bool operator==(const ProofreadingConfig&) const = default;
};

struct Indexing {
  EmbeddingConfig Embedding;
  RecognitionConfig Recognition;
  ProofreadingConfig Proofreading;
  bool operator==(const Indexing&) const = default;
};

// The Claude Code agent.
struct Claude {
  Texts Command;  // the program and leading arguments; none = find the program
  std::string Model;
  int MaxSteps = 30;
  bool ReadsHooksAndSkills = false;
  bool operator==(const Claude&) const = default;
};

// The section agent.
struct AgentConfig {
  std::string Use = "claude";
  settings::Claude Claude;
  bool operator==(const AgentConfig&) const = default;
};

// The whole file.
struct Config {
  int V = 1;  // format version; 0 reads as 1
  settings::Appearance Appearance;
  settings::Indexing Indexing;
  AgentConfig Agent;
  bool operator==(const Config&) const = default;
};

// One value to save: the path of keys from the top level down, and the value.
struct Edit {
  std::vector<std::string> At;
  nlohmann::ordered_json Value;
};

// Saving below a key whose value is not an object.
extern const base::Error ErrNotSection;  // "a setting goes inside a section"
// Saving with an empty key path.
extern const base::Error ErrNoName;  // "a setting with no name"
// Saving a value that would put a service key into the file.
extern const base::Error ErrKeyNotWritten;

// The default location: configuration folder / "tarvo" / "tarvo.json". Fails when the
// configuration folder cannot be worked out.
base::Result<std::string> Path();

// The record with every default.
Config Defaults();

// The settings in the file at `path`, read over the defaults. A missing file is written with the
// defaults (a failure to write it is ignored) and the defaults are returned. Fails when the file
// cannot be read, is not JSON, or holds a value of the wrong type (the error names its key path).
base::Result<Config> At(const std::filesystem::path& path);

// Writes the edits into the file, in order, changing only the bytes of the members they name (or
// adding members in the file's own layout), and replaces the file atomically with mode 0600. A
// missing file starts as "{}". Nothing is written when any edit fails; errors begin with the path.
// A symbolic link is followed: the file it points to is the one replaced.
base::Status Save(const std::filesystem::path& path, const std::vector<Edit>& edits);

}  // namespace tarvo::adapter::settings
