#include "core/domain/names.hpp"

#include <fmt/format.h>

#include "base/quote.hpp"
#include "base/utf.hpp"
#include "core/domain/address.hpp"
#include "core/usecase/note/detail.hpp"
#include "core/usecase/note/notes.hpp"

namespace tarvo::core::usecase::note {

base::Status Writable(const domain::Link& link) {
  if (!domain::KnownRole(link.Role))
    return base::Failf("{} is not a role a link can carry", base::Quote(link.Role.str()));
  if (base::TrimSpace(link.Target.Value).empty()) return base::Fail("a link needs somewhere to go");
  // A target is written as text and read back from it; one that would read back as another
  // target (a name holding "#" or "|", blanks around it, brackets) would make a different link.
  if (domain::ParseAddress(link.Target.Written()) != link.Target)
    return base::Failf("{} cannot be written as a link target", base::Quote(link.Target.Written()));
  return base::Ok();
}

std::string detail::withoutExtension(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || dot <= start) return std::string(path);
  return std::string(path.substr(0, dot));
}

base::Result<std::pair<std::string, bool>> detail::nameOf(std::string_view title) {
  std::string_view trimmed = base::TrimSpace(title);
  auto named = domain::Filename(trimmed);
  if (named.first.empty())
    return base::Fail(detail::Saying(
        ErrUnnameable,
        fmt::format("{} leaves nothing a file can be named after", base::Quote(trimmed))));
  if (trimmed.find_first_of("\r\n") != std::string_view::npos)
    return base::Fail(detail::Saying(
        ErrUnnameable, fmt::format("{} is more than one line", base::Quote(trimmed))));
  return named;
}

}  // namespace tarvo::core::usecase::note
