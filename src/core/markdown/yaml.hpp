// The YAML of a frontmatter, read with libyaml into a tree of nodes that remember where they
// stand (byte offsets into the text read) and how they were written, decoded into JSON values,
// and written back with libyaml's emitter. Internal to the markdown package: the note reader
// and the document editor share it, so both understand a frontmatter the same way.
//
// Every function is pure and safe from any thread.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tarvo::core::markdown::yaml {

enum class Kind { kScalar, kSequence, kMapping, kAlias };
enum class Style { kPlain, kSingle, kDouble, kLiteral, kFolded };

struct Node {
  Kind kind = Kind::kScalar;
  Style style = Style::kPlain;  // scalars only
  bool flow = false;            // a sequence or mapping written with brackets or braces
  std::string tag;              // resolved tag ("tag:yaml.org,2002:str"), empty when none
  std::string value;            // scalars: the text
  int target = -1;              // aliases: the node the alias stands for
  std::size_t start = 0;        // first byte of the node (its anchor or tag included)
  std::size_t end = 0;          // byte after the node as libyaml reports it
  std::size_t last = 0;         // byte after the last character of its content; 0 when none
  std::vector<int> items;       // sequence items; for a mapping keys and values alternate
};

struct Tree {
  std::vector<Node> nodes;
  int root = -1;  // -1 when the text holds no document (blank or only comments)
  // Where an explicit "..." ending the document starts; npos when there is none.
  std::size_t end_marker = std::string_view::npos;
  bool any_flow = false;  // some collection is written in flow style
  // For each node, how many values it stands for with its aliases expanded, and about how many
  // bytes they take (each value's text and a few bytes for the value itself); both saturate
  // just above the bounds below.
  std::vector<std::size_t> expanded;
  std::vector<std::size_t> expanded_bytes;
  // What one decode may produce: the values and bytes written, and on top what aliases add, at
  // most kMaxDecoded values and the greater of 1 MiB and four times the text. A frontmatter
  // without aliases is never refused by these.
  std::size_t most_values = 0;
  std::size_t most_bytes = 0;
};

// Reads `text` (one YAML document). The error carries the reader's message, "line L, column C:
// problem". More than one document, an alias to an unknown anchor and nesting deeper than
// kMaxDepth are errors too.
inline constexpr int kMaxDepth = 200;
base::Result<Tree> Read(std::string_view text);

// True when the node is the empty plain scalar (an empty document or an empty value).
bool Empty(const Tree& tree, int node);

// The node decoded as JSON under the core schema: quoted scalars and "!!str" are text; plain
// scalars become null, booleans, integers and floats where they read as such; aliases are
// expanded and "<<" merges mappings. Keys must be scalars and may appear once per mapping.
base::Result<nlohmann::json> Decode(const Tree& tree, int node, std::string_view text);

// For a mapping node: the value node of `key`, or -1.
int Lookup(const Tree& tree, int mapping, std::string_view key);

// Whether a plain scalar with this text reads back as this text (and not as a null, a boolean or
// a number, in YAML 1.2 or the older 1.1 rules that many readers still follow).
bool PlainIsText(std::string_view value);

// What a YAML writer writes for `value` as a document of its own (indentation 2, Unicode left as
// it is, no folding of long lines), without the final line break: plain when YAML allows, quoted
// otherwise. Fails only on text that is not UTF-8.
base::Result<std::string> Scalar(std::string_view value);

// `key: value` as a writer puts it in a block mapping, ending with "\n" (several lines when the
// value spans lines).
base::Result<std::string> Entry(std::string_view key, std::string_view value);

// A block list of one mapping holding `pairs` in order: "- k: v\n  k2: v2\n".
base::Result<std::string> ListOfOne(const std::vector<std::pair<std::string, std::string>>& pairs);

// A frontmatter read as a mapping. Text that is blank or only comments, or a document that is an
// empty value, is no mapping (mapping -1, values an empty object) and no error.
struct Frontmatter {
  Tree tree;
  int mapping = -1;
  nlohmann::json values = nlohmann::json::object();
};
// Fails with the reader's message, or with ErrNotMapping when the document is something else.
base::Result<Frontmatter> ReadFrontmatter(std::string_view front);
extern const base::Error ErrNotMapping;  // "it is not a mapping"

// Whether `text` read as a YAML document is the scalar `value` exactly.
bool ReadsAs(std::string_view text, std::string_view value);

// The string at `key` of a decoded entry, trimmed; empty when the entry is no mapping or the
// value is missing or not a string.
std::string Field(const nlohmann::json& entry, const char* key);

}  // namespace tarvo::core::markdown::yaml
