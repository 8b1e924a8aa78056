/*
 * Turns an embedded folder tree into a map from statement name to SQL text and answers look-ups
 * from it. Load fills the map; afterwards Find reports a missing name as null, while Get ends the
 * process through Stop, as Load does for a folder without files.
 */
#include "adapter/index/sqlfile/sqlfile.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

namespace tarvo::adapter::index::sqlfile {
namespace {

// A defect of the build, not a condition the program can act on: say so and stop.
[[noreturn]] void Stop(const std::string& why) {
  std::fprintf(stderr, "tarvo: sqlfile: %s\n", why.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace

const std::string& Statements::Get(std::string_view name) const {
  if (const std::string* text = Find(name)) return *text;
  Stop(fmt::format("no statement named {}", name));
}

const std::string* Statements::Find(std::string_view name) const {
  auto it = texts_.find(name);
  return it == texts_.end() ? nullptr : &it->second;
}

std::vector<std::string> Statements::Names() const {
  std::vector<std::string> out;
  out.reserve(texts_.size());
  for (const auto& [name, text] : texts_) out.push_back(name);
  return out;
}

Statements Load(Tree tree, std::string_view dir) {
  const bool whole = dir.empty() || dir == ".";
  // The closing slash keeps neighbours apart: "sql" takes "sql/odd.sql" but not "sqlx/other.sql".
  const std::string prefix = whole ? std::string() : std::string(dir) + "/";
  Statements out;
  bool any = false;
  for (const File& f : tree) {
    if (f.Path.empty() || !f.Path.starts_with(prefix)) continue;
    any = true;
    std::string_view name = f.Path.substr(prefix.size());
    if (name.size() > 3 && name.ends_with(".sql")) name.remove_suffix(4);
    // Both strings are copied, so the catalogue does not depend on the tree's lifetime. Of two
    // files that give one name, such as "a" and "a.sql", the later stays.
    out.texts_.insert_or_assign(std::string(name), std::string(f.Text));
  }
  if (!any) Stop(fmt::format("open {}: file does not exist", dir));
  return out;
}

}  // namespace tarvo::adapter::index::sqlfile
