/*
 * Shortens a parser's message by plain text search; one that holds neither marker comes back
 * unchanged.
 */
#include "base/json.hpp"

namespace tarvo::base {

std::string JsonComplaint(std::string_view what) {
  std::string msg(what);
  if (msg.starts_with("[json.exception.")) {
    if (auto end = msg.find("] "); end != std::string::npos) msg.erase(0, end + 2);
  }
  if (auto read = msg.find("; last read: '"); read != std::string::npos) {
    // The last match is taken, since the text read may itself hold these words.
    auto expected = msg.rfind("'; expected ");
    std::string tail =
        expected != std::string::npos && expected > read ? msg.substr(expected + 1) : std::string();
    msg = msg.substr(0, read) + tail;
  }
  return msg;
}

}  // namespace tarvo::base
