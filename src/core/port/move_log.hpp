// The record of moves in progress. A move of a note first writes down what it is about to do
// (the note's old and new path, and the links that reached the note before it moved); once the
// links are repaired the record is ended. A record still there when the program starts again
// belongs to a move that was cut short (the process died or the machine stopped between moving
// the file and repairing the links), so that the repairs can be finished then.
//
// A MoveLog is immutable once made and every operation is safe from several threads at once;
// records of one vault are written by the move that holds the vault's write lock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "core/domain/types.hpp"

namespace tarvo::core::port {

// One move in progress.
struct PendingMove {
  std::string ID;    // given by Begin; ignored when passed to it
  std::string From;  // the note's path before the move
  std::string To;    // its path after the move
  // The links that reached the note at From, as the index gave them before the move.
  std::vector<domain::ResolvedLink> Backlinks;
  bool operator==(const PendingMove&) const = default;
};

class MoveLog {
 public:
  virtual ~MoveLog() = default;
  // Writes down the move and gives its record's identity. The record is durable (it survives
  // a crash of the machine) before Begin returns.
  virtual base::Result<std::string> Begin(const base::Context& ctx, const domain::Vault& vault,
                                          const PendingMove& move) const = 0;
  // Ends the record; one already gone counts as ended.
  virtual base::Status End(const base::Context& ctx, const domain::Vault& vault,
                           std::string_view id) const = 0;
  // The records not ended, oldest first. A record that cannot be read back is left out and left
  // where it is, for a person to look at.
  virtual base::Result<std::vector<PendingMove>> Pending(const base::Context& ctx,
                                                         const domain::Vault& vault) const = 0;
};

}  // namespace tarvo::core::port
