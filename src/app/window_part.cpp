/*
 * Builds the window's title and loads the window module: its path beside the program is worked
 * out, the module opened, its entry symbol looked up and called, and the outcome kept.
 */
#include "app/window_part.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include "base/beside.hpp"

namespace tarvo::app {

namespace {

base::Result<const WindowPart*> Load() {
  auto beside = base::Beside(base::kWindowPart);
  if (!beside) return base::Fail(base::Wrap(beside.error(), "the window part"));
  const std::string& path = *beside;
  // RTLD_NOW resolves every function at once, so a missing one fails here and not at its first
  // call.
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
  // A failure is kept too: later calls don't try again.
  static const base::Result<const WindowPart*> part = Load();
  return part;
}

}  // namespace tarvo::app
