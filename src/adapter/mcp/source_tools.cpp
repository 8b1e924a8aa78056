// The tools on the books and papers filed beside the notes: which there are and whether a
// model has read them, and a run of one's text in the offsets a search gives.
#include <set>
#include <string>

#include "adapter/mcp/source_records.hpp"
#include "adapter/mcp/source_texts.hpp"
#include "adapter/mcp/tools.hpp"

namespace tarvo::adapter::mcp {

namespace {

namespace domain = core::domain;
using base::Context;
using base::Result;

Result<SourceListOut> sourceList(const Core& core, const Context& ctx, const Nothing&) {
  auto listed = core.Cases->Documents.Execute(ctx, core.Showing().Vault);
  if (!listed) return base::Fail(listed.error());
  SourceListOut out;
  for (const auto& d : *listed) out.documents.push_back({d.Path, d.Recognised});
  return out;
}

Result<SourceReadOut> sourceRead(const Core& core, const Context& ctx, const SourceReadIn& in) {
  auto run =
      core.Cases->ReadSource.Execute(ctx, core.Showing().Vault, in.path, in.start, in.length);
  if (!run) return base::Fail(run.error());
  return SourceReadOut{run->Text, run->Location, run->Start, run->Length, run->Size};
}

}  // namespace

std::span<const ToolRow> SourceTools() {
  static const ToolRow rows[] = {
      Offer("source_list", "List the documents a vault holds", kSourceListAbout, &sourceList),
      Offer("source_read", "Read a run of a document's text", kSourceReadAbout, &sourceRead),
  };
  return rows;
}

}  // namespace tarvo::adapter::mcp
