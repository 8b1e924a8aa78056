/*
 * Turns byte runs of a source's text into page rectangles in two steps: it gathers word boxes from
 * one origin, then matches each run against them. The index's record, compared with the file's
 * present state, picks the origin, so stored boxes and those of a text layer are not mixed.
 */
#include "core/usecase/source/marks.hpp"

#include <limits>

#include "core/text/corrections.hpp"
#include "core/text/source_text.hpp"

namespace tarvo::core::usecase::source {

base::Result<std::vector<std::vector<placed::Page>>> Marks::Execute(
    const base::Context& ctx, const domain::Vault& vault, const std::string& path,
    const std::vector<placed::Run>& runs) const {
  auto reader = Readers->Open(vault);
  if (!reader) return std::unexpected(reader.error());
  auto ref = (*reader)->Stat(ctx, path);
  if (!ref) return std::unexpected(ref.error());
  std::vector<std::vector<placed::Page>> out;
  // Stat comes first, so its failure is reported even when no runs are asked for.
  if (runs.empty()) return out;
  auto recorded = Sources->Reading(ctx, vault.ID, path);
  if (!recorded) return std::unexpected(recorded.error());
  if (!*recorded) return out;
  const port::Recognised& rec = **recorded;

  std::vector<placed::Box> boxes;
  // Size and modification time must both match the record; if either differs, the stored boxes are
  // passed over and a PDF falls to its own text layer.
  if (!rec.From.empty() && rec.Size == ref->Size && rec.MTime == ref->MTime) {
    // The recognised reading is of the bytes on disk now: its boxes are where its words are.
    if (!Derived) return base::Fail("no derived store to read the boxes of a recognised reading");
    auto store = Derived->Open(vault);
    if (!store) return std::unexpected(store.error());
    auto packed = text::Optional(ctx, **store, text::ReadingName(rec.From, rec.Hash, ".boxes"));
    if (!packed) return std::unexpected(packed.error());
    auto fixes = text::Optional(ctx, **store, text::ReadingName(rec.From, rec.Hash, ".fixes"));
    if (!fixes) return std::unexpected(fixes.error());
    boxes = placed::Unpack(packed->value_or(""));
    auto corrections = text::DecodeCorrections(fixes->value_or(""));
    if (!corrections.empty())
      boxes = text::Boxes(boxes, corrections, std::numeric_limits<int64_t>::max());
  } else if (text::ReaderName(*ref) == "pdf-1" && Documents) {
    auto bytes = (*reader)->Read(ctx, path);
    if (!bytes) return std::unexpected(bytes.error());
    auto reading = Documents->Read(ctx, *bytes);
    if (!reading) return std::unexpected(reading.error());
    // Placing needs the page starts, hence the full read before it; when the runs touch no page it
    // is skipped and the boxes stay empty.
    auto pages = placed::PagesTouched(runs, reading->Pages, int64_t(reading->Text.size()));
    if (!pages.empty()) {
      auto placed = Documents->Placed(ctx, *bytes, reading->Pages, pages);
      if (!placed) return std::unexpected(placed.error());
      boxes = std::move(*placed);
    }
  }
  // A run without boxes still gets its entry, so result i belongs to run i.
  for (const auto& r : runs) out.push_back(placed::Marks(boxes, r.Start, r.Length));
  return out;
}

}  // namespace tarvo::core::usecase::source
