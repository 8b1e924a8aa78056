// Gitignore patterns, matched the way git matches a .gitignore at the top of a work tree.
//
// Each line is one pattern: blank lines and lines beginning with "#" are skipped; unescaped
// trailing spaces are dropped; "!" in front negates; a trailing "/" matches folders only; a
// pattern with a "/" at its start or in its middle is anchored at the top, any other is matched
// against the last element of a path at any depth. "*" and "?" do not cross "/", "**" does when
// it stands as a whole element, "[...]" is a byte class (ranges, "!" or "^" to negate, POSIX
// classes such as "[:digit:]"), and "\" makes the next character literal. Matching is on bytes
// and respects letter case. The last pattern that matches a path decides.
//
// A Gitignore is immutable after Compile; all of its operations are safe from several threads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarvo::adapter::filesystem {

class Gitignore {
 public:
  // Patterns that never fail to compile: a malformed pattern simply never matches, as in git.
  static Gitignore Compile(const std::vector<std::string>& lines);

  // The verdict on this path alone (folders above it are not consulted): true when the last
  // pattern that matches it excludes it. `path` is relative, "/"-separated and cleaned; `dir`
  // says whether it names a folder.
  bool Match(std::string_view path, bool dir) const;

  // True when the path or any folder above it is excluded. As in git, a folder that is left out
  // takes everything below it along, whatever negated patterns say about the contents.
  bool Ignored(std::string_view path, bool dir) const;

 private:
  struct Pattern {
    std::string text;     // without the "!", the trailing "/" and (anchored) the leading "/"
    std::size_t literal;  // bytes at the front of `text` that hold no wildcard
    bool negated = false;
    bool dir_only = false;
    bool base_name = false;  // no "/" inside: matched against the last element
  };
  std::vector<Pattern> patterns_;
};

}  // namespace tarvo::adapter::filesystem
