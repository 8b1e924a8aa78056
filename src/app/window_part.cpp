#include "app/window_part.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <filesystem>
#include <system_error>

namespace tarvo::app {

namespace {

constexpr const char* kFile = "tarvo-window.so";

base::Result<const WindowPart*> Load() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return base::Failf("the window part: where is the program? {}", ec.message());
  const std::string path = (self.parent_path() / kFile).string();
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = ::dlerror();
    return base::Failf("the window part cannot be loaded: {}", why != nullptr ? why : path);
  }
  // Kept loaded for the life of the process: the toolkit cannot be unloaded.
  auto entry = reinterpret_cast<const WindowPart* (*)()>(::dlsym(module, "tarvo_window_part"));
  if (entry == nullptr) return base::Failf("{} is not tarvo's window part", path);
  return entry();
}

}  // namespace

std::string TitleFor(const core::domain::Vault& vault) {
  return "tarvo — " + vault.Name;
}

base::Result<const WindowPart*> LoadWindowPart() {
  static const base::Result<const WindowPart*> part = Load();
  return part;
}

}  // namespace tarvo::app
