// What the core asks of the index about sources (books and documents) and the windows cut from
// them. A source's text is never stored: windows are byte ranges of the text its reader gives,
// each with the text it holds so that the index can hash it (and keep the vectors of windows
// whose text did not change). Repositories run each call as one transaction on the index's
// writer; questions run on its readers. Every operation is safe from any thread; a vault the
// index does not hold gives empty answers.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "core/domain/types.hpp"

namespace tarvo::core::port {

// A source as the index records it; empty texts are no value.
struct Source {
  std::string Path;
  domain::SourceKind Kind;
  int64_t Size = 0;
  int64_t MTime = 0;
  std::string Hash;      // SHA-256 of the file's bytes, 64 lowercase hex digits
  std::string Recipe;    // what cut its windows ("pdf-1/large=200+40/small=50+10/limit=1000")
  std::string TextFrom;  // the producer of the text ("ocr") when it is not the file's own
  bool operator==(const Source&) const = default;
};

// A window of a source's text. Large windows carry the names of the parts they open and the
// small windows inside them.
struct SourceWindow {
  int64_t Start = 0;
  int64_t Length = 0;
  std::string Location;
  std::string Text;
  std::vector<std::string> Opens;
  std::vector<SourceWindow> Small;
  bool operator==(const SourceWindow&) const = default;
};

class SourceRepository {
 public:
  virtual ~SourceRepository() = default;
  // Records the source or updates its row; a source recorded with no recipe owes its cut (its
  // windows are cleared).
  virtual base::Status SaveSource(const base::Context& ctx, std::string_view vaultID,
                                  const Source& source) = 0;
  // The same, and its windows replaced, in one transaction.
  virtual base::Status SaveExtraction(const base::Context& ctx, std::string_view vaultID,
                                      const Source& source,
                                      const std::vector<SourceWindow>& windows) = 0;
  // Removes the sources of this kind at these paths with everything derived from them.
  virtual base::Status RemoveSources(const base::Context& ctx, std::string_view vaultID,
                                     const domain::SourceKind& kind,
                                     const std::vector<std::string>& paths) = 0;
};

// Where a source's text came from when a producer made it.
struct Recognised {
  std::string Path;
  std::string From;  // the producer; empty when the text is the file's own
  std::string Hash;
  int64_t Size = 0;
  int64_t MTime = 0;
  bool operator==(const Recognised&) const = default;
};

class SourceQueries {
 public:
  virtual ~SourceQueries() = default;
  // Every source of the kind with its size and time as recorded.
  virtual base::Result<std::map<std::string, domain::FileRef>> Fingerprints(
      const base::Context& ctx, std::string_view vaultID, const domain::SourceKind& kind) = 0;
  // Sources of the kind with no small window, in path order, at most `limit`.
  virtual base::Result<std::vector<std::string>> Unchunked(const base::Context& ctx,
                                                           std::string_view vaultID,
                                                           const domain::SourceKind& kind,
                                                           int limit) = 0;
  // Sources of the kind whose recipe is empty or not among `recipes`, in path order.
  virtual base::Result<std::vector<std::string>> ByOtherRecipe(
      const base::Context& ctx, std::string_view vaultID, const domain::SourceKind& kind,
      const std::vector<std::string>& recipes, int limit) = 0;
  // Path, producer and hash of every source of the kind whose text a producer made.
  virtual base::Result<std::vector<port::Recognised>> Recognised(
      const base::Context& ctx, std::string_view vaultID, const domain::SourceKind& kind) = 0;
  // What the index records for the source at `path` (producer, hash, size, time); nothing when
  // it holds no such source.
  virtual base::Result<std::optional<port::Recognised>> Reading(const base::Context& ctx,
                                                                std::string_view vaultID,
                                                                std::string_view path) = 0;
};

}  // namespace tarvo::core::port
