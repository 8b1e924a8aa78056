#include "core/domain/types.hpp"

namespace tarvo::core::domain {

bool KnownRole(const LinkRole& role) {
  return role == RoleParent || role == RoleChild || role == RoleJump || role == RoleRef ||
         role == RoleAttachment;
}

int SeatRank(const Seat& seat) {
  if (seat == SeatParent) return 0;
  if (seat == SeatChild) return 1;
  if (seat == SeatJump) return 2;
  if (seat == SeatSibling) return 3;
  return 4;
}

}  // namespace tarvo::core::domain
