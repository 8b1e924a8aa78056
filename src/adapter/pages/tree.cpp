#include "adapter/pages/tree.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <set>

#include "base/vault_path.hpp"

namespace tarvo::adapter::pages {

struct Tree::Data {
  std::vector<std::string> owned;  // bytes of a tree made by Of; sized once, never moved
  std::map<std::string, File, std::less<>> files;
  std::set<std::string, std::less<>> folders;  // every folder holding a file, "." included
  std::chrono::sys_seconds modified{};

  void Add(std::string_view path, std::string_view bytes);
};

namespace {

// The first 128 bits of the SHA-256 of the bytes, in hex and quotes.
std::string EntityTag(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  std::string tag = "\"";
  for (unsigned int i = 0; i < 16 && i < n; ++i) tag += fmt::format("{:02x}", digest[i]);
  tag += '"';
  return tag;
}

// The cleaned relative form of a path in the tree: "" for the root.
std::string Key(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string clean = base::CleanPath(path);
  return clean == "." ? "" : clean;
}

}  // namespace

void Tree::Data::Add(std::string_view path, std::string_view bytes) {
  std::string key = Key(path);
  if (key.empty() || !base::IsLocalPath(key)) return;
  for (std::string dir = base::DirOf(key); dir != "."; dir = base::DirOf(dir)) {
    folders.insert(dir);
  }
  files.insert_or_assign(std::move(key), File{bytes, EntityTag(bytes)});
}

Tree::Tree() : data_(std::make_shared<const Data>()) {}

Tree Tree::Static(std::span<const std::pair<std::string_view, std::string_view>> files,
                  std::chrono::sys_seconds modified) {
  auto data = std::make_shared<Data>();
  data->modified = modified;
  for (const auto& [path, bytes] : files) data->Add(path, bytes);
  return Tree(std::move(data));
}

Tree Tree::Of(const std::map<std::string, std::string>& files, std::chrono::sys_seconds modified) {
  auto data = std::make_shared<Data>();
  data->modified = modified;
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
  return key.empty() || data_->folders.contains(key);
}

bool Tree::Empty() const {
  return data_->files.empty();
}

std::vector<std::string> Tree::Paths() const {
  std::vector<std::string> paths;
  paths.reserve(data_->files.size());
  for (const auto& [path, file] : data_->files) paths.push_back(path);
  return paths;
}

std::chrono::sys_seconds Tree::Modified() const {
  return data_->modified;
}

}  // namespace tarvo::adapter::pages
