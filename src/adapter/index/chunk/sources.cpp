/*
 * Copies the port's sources, windows and vectors into the chunk package's own types and passes
 * each write to the repository, whose status goes back to the caller unchanged; the questions are
 * answered inline in the header.
 */
#include "adapter/index/chunk/sources.hpp"

namespace tarvo::adapter::index::chunk {

namespace port = core::port;

namespace {

// Small windows go through this same function, so their own locations and openings come along too.
Window ToChunk(const port::SourceWindow& w) {
  Window c{.Start = w.Start, .Length = w.Length, .Location = w.Location, .Text = w.Text,
           .Opens = w.Opens};
  c.Small.reserve(w.Small.size());
  for (const auto& s : w.Small) c.Small.push_back(ToChunk(s));
  return c;
}

// Filled by position: the order must follow the fields of the chunk package's Source, since two
// swapped strings would still compile.
Source ToChunk(const port::Source& s) {
  return {s.Path, s.Kind, s.Size, s.MTime, s.Hash, s.Recipe, s.TextFrom};
}

}  // namespace

base::Status Sources::SaveSource(const base::Context& ctx, std::string_view vaultID,
                                 const port::Source& source) {
  return repo_.SaveSource(ctx, vaultID, ToChunk(source));
}

base::Status Sources::SaveExtraction(const base::Context& ctx, std::string_view vaultID,
                                     const port::Source& source,
                                     const std::vector<port::SourceWindow>& windows) {
  std::vector<Window> cut;
  cut.reserve(windows.size());
  for (const auto& w : windows) cut.push_back(ToChunk(w));
  return repo_.SaveExtraction(ctx, vaultID, ToChunk(source), cut);
}

base::Status Sources::RemoveSources(const base::Context& ctx, std::string_view vaultID,
                                    const core::domain::SourceKind& kind,
                                    const std::vector<std::string>& paths) {
  return repo_.RemoveSources(ctx, vaultID, kind, paths);
}

base::Status Sources::SaveVectors(const base::Context& ctx,
                                  const std::vector<port::Vector>& vectors) {
  std::vector<Vector> rows;
  rows.reserve(vectors.size());
  // The recipe is derived from each vector's own model, so one batch may mix models.
  for (const auto& v : vectors)
    rows.push_back({v.Chunk, v.Fingerprint, port::Recipe(v.Model), v.Value, v.Coarse});
  return repo_.SaveVectors(ctx, rows);
}

}  // namespace tarvo::adapter::index::chunk
