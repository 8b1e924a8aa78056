/*
 * Holds the role and seat rules, and the members of Decoded that need the complete JSON type,
 * which the header only forward-declares.
 */
#include "core/domain/types.hpp"

#include <nlohmann/json.hpp>

namespace tarvo::core::domain {

bool KnownRole(const LinkRole& role) {
  return role == RoleParent || role == RoleChild || role == RoleJump || role == RoleRef ||
         role == RoleAttachment;
}

Decoded::Decoded(nlohmann::json value) : v_(std::make_unique<nlohmann::json>(std::move(value))) {}

Decoded::Decoded(const Decoded& other)
    : v_(other.v_ ? std::make_unique<nlohmann::json>(*other.v_) : nullptr) {}

Decoded& Decoded::operator=(const Decoded& other) {
  if (this != &other) v_ = other.v_ ? std::make_unique<nlohmann::json>(*other.v_) : nullptr;
  return *this;
}

Decoded::Decoded(Decoded&& other) noexcept = default;
Decoded& Decoded::operator=(Decoded&& other) noexcept = default;
// Defaulted here because destroying the unique_ptr needs the complete JSON type.
Decoded::~Decoded() = default;

const nlohmann::json& Decoded::operator*() const {
  // Reading an unset value allocates nothing: all such reads share this one object.
  static const nlohmann::json empty = nlohmann::json::object();
  return v_ ? *v_ : empty;
}

nlohmann::json& Decoded::operator*() {
  // Write access creates the object first, so that the caller's changes are kept in this value.
  if (!v_) v_ = std::make_unique<nlohmann::json>(nlohmann::json::object());
  return *v_;
}

int SeatRank(const Seat& seat) {
  if (seat == SeatParent) return 0;
  if (seat == SeatChild) return 1;
  if (seat == SeatJump) return 2;
  if (seat == SeatSibling) return 3;
  return 4;
}

}  // namespace tarvo::core::domain
