/*
 * Finds the one stretch of a note's body that matches a quoted text and gives its two ends, or a
 * default Placed, not Ok, as soon as a step fails.
 */
#include "core/usecase/agent/placing.hpp"

#include "base/vault_path.hpp"
#include "core/markdown/document.hpp"
#include "core/markdown/text.hpp"

namespace tarvo::core::usecase::agent {

Placed Place(const base::Context& ctx, const port::VaultReader& reader, std::string_view path,
             std::string_view stood) {
  if (stood.empty() || !base::IsLocalPath(path)) return {};
  auto raw = reader.Read(ctx, base::CleanPath(path));
  if (!raw) return {};
  auto doc = markdown::Document::Open(*raw);
  if (!doc) return {};
  // Both sides are normalised before the search, so the offsets count in the normalised body.
  const std::string body = markdown::Normalised(doc->Body());
  auto found = markdown::Where(body, markdown::Normalised(stood));
  if (found.At.size() != 1) return {};
  const auto& at = found.At.front();
  return {markdown::Counted(body, static_cast<std::size_t>(at.From)),
          markdown::Counted(body, static_cast<std::size_t>(at.To)), true};
}

}  // namespace tarvo::core::usecase::agent
