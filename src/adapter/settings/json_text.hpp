// Reading and editing JSON text by byte position, so that one member of a file can change while
// every other byte stays where it was. The scanner expects text a JSON parser has accepted; on
// anything else it fails rather than guess. It never recurses on the text's nesting, so a deeply
// nested file cannot exhaust the stack. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tarvo::adapter::settings {

// One member of an object, by byte offsets into the whole text.
struct JsonMember {
  std::string key;          // decoded
  std::size_t key_start;    // the key's opening quote
  std::size_t key_end;      // just after its closing quote
  std::size_t value_start;  // the value's first byte
  std::size_t value_end;    // just after its last byte
};

// One object of the text.
struct JsonObject {
  std::size_t open = 0;   // offset of "{"
  std::size_t close = 0;  // offset of "}"
  std::vector<JsonMember> members;
  std::size_t last = 0;  // just after the last member's value; just after "{" when empty
  bool lines = false;    // a line break comes between "{" and the first member
  std::string indent;    // blanks and tabs that start the first member's line (when `lines`)
};

// The offset of the first byte at or after `at` that is not JSON white space.
std::size_t SkipSpace(std::string_view text, std::size_t at);

// The members of the object whose "{" is at `at`. Fails with ErrNotSection when no object starts
// there.
base::Result<JsonObject> Members(std::string_view text, std::size_t at);

// `text` (one JSON value, an object) with `value` (JSON text) put at the key path `at`: an
// existing member's value bytes are replaced; a missing member is added after the last member of
// the deepest object that exists, in that object's layout (one line or one member per line, the
// file's indentation step, line ending and separators). A member found on the way down is matched
// by its exact key, else without regard to case; the last such member wins, as it does when the
// file is read. A null found on the way down becomes the section that holds the rest of the path.
// Fails with ErrNotSection, wrapped by each key above it, when a value on the way is neither an
// object nor null.
base::Result<std::string> Put(std::string_view text, std::span<const std::string> at,
                              std::string_view value);

// `s` as a JSON string literal; fails when `s` is not UTF-8.
base::Result<std::string> Quote(std::string_view s);

}  // namespace tarvo::adapter::settings
