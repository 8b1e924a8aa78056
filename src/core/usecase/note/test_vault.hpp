// A real vault for the note use cases' tests: a temporary folder, the folder adapters over it,
// an index file with the vault registered, and the index refresh the application passes to the
// use cases. Files are put and read directly, as another program would.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "adapter/filesystem/options.hpp"
#include "adapter/filesystem/reader.hpp"
#include "adapter/filesystem/writer.hpp"
#include "adapter/index/db.hpp"
#include "adapter/index/note/queries.hpp"
#include "adapter/index/note/repository.hpp"
#include "adapter/index/vault/repository.hpp"
#include "core/markdown/parse.hpp"
#include "core/usecase/note/notes.hpp"
#include "core/usecase/vault/scan.hpp"

namespace tarvo::core::usecase::note::testing {

namespace fs = std::filesystem;

// The background context, for calls that are never cancelled.
inline const base::Context& Bg() {
  static const base::Context ctx = base::Context::Background();
  return ctx;
}

class TestVault {
 public:
  TestVault() {
    auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("tarvo-note-" + std::to_string(::getpid()) + "-" +
                                        info->test_suite_name() + "-" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "vault");
    vault = {"01JA0000000000000000000000", "notes", (dir_ / "vault").string()};
    auto db = adapter::index::Open(base::Context::Background(), (dir_ / "index.db").string(), {});
    if (!db) throw std::runtime_error(db.error().Message());
    db_ = std::make_unique<adapter::index::DB>(std::move(*db));
    vaults_ = std::make_unique<adapter::index::vault::Repository>(db_->WritePool());
    notes_ = std::make_unique<adapter::index::note::Repository>(db_->WritePool());
    queries = std::make_unique<adapter::index::note::Queries>(db_->ReadPool());
    stats_ = std::make_unique<adapter::index::Statistics>(db_->Statistics());
    if (auto saved = vaults_->Save(base::Context::Background(), vault); !saved)
      throw std::runtime_error(saved.error().Message());
  }
  ~TestVault() {
    (void)db_->Close();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  TestVault(const TestVault&) = delete;
  TestVault& operator=(const TestVault&) = delete;

  // Writes a file of the vault as another program would.
  void Put(const std::string& path, const std::string& text) const {
    fs::create_directories((fs::path(vault.Path) / path).parent_path());
    std::ofstream(fs::path(vault.Path) / path, std::ios::binary) << text;
  }
  // The bytes of a file of the vault; "<missing>" when there is none.
  std::string Get(const std::string& path) const {
    std::ifstream in(fs::path(vault.Path) / path, std::ios::binary);
    if (!in) return "<missing>";
    return {std::istreambuf_iterator<char>(in), {}};
  }
  bool Exists(const std::string& path) const { return fs::exists(fs::path(vault.Path) / path); }

  // Brings the index up to date with the folder.
  void Scan() {
    usecase::vault::Scan scan{readers, *vaults_, *notes_, *queries, *stats_, false, {}};
    auto done = scan.Execute(base::Context::Background(), vault);
    if (!done.Status) throw std::runtime_error(done.Status.error().Message());
  }
  // The refresh the application hands to the use cases, counting the paths it was given.
  Indexing Index() {
    return [this](const base::Context& ctx, const domain::Vault& v,
                  const std::vector<std::string>& paths) -> base::Status {
      indexed.insert(indexed.end(), paths.begin(), paths.end());
      usecase::vault::Refresh refresh{readers, *notes_};
      return refresh.Execute(ctx, v, paths).Status;
    };
  }

  domain::Vault vault;
  adapter::filesystem::Readers readers{adapter::filesystem::Options{}};
  adapter::filesystem::Writers writers{adapter::filesystem::Options{}};
  std::unique_ptr<adapter::index::note::Queries> queries;
  std::vector<std::string> indexed;  // every path handed to Index()

 private:
  fs::path dir_;
  std::unique_ptr<adapter::index::DB> db_;
  std::unique_ptr<adapter::index::vault::Repository> vaults_;
  std::unique_ptr<adapter::index::note::Repository> notes_;
  std::unique_ptr<adapter::index::Statistics> stats_;
};

// The identity the note at `path` carries in its frontmatter; empty when none.
inline std::string IdOf(const TestVault& v, const std::string& path) {
  return markdown::Parse({path, domain::KindNote, 0, 0}, v.Get(path)).ID;
}

}  // namespace tarvo::core::usecase::note::testing
