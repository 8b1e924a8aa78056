// What the wiring's tests share: a folder of the test's own standing in for the person's home
// (every XDG folder points into it), and a wait for what the background work makes true.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "base/test_waits.hpp"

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

}  // namespace tarvo::container::testing
