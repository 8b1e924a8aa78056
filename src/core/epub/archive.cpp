/*
 * Reads ZIP entries from memory through libarchive. Open numbers the headers in index_ and
 * remembers which reader mode worked; Read and ReadAll open a new reader in that mode and count
 * headers the same way until the number matches. The archive bytes are viewed, not copied, so they
 * must outlive the Archive.
 */
#include "core/epub/archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

#include "core/epub/paths.hpp"

namespace tarvo::core::epub {

namespace {

struct Closer {
  void operator()(archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, Closer>;

// Returns null on failure and writes the reason to `why` only when the open itself fails. A single
// ZIP format is enabled, so the caller alone decides the mode.
Reader OpenReader(std::string_view bytes, bool seekable, std::string* why) {
  Reader a(archive_read_new());
  if (!a) return nullptr;
  if (seekable) archive_read_support_format_zip_seekable(a.get());
  else archive_read_support_format_zip_streamable(a.get());
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    if (why) *why = archive_error_string(a.get()) ? archive_error_string(a.get()) : "cannot be opened";
    return nullptr;
  }
  return a;
}

// Falls back to the raw name when there is no UTF-8 form, and to an empty one when there is
// neither.
std::string NameOf(archive_entry* e) {
  if (const char* u = archive_entry_pathname_utf8(e)) return u;
  if (const char* p = archive_entry_pathname(e)) return p;
  return {};
}

}  // namespace

base::Result<Archive> Archive::Open(std::string_view bytes) {
  std::string why = "no entries";
  // The central directory first; a damaged one (a cut file) still leaves the local headers.
  for (bool seekable : {true, false}) {
    Reader a = OpenReader(bytes, seekable, &why);
    if (!a) continue;
    Archive out(bytes);
    // Positions in index_ count only for this mode, so later reads must reopen with it.
    out.seekable_ = seekable;
    archive_entry* e;
    int n = 0, r;
    // A warning still delivers a usable header; the end of the archive or an error stops the walk
    // and keeps what was listed.
    while ((r = archive_read_next_header(a.get(), &e)) == ARCHIVE_OK || r == ARCHIVE_WARN) {
      // emplace keeps the first of several equal names. Directories are not indexed but still
      // advance n: with a directory at 0, the file after it is stored as 1.
      if (archive_entry_filetype(e) == AE_IFREG) out.index_.emplace(Clean(NameOf(e)), n);
      ++n;
      if (archive_read_data_skip(a.get()) == ARCHIVE_FATAL) break;
    }
    if (n > 0) return out;
    if (const char* s = archive_error_string(a.get())) why = s;
  }
  return base::Fail(why);
}

namespace {

// The current entry's data when it yields at most `limit` bytes without error.
std::optional<std::string> Data(archive* a, archive_entry* e, int64_t limit) {
  // Refuses by the declared size before unpacking anything, which also bounds the reserve below.
  if (archive_entry_size_is_set(e) && archive_entry_size(e) > limit) return std::nullopt;
  std::string data;
  if (archive_entry_size_is_set(e)) data.reserve(static_cast<size_t>(archive_entry_size(e)));
  char buf[65536];
  for (;;) {
    la_ssize_t got = archive_read_data(a, buf, sizeof buf);
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    // The header's size can lie: what the file really yields is what counts.
    if (static_cast<int64_t>(data.size()) + got > limit) return std::nullopt;
    data.append(buf, static_cast<size_t>(got));
  }
  return data;
}

}  // namespace

std::map<std::string, std::string> Archive::ReadAll(const std::set<std::string>& wanted,
                                                    int64_t limit, int64_t total,
                                                    const std::function<bool()>& stop) const {
  std::map<std::string, std::string> out;
  Reader a = OpenReader(bytes_, seekable_, nullptr);
  if (!a) return out;
  int64_t held = 0;
  archive_entry* e;
  int r;
  for (int n = 0; (r = archive_read_next_header(a.get(), &e)) == ARCHIVE_OK || r == ARCHIVE_WARN; ++n) {
    if (held >= total || (stop && stop())) break;
    std::string name = Clean(NameOf(e));
    if (wanted.contains(name)) {
      auto it = index_.find(name);
      // Only the entry the index names (the first of that name) counts.
      if (it != index_.end() && it->second == n) {
        // With total 100, held 70 and limit 50, room is 30: a 40-byte file fails, and as 30 < 50
        // the pass ends. When room is at least limit, a failed file is merely passed over.
        const int64_t room = total - held;
        if (auto data = Data(a.get(), e, std::min(limit, room))) {
          held += static_cast<int64_t>(data->size());
          out.emplace(std::move(name), std::move(*data));
          // Data has read this entry to its end, so there is nothing to skip; the loop still
          // advances n.
          continue;
        }
        // Too large for what is left: so is everything after it, by the budget's rule.
        if (room < limit) break;
      }
    }
    if (archive_read_data_skip(a.get()) == ARCHIVE_FATAL) break;
  }
  return out;
}

std::optional<std::string> Archive::Read(const std::string& path, int64_t limit) const {
  auto it = index_.find(path);
  if (it == index_.end()) return std::nullopt;
  Reader a = OpenReader(bytes_, seekable_, nullptr);
  if (!a) return std::nullopt;
  archive_entry* e;
  for (int n = 0;; ++n) {
    int r = archive_read_next_header(a.get(), &e);
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return std::nullopt;
    // Stops before the skip, so that the entry's data is still unread for Data.
    if (n == it->second) break;
    if (archive_read_data_skip(a.get()) == ARCHIVE_FATAL) return std::nullopt;
  }
  return Data(a.get(), e, limit);
}

}  // namespace tarvo::core::epub
