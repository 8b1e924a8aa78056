// Statement catalogues: every repository of the index keeps its SQL as files of its own `sql`
// folder, embedded into the program at build time (tarvo_embed_files in embed.cmake), and looks
// each statement up by name: the file's path inside that folder without ".sql" ("save_source",
// "chunk/insert"). Texts are kept exactly as written, leading comments included.
//
// A catalogue is immutable once loaded; every operation is safe from several threads.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::adapter::index::sqlfile {

// One embedded file: its path relative to the embedded folder ("migration/0001_index.sql") and
// its bytes.
struct File {
  std::string_view Path;
  std::string_view Text;
};
// An embedded folder tree: every file under it, in any order.
using Tree = std::span<const File>;

// Named statements of one catalogue.
class Statements {
 public:
  Statements() = default;

  // The text of the statement `name`. A name the catalogue lacks is a defect of the build: the
  // process stops with "sqlfile: no statement named <name>".
  const std::string& Get(std::string_view name) const;
  // The text, or null when the catalogue has no such statement.
  const std::string* Find(std::string_view name) const;
  // Every name, in ascending order.
  std::vector<std::string> Names() const;
  std::size_t size() const { return texts_.size(); }

 private:
  friend Statements Load(Tree tree, std::string_view dir);
  std::map<std::string, std::string, std::less<>> texts_;
};

// Every file under `dir` of the tree, recursively, keyed by its path with `dir` + "/" removed and
// a trailing ".sql" removed (when the name is longer than three characters). Run once per
// repository when the program starts. A folder with no files in the tree cannot be walked: the
// process stops with "sqlfile: open <dir>: file does not exist".
Statements Load(Tree tree, std::string_view dir);

}  // namespace tarvo::adapter::index::sqlfile
