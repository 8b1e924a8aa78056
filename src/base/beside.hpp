// The files the program keeps beside itself: the window part, the vector extension, the ONNX
// Runtime library and the models folder. They lie in the folder of the program's own file
// (/proc/self/exe, every link resolved), wherever that is:
//   the build tree     build/src/app/tarvo, with its files linked in by the build
//   installed          PREFIX/lib/tarvo/tarvo (PREFIX/bin/tarvo is a link to it)
// so one rule finds them in both, and no path of the build is compiled into the program. Moving
// the folder as a whole moves the program with its files.
//
// Safe from any thread; the folder is worked out once per process.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tarvo::base {

// The names of what lies beside the program.
inline constexpr std::string_view kWindowPart = "tarvo-window.so";
inline constexpr std::string_view kVectorExtension = "vec0.so";
inline constexpr std::string_view kRuntimeLibrary = "libonnxruntime.so.1";
// The folder of the models that ship with the program (line recognition, page layout); a file
// is looked for here by its base name.
inline constexpr std::string_view kModels = "models";

// The folder of the running program's own file. Fails only when /proc is not mounted.
Result<std::string> ProgramFolder();

// `name` in the program's folder: the path whether or not something is there. Fails as
// ProgramFolder does.
Result<std::string> Beside(std::string_view name);

}  // namespace tarvo::base
