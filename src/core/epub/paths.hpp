// Paths inside an EPUB archive: cleaned, "/"-separated, relative to the archive's root.
#pragma once

#include <string>
#include <string_view>

namespace tarvo::core::epub {

// Lexically cleaned: no empty or "." segments, ".." taken back where it can be (a leading ".."
// stays), no leading or trailing "/". "" for the root.
std::string Clean(std::string_view path);

// A reference written in the file at `from`: the path and, after "#", the fragment.
struct Reference {
  std::string Path;      // empty: it names no file
  std::string Fragment;  // empty when none
  // "path#fragment", or the path alone.
  std::string Key() const { return Fragment.empty() ? Path : Path + "#" + Fragment; }
};

// Resolves `href` (split at its first "#", its path percent-decoded when that is valid) against
// the folder of `from`; a path beginning with "/" starts at the archive's root.
Reference Resolve(std::string_view from, std::string_view href);

// Blank-separated tokens of an attribute, compared without regard to ASCII case.
bool HasToken(std::string_view list, std::string_view token);

// Every run of white space as one blank, none at either end.
std::string Collapsed(std::string_view text);

// Whether the UTF-8 character at the start of `s` is white space; its length in `*bytes`.
bool SpaceAt(std::string_view s, int* bytes);

}  // namespace tarvo::core::epub
