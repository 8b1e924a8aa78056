/*
 * Gives the refusal error its single definition for the program.
 */
#include "adapter/webui/live/writing.hpp"

namespace tarvo::adapter::webui::live {

const base::Error errClosing = base::Error::New("this vault is closing");

}  // namespace tarvo::adapter::webui::live
