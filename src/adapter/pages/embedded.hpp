// The files of the interface as the build embedded them (see embed_tree.cpp, which writes the
// definitions). Only interface.cpp reads these; everyone else asks interfaceIn().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace tarvo::adapter::pages::embedded {

// path → bytes, sorted by path; kFileCount entries (none when the build had no interface).
extern const std::pair<std::string_view, std::string_view>* const kFiles;
extern const std::size_t kFileCount;
// The entity tag of each file (EntityTag), in the same order.
extern const std::string_view* const kTags;
// When the embedded interface was built, in seconds since the Unix epoch.
extern const std::int64_t kBuiltAt;

}  // namespace tarvo::adapter::pages::embedded
