// What the wiring's tests share: a folder of the test's own standing in for the person's home
// (every XDG folder points into it), and a wait for what the background work makes true.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>

#include "adapter/filesystem/identity.hpp"
#include "base/test_waits.hpp"
#include "core/domain/types.hpp"
#include "core/port/vault_registry.hpp"

namespace tarvo::container::testing {

// Waits up to 30 seconds for `pred`.
using base::testing::Eventually;

// A fresh folder for the running test, named after `prefix`, the process and the test, with
// "home" inside it as HOME and every XDG folder. Returns the folder.
inline std::filesystem::path FreshHome(const std::string& prefix) {
  namespace fs = std::filesystem;
  auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const fs::path dir = fs::temp_directory_path() /
                       (prefix + "-" + std::to_string(::getpid()) + "-" + info->name());
  fs::remove_all(dir);
  fs::create_directories(dir / "home");
  for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
    ::setenv(var, (dir / "home").c_str(), 1);
  return dir;
}

// A vault folder `dir`/`name` with an identity and these notes (path → text), listed in
// `registry` as the vault opened last.
inline core::domain::Vault ListedVault(core::port::VaultRegistry& registry,
                                       const std::filesystem::path& dir, const std::string& name,
                                       const std::map<std::string, std::string>& notes) {
  namespace fs = std::filesystem;
  fs::path root = dir / name;
  fs::create_directories(root);
  auto id = adapter::filesystem::Identity(adapter::filesystem::Options{})
                .Ensure(root.string(), std::chrono::system_clock::now());
  EXPECT_TRUE(id);
  for (const auto& [path, text] : notes) {
    fs::create_directories((root / path).parent_path());
    std::ofstream(root / path, std::ios::binary) << text;
  }
  core::domain::Vault v{id ? *id : std::string(), name, root.string()};
  EXPECT_TRUE(registry.Save(v));
  EXPECT_TRUE(registry.Opened(v.ID));
  return v;
}

// The whole of the file at `path`.
inline std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace tarvo::container::testing
