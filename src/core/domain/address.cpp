/*
 * Strips brackets, alias and heading from a written link target, then splits the rest into scheme
 * and value.
 */
#include "core/domain/address.hpp"

#include <string>

#include "base/utf.hpp"

namespace tarvo::core::domain {

namespace {

bool SchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

}  // namespace

Address ParseAddress(std::string_view raw) {
  std::string_view s = base::TrimSpace(raw);
  if (s.starts_with("[[")) s.remove_prefix(2);
  if (s.ends_with("]]")) s.remove_suffix(2);
  if (auto bar = s.find('|'); bar != std::string_view::npos) s = s.substr(0, bar);
  if (auto hash = s.find('#'); hash != std::string_view::npos) s = s.substr(0, hash);
  // Trims again because "[[ Some note ]]" still has inner spaces once its brackets are gone.
  s = base::TrimSpace(s);

  if (auto sep = s.find("://"); sep != std::string_view::npos && sep > 0) {
    std::string_view scheme = s.substr(0, sep);
    bool ok = true;
    for (char c : scheme) ok = ok && SchemeChar(c);
    if (ok) return Address{std::string(scheme), std::string(s.substr(sep + 3))};
  }
  return Address{"name", std::string(s)};
}

}  // namespace tarvo::core::domain
