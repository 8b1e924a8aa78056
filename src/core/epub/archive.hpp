// The files of a ZIP archive held in memory, found by their cleaned paths and read within a
// bound. Reading one file walks the archive's headers again from the start, so nothing but the
// index of names is kept between reads; many files are read in one pass with ReadAll.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tarvo::core::epub {

class Archive {
 public:
  // Lists the archive; fails with the ZIP reader's words when the bytes are no ZIP archive.
  static base::Result<Archive> Open(std::string_view bytes);

  bool Has(const std::string& path) const { return index_.contains(path); }
  // The file's bytes when it exists, yields at most `limit` bytes, and reads without error.
  std::optional<std::string> Read(const std::string& path, int64_t limit) const;
  // The files of `wanted` that exist and read within `limit` each, in one pass over the archive
  // in its own order. The pass ends once what was read reaches `total` bytes, once a file no
  // longer fits in what is left of `total`, or once `stop` says so (asked before each file):
  // the files after that are not read at all.
  std::map<std::string, std::string> ReadAll(const std::set<std::string>& wanted, int64_t limit,
                                             int64_t total,
                                             const std::function<bool()>& stop = {}) const;

 private:
  explicit Archive(std::string_view bytes) : bytes_(bytes) {}
  std::string_view bytes_;
  bool seekable_ = true;               // read through the central directory
  std::map<std::string, int> index_;  // cleaned path -> position among the headers
};

}  // namespace tarvo::core::epub
