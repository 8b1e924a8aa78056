/*
 * Reads the JSON settings file into a Config record, and applies single edits to the file's text.
 * The Fields overloads are the table of member names: At runs a Decoder through it to lay the file
 * over the defaults, and DefaultText runs an Encoder through it to produce the file that At
 * creates when none exists. Save takes another route: it checks each edit against KeyPaths,
 * splices it into the existing text and replaces the file only after the last edit has succeeded.
 * Service keys may be read from the file or the environment, but Encoder omits them and Save
 * refuses edits that would set them.
 */
#include "adapter/settings/settings.hpp"

#include <fmt/ranges.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <system_error>

#include "adapter/settings/json_text.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/utf.hpp"
#include "base/xdg.hpp"

namespace tarvo::adapter::settings {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const base::Error ErrNotSection = base::Error::New("a setting goes inside a section");
const base::Error ErrNoName = base::Error::New("a setting with no name");
const base::Error ErrKeyNotWritten = base::Error::New(
    "a service key is not written into the settings file: put it in the environment variable "
    "that key_env names");

namespace {

// The key in use: one the person wrote into the file, else the environment variable. The program
// itself never writes a key anywhere.
std::string KeyFrom(const std::string& file_key, const std::string& key_env, const char* fallback) {
  if (!file_key.empty()) return file_key;
  // The fallback name counts only when key_env is empty. A key_env naming an unset variable gives
  // no key, without a second try at the fallback.
  std::string name = key_env.empty() ? fallback : key_env;
  // A variable that is set but empty counts as no key.
  if (const char* v = std::getenv(name.c_str()); v && *v) return v;
  return "";
}

// Tells only whether a key exists, so the line can be shown or logged without giving the key away.
std::string Printed(const std::string& name, const std::string& base, const std::string& key) {
  return fmt::format("service {} at {}, key {}", name, base, key.empty() ? "absent" : "present");
}

// ---- The file's keys, in the order they are written. Every visitor sees the same table, so the
// reader and the writer cannot drift apart. `Secret` marks a value read but never written.

template <typename V>
void Fields(V& v, Appearance& a) {
  // The quoted names are the file format. Renaming one makes the value in existing files go unread
  // without an error, because Decoder looks up the table's names and doesn't report members it has
  // no name for.
  v("zoom", a.Zoom);
  v("mode", a.Mode);
  v("theme", a.Theme);
}
template <typename V>
void Fields(V& v, Model& m) {
  v("name", m.Name);
  v("dimensions", m.Dimensions);
  v("max_tokens", m.MaxTokens);
  v("pooling", m.Pooling);
}
template <typename V>
void Fields(V& v, LocalModel& m) {
  v("name", m.Name);
  v("dir", m.Dir);
  v("file", m.File);
  v("batch_texts", m.BatchTexts);
  v("download", m.Download);
}
template <typename V>
void Fields(V& v, ServiceModel& s) {
  v("base_url", s.BaseURL);
  v("name", s.Name);
  v("batch_characters", s.BatchCharacters);
  v("key_env", s.KeyEnv);
  // Secret rather than a plain call: Encoder then leaves the member out while Decoder reads it as
  // usual. The full path to such a member also belongs in KeyPaths, or Save would accept an edit
  // to it.
  v.Secret("key", s.FileKey);
}
template <typename V>
void Fields(V& v, Placement& p) {
  v("use", p.Use);
  v("local", p.Local);
  v("service", p.Service);
}
template <typename V>
void Fields(V& v, EmbeddingConfig& e) {
  v("model", e.Model);
  v("indexing", e.Indexing);
  v("query", e.Query);
  v("floor", e.Floor);
}
template <typename V>
void Fields(V& v, LayoutModel& m) {
  v("name", m.Name);
  v("path", m.Path);
  v("labels", m.Labels);
  v("minimum", m.Minimum);
  v("overlap", m.Overlap);
  v("margin", m.Margin);
}
template <typename V>
void Fields(V& v, DetectModel& m) {
  v("name", m.Name);
  v("path", m.Path);
  v("max_side", m.MaxSide);
  v("expand", m.Expand);
  v("minimum", m.Minimum);
}
template <typename V>
void Fields(V& v, RecogniserModel& m) {
  v("name", m.Name);
  v("path", m.Path);
  v("dict", m.Dict);
  v("classes", m.Classes);
  v("height", m.Height);
  v("sessions", m.Sessions);
}
template <typename V>
void Fields(V& v, PageReading& p) {
  v("dpi", p.DPI);
  v("threads", p.Threads);
}
template <typename V>
void Fields(V& v, RegionKinds& r) {
  v("body", r.Body);
  v("head", r.Head);
}
template <typename V>
void Fields(V& v, RecognitionConfig& r) {
  v("runtime", r.Runtime);
  v("dir", r.Dir);
  v("download", r.Download);
  v("layout", r.Layout);
  v("detect", r.Detect);
  v("recognise", r.Recognise);
  v("page", r.Page);
  v("regions", r.Regions);
}
template <typename V>
void Fields(V& v, Service& s) {
  v("base_url", s.BaseURL);
  v("batch_url", s.BatchURL);
  v("name", s.Name);
  v("key_env", s.KeyEnv);
  v.Secret("key", s.FileKey);
  v("pages_at_once", s.PagesAtOnce);
  v("letters_apart", s.LettersApart);
}
template <typename V>
void Fields(V& v, ProofreadingConfig& p) {
  v("use", p.Use);
  v("service", p.Service);
}
template <typename V>
void Fields(V& v, Indexing& i) {
  v("embedding", i.Embedding);
  v("recognition", i.Recognition);
  v("proofreading", i.Proofreading);
}
template <typename V>
void Fields(V& v, Claude& c) {
  v("command", c.Command);
  v("model", c.Model);
  v("max_steps", c.MaxSteps);
  v("reads_hooks_and_skills", c.ReadsHooksAndSkills);
}
template <typename V>
void Fields(V& v, AgentConfig& a) {
  v("use", a.Use);
  v("claude", a.Claude);
}
template <typename V>
void Fields(V& v, Config& c) {
  v("v", c.V);
  v("appearance", c.Appearance);
  v("indexing", c.Indexing);
  v("agent", c.Agent);
}

// ---- Writing: the record as JSON, keys in table order, secrets left out.

class Encoder {
 public:
  // Starts as an object and keeps insertion order, so the order of calls in Fields is the order in
  // the written file.
  Json out = Json::object();

  // Leaves take the same non-const references as sections, so that they win over the template.
  void operator()(const char* key, std::string& v) { out[key] = v; }
  void operator()(const char* key, int& v) { out[key] = v; }
  void operator()(const char* key, double& v) { out[key] = v; }
  void operator()(const char* key, bool& v) { out[key] = v; }
  // An unset list is written as null and an empty one as []. Decoder turns null back into unset,
  // so the two stay distinct through a write and a read.
  void operator()(const char* key, Texts& v) { out[key] = v ? Json(*v) : Json(nullptr); }
  template <typename Section>
  void operator()(const char* key, Section& section) {
    Encoder inner;
    Fields(inner, section);
    out[key] = std::move(inner.out);
  }
  void Secret(const char*, std::string&) {}
};

// ---- Reading: the file's JSON over the record, key by key.

class Decoder {
 public:
  Decoder(const Json& object, std::string path) : object_(object), path_(std::move(path)) {}

  // The first refusal. Once it is set the loop in operator() stops, and later calls from Fields do
  // nothing, so one message reaches the user and the remaining fields keep their values.
  std::optional<base::Error> error;

  // Every member whose key matches `key` without regard to case is decoded in the file's order,
  // so the last one wins (and sections given twice are merged in turn).
  template <typename T>
  void operator()(const char* key, T& field) {
    // Walks the object instead of looking the key up, which is what allows matching without regard
    // to case: {"zoom": 1, "Zoom": 2} ends with 2. The path uses the file's own spelling, such as
    // "appearance.Zoom", so the person can find it.
    for (auto it = object_.begin(); it != object_.end() && !error; ++it)
      if (base::EqualFold(it.key(), key))
        Decode(it.value(), path_.empty() ? it.key() : path_ + "." + it.key(), field);
  }
  void Secret(const char* key, std::string& field) { (*this)(key, field); }

 private:
  void Refuse(const std::string& path, std::string_view want, const Json& got) {
    error =
        base::Error::New(fmt::format("{}: expected {}, found {}", path, want, base::JsonKind(got)));
  }

  void Decode(const Json& j, const std::string& path, std::string& field) {
    // Null leaves the value already in the record, normally the default, as if the member were
    // absent.
    if (j.is_null()) return;
    if (!j.is_string()) return Refuse(path, "text", j);
    field = j.get<std::string>();
  }
  void Decode(const Json& j, const std::string& path, bool& field) {
    if (j.is_null()) return;
    if (!j.is_boolean()) return Refuse(path, "a boolean", j);
    field = j.get<bool>();
  }
  void Decode(const Json& j, const std::string& path, double& field) {
    if (j.is_null()) return;
    if (!j.is_number()) return Refuse(path, "a number", j);
    field = j.get<double>();
  }
  void Decode(const Json& j, const std::string& path, int& field) {
    if (j.is_null()) return;
    if (!j.is_number()) return Refuse(path, "a whole number", j);
    constexpr auto lo = std::numeric_limits<int>::min();
    constexpr auto hi = std::numeric_limits<int>::max();
    bool fits = false;
    // The parser keeps non-negative integers as unsigned and negative ones as signed. Comparing
    // each in its own 64-bit type keeps 3000000000 from wrapping into an int before the range
    // check.
    if (j.is_number_unsigned()) {
      fits = j.get<std::uint64_t>() <= static_cast<std::uint64_t>(hi);
    } else if (j.is_number_integer()) {
      auto n = j.get<std::int64_t>();
      fits = n >= lo && n <= hi;
    } else {
      // 300.0 is a whole number written with a point; 1.5 is not.
      double d = j.get<double>();
      if (std::trunc(d) != d) return Refuse(path, "a whole number", j);
      // The range is checked before the conversion below, since converting a double outside int's
      // range is undefined behaviour.
      fits = d >= lo && d <= hi;
    }
    if (!fits) {
      error =
          base::Error::New(fmt::format("{}: expected a whole number from {} to {}", path, lo, hi));
      return;
    }
    field = j.get<int>();
  }
  void Decode(const Json& j, const std::string& path, Texts& field) {
    if (j.is_null()) {
      // Unlike the other leaves, null here clears the field, even when the default holds a list.
      field.reset();
      return;
    }
    if (!j.is_array()) return Refuse(path, "a list of texts", j);
    // Built aside, so a bad element leaves the field untouched. The message counts from zero: a
    // wrong third element is reported at [2].
    std::vector<std::string> list;
    for (std::size_t i = 0; i < j.size(); ++i) {
      if (!j[i].is_string()) return Refuse(fmt::format("{}[{}]", path, i), "text", j[i]);
      list.push_back(j[i].get<std::string>());
    }
    field = std::move(list);
  }
  // Only members present in the file's section are overwritten; the rest of the section keeps its
  // defaults. The inner error already carries the full path, so it is handed up unchanged.
  template <typename Section>
  void Decode(const Json& j, const std::string& path, Section& section) {
    if (j.is_null()) return;
    if (!j.is_object()) return Refuse(path, "an object", j);
    Decoder inner(j, path);
    Fields(inner, section);
    error = std::move(inner.error);
  }

  // Held by reference: the parsed JSON must outlive the Decoder.
  const Json& object_;
  std::string path_;
};

// Turns the JSON library's exceptions into a failed Result, so callers need no try block.
base::Result<Json> Parse(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const std::exception& e) {
    return base::Fail(base::JsonComplaint(e.what()));
  }
}

// The file a write lands in: a symbolic link is followed, so a settings file kept elsewhere
// (with its link in the configuration folder) stays where it is.
fs::path Followed(const fs::path& path) {
  fs::path p = path;
  // The limit on hops ends the walk when links point at each other in a circle.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    // A path that doesn't exist is no link either, so a link to a missing file yields the place
    // where that file is to be created.
    if (!fs::is_symlink(fs::symlink_status(p, ec))) return p;
    fs::path to = fs::read_symlink(p, ec);
    if (ec) return p;
    // A relative link counts from the folder holding the link, not from the working directory.
    p = to.is_absolute() ? to : p.parent_path() / to;
  }
  return p;
}

base::Status Write(const fs::path& path, std::string_view text) {
  fs::path target = Followed(path);
  if (auto st = base::MakeFolders(target.parent_path(), 0755); !st) return st;
  return base::ReplaceFile(target, text, 0600);
}

std::string DefaultText() {
  Encoder e;
  // A local copy, because the visitors take non-const references.
  Config c = Defaults();
  Fields(e, c);
  return e.out.dump(2) + "\n";
}

// The places a service key lives.
const std::vector<std::vector<std::string>>& KeyPaths() {
  // Spelled as in the Fields table. ReachesKey knows only these paths, so a new Secret member
  // needs its path added here.
  static const std::vector<std::vector<std::string>> paths = {
      {"indexing", "embedding", "indexing", "service", "key"},
      {"indexing", "embedding", "query", "service", "key"},
      {"indexing", "proofreading", "service", "key"},
  };
  return paths;
}

// True when writing `value` at `at` would put something at (or below) a service key, directly
// or through a section given whole.
bool ReachesKey(std::vector<std::string>& at, const Json& value) {
  // Compares only the length both paths share. Writing {"key": "x"} at
  // indexing.proofreading.service matches three names, then the loop below pushes "key" and the
  // inner call finds the full path. Case is ignored because Decoder ignores it too: "KEY" would be
  // read back as the key.
  for (const auto& key : KeyPaths()) {
    std::size_t n = std::min(at.size(), key.size());
    bool same = true;
    for (std::size_t i = 0; i < n && same; ++i) same = base::EqualFold(at[i], key[i]);
    if (!same) continue;
    // All of the key's path has matched, so the edit lands on the key or beneath it.
    if (at.size() >= key.size()) return true;
    if (!value.is_object()) continue;
    for (auto it = value.begin(); it != value.end(); ++it) {
      at.push_back(it.key());
      bool reaches = ReachesKey(at, it.value());
      // Popped before the result is looked at, so the caller gets its path back unchanged either
      // way.
      at.pop_back();
      if (reaches) return true;
    }
  }
  return false;
}

// Looks inside arrays and objects as well. The JSON library writes NaN and infinity as null, which
// would otherwise be saved without complaint and read back as no value.
bool Finite(const Json& j) {
  if (j.is_number_float()) return std::isfinite(j.get<double>());
  if (j.is_structured())
    for (const auto& e : j)
      if (!Finite(e)) return false;
  return true;
}

// The value as compact JSON.
base::Result<std::string> Compact(const Edit& edit) {
  std::string name = fmt::format("{}", fmt::join(edit.At, "."));
  if (!Finite(edit.Value))
    return base::Failf("{}: a number that is not finite has no JSON form", name);
  try {
    // dump throws on text that is not valid UTF-8.
    return edit.Value.dump();
  } catch (const std::exception&) {
    return base::Failf("{}: the value holds text that is not UTF-8", name);
  }
}

std::mutex saving;  // saves of this process, one at a time

}  // namespace

// The two services fall back on different variables, so each can have its own key without key_env
// being set.
std::string ServiceModel::Key() const {
  return KeyFrom(FileKey, KeyEnv, "TARVO_EMBEDDING_KEY");
}
std::string ServiceModel::String() const {
  return Printed(Name, BaseURL, Key());
}
std::string Service::Key() const {
  return KeyFrom(FileKey, KeyEnv, "TARVO_PROOFREADING_KEY");
}
std::string Service::String() const {
  return Printed(Name, BaseURL, Key());
}

// Fails only when the configuration home can't be determined; whether the file exists is not
// looked at.
base::Result<std::string> Path() {
  auto home = base::ConfigHome();
  if (!home) return base::Fail(home.error());
  return (fs::path(*home) / "tarvo" / "tarvo.json").string();
}

Config Defaults() {
  return Config{};
}

base::Result<Config> At(const fs::path& path) {
  Config c = Defaults();
  auto bytes = base::ReadFile(path);
  if (!bytes) {
    // Only a missing file leads to defaults. Other read failures are reported, so a file that
    // exists but can't be read is not overwritten.
    if (!base::Is(bytes.error(), base::ErrNotExist)) return base::Fail(bytes.error());
    (void)Write(path, DefaultText());  // a settings folder we cannot write is no reason to stop
    return c;
  }
  auto json = Parse(*bytes);
  if (!json) return base::Fail(base::Wrap(json.error(), path.string()));
  if (!json->is_object())
    return base::Failf("{}: expected an object, found {}", path.string(), base::JsonKind(*json));
  Decoder d(*json, "");
  Fields(d, c);
  if (d.error) return base::Fail(base::Wrap(*d.error, path.string()));
  // Done after decoding, because a file may spell out 0 or an empty pooling, and those would have
  // replaced the defaults.
  if (c.V == 0) c.V = 1;
  if (c.Indexing.Embedding.Model.Pooling.empty()) c.Indexing.Embedding.Model.Pooling = "mean";
  return c;
}

// Works on the text rather than decoding and encoding the record, since Encoder would drop a key
// the person wrote and members outside the table. Any failing edit returns before the file is
// replaced, so either all edits are saved or none.
base::Status Save(const fs::path& path, const std::vector<Edit>& edits) {
  // Held from the read to the replacement. Otherwise two saves could start from the same text, and
  // the later one would undo the earlier.
  std::lock_guard lock(saving);
  const std::string name = path.string();
  // Resolved once, so the file read and the file replaced are the same. Messages still use the
  // path the caller gave.
  fs::path target = Followed(path);
  std::string text;
  if (auto bytes = base::ReadFile(target)) {
    text = std::move(*bytes);
  } else if (base::Is(bytes.error(), base::ErrNotExist)) {
    // A new file starts empty and receives only the edits; At fills in the rest from the defaults.
    text = "{}\n";
  } else {
    return base::Fail(bytes.error());
  }
  // Only a check: Put is then given text known to parse, and a broken file is reported instead of
  // edited.
  if (auto json = Parse(text); !json) return base::Fail(base::Wrap(json.error(), name));

  for (const Edit& edit : edits) {
    if (edit.At.empty()) return base::Fail(base::Wrap(ErrNoName, name));
    // A copy, because ReachesKey pushes and pops names on it.
    std::vector<std::string> at = edit.At;
    if (ReachesKey(at, edit.Value)) return base::Fail(base::Wrap(ErrKeyNotWritten, name));
    auto value = Compact(edit);
    if (!value) return base::Fail(base::Wrap(value.error(), name));
    auto edited = Put(text, edit.At, *value);
    if (!edited) return base::Fail(base::Wrap(edited.error(), name));
    // Each edit works on the result of the one before, so their order matters when two touch the
    // same place.
    text = std::move(*edited);
  }
  // The edit only ever splices whole values into valid text; this guards the person's file
  // against a fault here all the same.
  if (auto json = Parse(text); !json)
    return base::Failf("{}: the edited settings would not be JSON, so nothing was saved", name);

  if (auto st = base::MakeFolders(target.parent_path(), 0755); !st) return st;
  // Mode 0600 keeps the file to its owner, as the text may contain a key the person typed in.
  return base::ReplaceFile(target, text, 0600);
}

}  // namespace tarvo::adapter::settings
