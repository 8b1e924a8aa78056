// A read-only tree of files held in memory: the built interface embedded into the program, or
// one a test makes. Paths are "/"-separated and relative ("index.html", "built/app.js"); a
// folder exists when some file lies below it, and the root ("" or ".") always does.
//
// Each file carries its entity tag (a hash of its bytes) and the tree one modification time for
// all its files. A Tree is immutable and cheap to copy (the files are shared); every operation is
// safe from any number of threads.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace tarvo::adapter::pages {

class Tree {
 public:
  struct File {
    std::string_view bytes;
    std::string etag;  // a strong entity tag, quotes included: "\"5f0c...\""
  };

  // An empty tree.
  Tree();

  // A tree over bytes that outlive it (the program's embedded files): path → bytes, with each
  // file's entity tag as worked out when they were embedded (EntityTag); a file without one is
  // tagged now.
  static Tree Static(std::span<const std::pair<std::string_view, std::string_view>> files,
                     std::span<const std::string_view> tags, std::chrono::sys_seconds modified);
  // A tree holding copies of `files`: path → bytes. Paths are cleaned; one that is not local
  // (absolute, climbing out, with a NUL) is left out.
  static Tree Of(const std::map<std::string, std::string>& files,
                 std::chrono::sys_seconds modified);

  // The file at `path` (cleaned first); null when there is none.
  const File* Find(std::string_view path) const;
  // The bytes of the file at `path`; an error testing as base::ErrNotExist when there is none.
  base::Result<std::string_view> Read(std::string_view path) const;
  // True for the root and every folder some file lies in.
  bool IsFolder(std::string_view path) const;

  bool Empty() const;
  std::vector<std::string> Paths() const;  // every file, sorted
  std::chrono::sys_seconds Modified() const;

 private:
  struct Data;
  explicit Tree(std::shared_ptr<const Data> data) : data_(std::move(data)) {}
  std::shared_ptr<const Data> data_;  // never null
};

}  // namespace tarvo::adapter::pages
