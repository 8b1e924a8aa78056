// Trash follows the freedesktop.org trash specification: an item on the home folder's file
// system goes to the home trash ($XDG_DATA_HOME/Trash, else ~/.local/share/Trash); an item on
// another volume goes to that volume's own trash, "<top>/.Trash/<uid>" when "<top>/.Trash" is a
// real sticky folder, else "<top>/.Trash-<uid>". Each trash holds "files" and "info" (0700);
// every item gets an info file (0600) with its percent-encoded path (absolute for the home
// trash, relative to the top for a volume) and the local time of deletion, written before the
// item moves and removed again when the move fails.
//
// Stateless; safe from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "core/port/trash.hpp"

namespace tarvo::adapter::trash {

class Trash final : public core::port::Trash {
 public:
  base::Status Put(std::string_view path) const override;

  // The clock of deletion dates; the system clock when empty. For tests.
  std::function<std::chrono::system_clock::time_point()> Now;
};

// `path` percent-encoded as a URL path: letters, digits, "-_.~", "$&+,/:;=@" stay; every other
// byte becomes "%XX" with upper-case hexadecimal digits.
std::string Encoded(std::string_view path);

}  // namespace tarvo::adapter::trash
