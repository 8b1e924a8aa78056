/*
 * Holds a read-only set of files in memory, looked up by cleaned path. Static and Of fill a Data
 * through Add and then hand it to a Tree as shared const data, so it does not change afterwards.
 * File entries hold views, not copies: Of keeps the bytes in the Data itself, while those given to
 * Static must outlive the tree.
 */
#include "adapter/pages/tree.hpp"

#include <fmt/format.h>

#include <set>

#include "adapter/pages/entity_tag.hpp"
#include "base/vault_path.hpp"

namespace tarvo::adapter::pages {

struct Tree::Data {
  std::vector<std::string> owned;  // bytes of a tree made by Of; sized once, never moved
  std::map<std::string, File, std::less<>> files;
  std::set<std::string, std::less<>> folders;  // every folder holding a file, "." included
  std::chrono::sys_seconds modified{};

  // A file; its tag is worked out from the bytes unless given.
  void Add(std::string_view path, std::string_view bytes, std::string tag = {});
};

namespace {

// The cleaned relative form of a path in the tree: "" for the root.
std::string Key(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string clean = base::CleanPath(path);
  return clean == "." ? "" : clean;
}

}  // namespace

// Skips the root and paths outside the tree without an error. If two paths clean to the same key,
// the later one replaces the earlier.
void Tree::Data::Add(std::string_view path, std::string_view bytes, std::string tag) {
  std::string key = Key(path);
  if (key.empty() || !base::IsLocalPath(key)) return;
  // Records each parent: "a/b/c.txt" adds "a/b", then "a".
  for (std::string dir = base::DirOf(key); dir != "."; dir = base::DirOf(dir)) {
    folders.insert(dir);
  }
  if (tag.empty()) tag = EntityTag(bytes);
  files.insert_or_assign(std::move(key), File{bytes, std::move(tag)});
}

Tree::Tree() : data_(std::make_shared<const Data>()) {}

Tree Tree::Static(std::span<const std::pair<std::string_view, std::string_view>> files,
                  std::span<const std::string_view> tags, std::chrono::sys_seconds modified) {
  auto data = std::make_shared<Data>();
  data->modified = modified;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& [path, bytes] = files[i];
    data->Add(path, bytes, i < tags.size() ? std::string(tags[i]) : std::string());
  }
  return Tree(std::move(data));
}

Tree Tree::Of(const std::map<std::string, std::string>& files, std::chrono::sys_seconds modified) {
  auto data = std::make_shared<Data>();
  data->modified = modified;
  // Reserving keeps the strings in place. If the vector grew, short strings, whose bytes lie
  // inside the string object, would move and leave the views in files dangling.
  data->owned.reserve(files.size());
  for (const auto& [path, bytes] : files) {
    data->owned.push_back(bytes);
    data->Add(path, data->owned.back());
  }
  return Tree(std::move(data));
}

const Tree::File* Tree::Find(std::string_view path) const {
  auto it = data_->files.find(Key(path));
  return it == data_->files.end() ? nullptr : &it->second;
}

base::Result<std::string_view> Tree::Read(std::string_view path) const {
  if (const File* f = Find(path)) return f->bytes;
  return base::Fail(base::Wrap(base::ErrNotExist, fmt::format("open {}", path)));
}

bool Tree::IsFolder(std::string_view path) const {
  std::string key = Key(path);
  // The root counts as a folder even in an empty tree; the loop in Add stops before recording it.
  return key.empty() || data_->folders.contains(key);
}

bool Tree::Empty() const {
  return data_->files.empty();
}

std::vector<std::string> Tree::Paths() const {
  std::vector<std::string> paths;
  paths.reserve(data_->files.size());
  // The map is ordered, so the paths come out sorted.
  for (const auto& [path, file] : data_->files) paths.push_back(path);
  return paths;
}

std::chrono::sys_seconds Tree::Modified() const {
  return data_->modified;
}

}  // namespace tarvo::adapter::pages
