// What identifies a document and one picture of it. A changed file is a different document: its
// size or modification time moved.
#pragma once

#include <cstdint>
#include <string>


namespace tarvo::adapter::webui::assets {

struct Fingerprint {
  std::string Root;  // the vault's folder: two vaults may hold the same relative path
  std::string Path;  // vault-relative
  int64_t Size = 0;
  int64_t MTime = 0;  // nanoseconds since the Unix epoch
  bool operator==(const Fingerprint&) const = default;
  // One text that tells fingerprints apart (NUL cannot occur in a path).
  std::string Key() const {
    return Root + '\0' + Path + '\0' + std::to_string(Size) + '\0' + std::to_string(MTime);
  }
};

// One page picture: the page (from 0) at a width in pixels.
struct Shot {
  Fingerprint Of;
  int At = 0;
  int Wide = 0;
  std::string Key() const {
    return Of.Key() + '\0' + std::to_string(At) + '\0' + std::to_string(Wide);
  }
};

}  // namespace tarvo::adapter::webui::assets
