/*
 * Picks the window's zoom and makes the toolkit's compiled settings schemas findable. findSchemas
 * leads the second part: settled tells whether there is anything to do, toolkit finds the
 * library's prefix in the memory map, and schemasOf searches below that prefix. An empty result at
 * either of the last two steps leaves the environment as it was.
 */
#include "app/display.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app/numbers.hpp"
#include "base/vault_path.hpp"

namespace tarvo::app {

namespace {

// An unset variable and an empty one look the same to callers.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Keeps empty entries, so "a::b" gives three, and callers skip them. The views point into `s`,
// whose text must outlive them.
std::vector<std::string_view> Split(std::string_view s) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    std::size_t colon = s.find(':', start);
    out.push_back(s.substr(start, colon - start));
    if (colon == std::string_view::npos) return out;
    start = colon + 1;
  }
}

bool Above0(double v) {
  return std::isfinite(v) && v > 0;
}

}  // namespace

double drawnAt(double asked, double configured) {
  if (Above0(asked)) return asked;
  if (Above0(configured)) return configured;
  // ParseReal accepts "inf" and "nan", so a successful parse still has to pass Above0.
  if (auto scale = ParseReal(Env("GDK_DPI_SCALE")); scale && Above0(*scale)) return *scale;
  return 1;
}

bool compiled(std::string_view dir) {
  std::string file = std::string(dir) + "/gschemas.compiled";
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool settled() {
  // Held in a local because Split returns views into it.
  std::string schemas = Env("GSETTINGS_SCHEMA_DIR");
  for (auto dir : Split(schemas))
    if (!dir.empty() && compiled(dir)) return true;
  std::string data = Env("XDG_DATA_DIRS");
  if (data.empty()) data = "/usr/local/share:/usr/share";
  for (auto dir : Split(data))
    if (!dir.empty() && compiled(std::string(dir) + "/glib-2.0/schemas")) return true;
  return false;
}

std::string toolkit(std::string_view maps) {
  std::ifstream in{std::string(maps)};
  std::string line;
  while (std::getline(in, line)) {
    // The fields before the path hold no slash, so the first one starts it. Anonymous mappings and
    // "[stack]" have none.
    auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    std::string path = line.substr(slash);
    // Looks at the file name alone; a folder called "libgtk-4.so.1" does not count.
    if (base::BaseOf(path).find("libgtk-4.so") == std::string::npos) continue;
    // For example "/x/lib/libgtk-4.so.1" gives "/x".
    return base::DirOf(base::DirOf(path));
  }
  return "";
}

std::string schemasOf(std::string_view prefix) {
  std::string own = base::JoinPath(prefix, "share/glib-2.0/schemas");
  if (compiled(own)) return own;
  // Each package of a store-like layout keeps its schemas under its own name.
  std::string store = base::JoinPath(prefix, "share/gsettings-schemas");
  std::vector<std::string> names;
  std::error_code ec;
  // The error code overloads keep a missing folder from throwing; the loop then simply adds no
  // names.
  for (std::filesystem::directory_iterator it(store, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  // Directory order is unspecified, so sorting makes the choice repeatable.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    std::string dir = base::JoinPath(base::JoinPath(store, name), "glib-2.0/schemas");
    if (compiled(dir)) return dir;
  }
  return "";
}

void findSchemas(std::string_view maps) {
  if (settled()) return;
  std::string prefix = toolkit(maps);
  if (prefix.empty()) return;
  std::string dir = schemasOf(prefix);
  if (dir.empty()) return;
  std::string before = Env("GSETTINGS_SCHEMA_DIR");
  // The found folder goes in front: "/elsewhere" becomes "<dir>:/elsewhere".
  if (!before.empty()) dir += ":" + before;
  ::setenv("GSETTINGS_SCHEMA_DIR", dir.c_str(), 1);
}

}  // namespace tarvo::app
