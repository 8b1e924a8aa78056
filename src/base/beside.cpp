#include "base/beside.hpp"

#include <filesystem>
#include <system_error>

namespace tarvo::base {

namespace {

Result<std::string> Find() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Failf("where is the program? /proc/self/exe: {}", ec.message());
  return self.parent_path().string();
}

}  // namespace

Result<std::string> ProgramFolder() {
  // The program's file cannot change while it runs: worked out once.
  static const Result<std::string> folder = Find();
  return folder;
}

Result<std::string> Beside(std::string_view name) {
  auto folder = ProgramFolder();
  if (!folder) return Fail(folder.error());
  return (std::filesystem::path(*folder) / name).string();
}

}  // namespace tarvo::base
