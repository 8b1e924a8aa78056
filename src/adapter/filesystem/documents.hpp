// The person's documents folder, where the first vault of a new installation is made: the
// environment variable XDG_DOCUMENTS_DIR when set, else XDG_DOCUMENTS_DIR of the file
// user-dirs.dirs in the configuration folder ($XDG_CONFIG_HOME, else ~/.config), with "$HOME"
// and "${HOME}" replaced by the home folder; when neither gives an absolute path,
// <home>/Documents. Reads the environment; safe from several threads as long as no one changes
// the environment meanwhile.
#pragma once

#include <string>

namespace tarvo::adapter::filesystem {

std::string Documents();

}  // namespace tarvo::adapter::filesystem
