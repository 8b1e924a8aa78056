/*
 * Serves a byte range of a source's text: it checks the range, asks the index which reading was
 * recorded, gets that text through TextOf, then cuts and locates the stretch.
 */
#include "core/usecase/source/read.hpp"

#include <fmt/format.h>

#include "core/text/source_text.hpp"

namespace tarvo::core::usecase::source {

namespace {

// True on a UTF-8 continuation byte (10xxxxxx); `at` must be below the text's size.
bool Inside(const std::string& s, int64_t at) {
  return (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80;
}

}  // namespace

base::Result<Stretch> Read::Execute(const base::Context& ctx, const domain::Vault& vault,
                                    const std::string& path, int64_t start, int64_t length) const {
  if (start < 0 || length < 1)
    return base::Failf("a run of {} begins at {} and is {} long", path, start, length);
  if (length > kMostRead) return base::Failf("read at most {} bytes of a source at a time", kMostRead);
  auto sources = OpenTextSources(*Readers, Derived, vault);
  if (!sources) return std::unexpected(sources.error());
  std::string from, hash;
  if (Sources) {
    auto recorded = Sources->Reading(ctx, vault.ID, path);
    if (!recorded) return std::unexpected(recorded.error());
    if (*recorded) {
      from = (*recorded)->From;
      hash = (*recorded)->Hash;
    }
  }

  auto doc = TextOf(ctx, vault, *sources->Reader, sources->Store.get(), Documents, Cache, path, from, hash);
  if (!doc) return std::unexpected(doc.error());

  const std::string& t = (*doc)->Text;
  const int64_t size = static_cast<int64_t>(t.size());
  Stretch out{path, "", start, 0, "", size};
  if (start >= size) return out;
  // With start below size and length capped, the sum cannot overflow. Both ends then move outwards
  // to character borders: in "aé€b", start 2 and length 2 give end 4, widened to bytes 1 up to 6,
  // so a stretch can be longer than asked.
  int64_t end = std::min(start + length, size);
  while (start > 0 && Inside(t, start)) --start;
  while (end < size && Inside(t, end)) ++end;
  out.Start = start;
  out.Length = end - start;
  out.Text = t.substr(start, end - start);
  out.Location = (*doc)->Locate(start);
  return out;
}

}  // namespace tarvo::core::usecase::source
