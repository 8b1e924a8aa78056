// A vault folder of its own for the asset tests, with real PDF pages in it, and a Documents
// port that counts what it is asked to draw (wrapping the real PDF reader).
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "adapter/filesystem/reader.hpp"
#include "adapter/pdf/documents.hpp"
#include "adapter/pdf/test_pdf.hpp"  // documents of any shape, made in the test
#include "core/domain/types.hpp"

namespace tarvo::adapter::webui::assets::testing {

namespace fs = std::filesystem;

// TARVO_CORPORA is a macro the build has to supply: the folder that contains `books`.
inline fs::path Book(const char* name) { return fs::path(TARVO_CORPORA) / "books" / name; }

// Each instance makes its own temporary folder and deletes it with everything in it at the end, so
// tests share no files. The vault is a subfolder of it, which leaves `outside` as a place for
// files beyond the vault's root.
class Vault {
 public:
  Vault() {
    std::string t = (fs::temp_directory_path() / "tarvo-assets-XXXXXX").string();
    // mkdtemp replaces the X's in the buffer it is given, so it needs the string's own writable
    // characters.
    top_ = ::mkdtemp(t.data());
    fs::create_directory(top_ / "vault");
    vault_ = core::domain::Vault{"01HZX3J4Q5R6S7T8V9W0XYZAAA", "test", (top_ / "vault").string()};
  }
  ~Vault() { fs::remove_all(top_); }
  const core::domain::Vault& vault() const { return vault_; }
  fs::path root() const { return top_ / "vault"; }
  fs::path outside() const { return top_; }
  // Makes missing parent folders and overwrites, so a test can replace a document under the same
  // path.
  void copy(const fs::path& from, const std::string& to) const {
    fs::create_directories((root() / to).parent_path());
    fs::copy_file(from, root() / to, fs::copy_options::overwrite_existing);
  }
  // Replaces the whole file but makes no folders, so the parent must exist. The stream is a
  // temporary and closes at the end of the statement, before the caller goes on.
  void put(const std::string& to, const std::string& bytes) const {
    std::ofstream(root() / to, std::ios::binary) << bytes;
  }
  std::shared_ptr<const core::port::VaultReader> reader() const {
    return std::shared_ptr<const core::port::VaultReader>(*readers.Open(vault_));
  }
  filesystem::Readers readers{filesystem::Options{}.WithDefaults()};

 private:
  fs::path top_;
  core::domain::Vault vault_;
};

// The real reader, counting the documents opened and closed and the pages drawn (with their
// resolutions).
class Counting : public core::port::Documents {
 public:
  // Atomic because documents are opened on the pool's threads and drawn on others; `dpis` is
  // guarded by `mu` for the same reason.
  std::atomic<int> opened{0}, closed{0}, drawn{0};
  std::mutex mu;
  std::vector<double> dpis;

  base::Result<core::port::Reading> Read(const base::Context& ctx, std::string_view b) override {
    return real_.Read(ctx, b);
  }
  base::Result<std::vector<core::placed::Box>> Placed(const base::Context& ctx,
                                                      std::string_view b,
                                                      std::span<const int64_t> s,
                                                      std::span<const int> p) override {
    return real_.Placed(ctx, b, s, p);
  }
  base::Result<std::unique_ptr<core::port::Drawn>> Draw(const base::Context& ctx,
                                                        std::string_view bytes) override {
    auto d = real_.Draw(ctx, bytes);
    // A failed opening is not counted, so `closed` can catch up with `opened` once all documents
    // are gone.
    if (!d) return d;
    ++opened;
    return std::unique_ptr<core::port::Drawn>(new Drawn(std::move(*d), *this));
  }

 private:
  // Forwards to the real document and reports to the Counting that made it, which must outlive it
  // because closing still writes to its counter.
  class Drawn : public core::port::Drawn {
   public:
    Drawn(std::unique_ptr<core::port::Drawn> d, Counting& c) : d_(std::move(d)), c_(c) {}
    ~Drawn() override { Close(); }
    int Pages() const override { return d_->Pages(); }
    base::Result<std::pair<double, double>> Size(int p) override { return d_->Size(p); }
    base::Result<core::port::Picture> Image(int p, double dpi) override {
      // Counted before the drawing, so attempts that fail are included.
      ++c_.drawn;
      {
        std::lock_guard lock(c_.mu);
        c_.dpis.push_back(dpi);
      }
      return d_->Image(p, dpi);
    }
    void Close() override {
      // A document is closed once by its owner and again by this destructor; the flag makes that
      // one close and adds 1 to `closed`, not 2.
      if (closed_) return;
      closed_ = true;
      d_->Close();
      ++c_.closed;
    }

   private:
    std::unique_ptr<core::port::Drawn> d_;
    Counting& c_;
    bool closed_ = false;
  };
  pdf::Documents real_;
};

}  // namespace tarvo::adapter::webui::assets::testing
