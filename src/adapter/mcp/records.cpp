/*
 * Converts between the text the tools exchange with a client and the domain's links and file
 * references. A fingerprint goes out through fingerprintOf and comes back through
 * parseFingerprint, so the two must agree on the format.
 */
#include "adapter/mcp/records.hpp"

#include <fmt/format.h>

#include <charconv>

#include "base/quote.hpp"
#include "core/domain/address.hpp"

namespace tarvo::adapter::mcp {

namespace domain = core::domain;

domain::Link written(const NewLinkIn& in) {
  return domain::Link{.Target = domain::ParseAddress(in.to),
                      .Role = domain::LinkRole(in.role),
                      .Type = in.type,
                      .Note = in.note,
                      .Label = in.label};
}

std::size_t Weight(const NewLinkIn& in) {
  return in.to.size() + in.role.size() + in.type.size() + in.label.size() + in.note.size();
}

std::string fingerprintOf(const domain::FileRef& ref) {
  return fmt::format("{}-{}", ref.Size, ref.MTime);
}

base::Result<domain::FileRef> parseFingerprint(std::string_view text) {
  if (text.empty()) return domain::FileRef{};
  auto bad = [&] {
    return base::Fail(fmt::format("{} is not a fingerprint note_read gave out", base::Quote(text)));
  };
  auto hyphen = text.find('-', 1);  // a leading sign belongs to the size
  if (hyphen == std::string_view::npos) return bad();
  // The whole piece must be one number that fits int64_t: trailing characters, empty text and
  // overflow are refused. std::from_chars takes no leading plus, so it is stripped first.
  // "120-1700" gives size 120 and time 1700; "12--3" gives time -3.
  auto number = [](std::string_view s, int64_t& out) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return !s.empty() && ec == std::errc() && end == s.data() + s.size();
  };
  domain::FileRef ref;
  if (!number(text.substr(0, hyphen), ref.Size) || !number(text.substr(hyphen + 1), ref.MTime))
    return bad();
  return ref;
}

}  // namespace tarvo::adapter::mcp
