// Where the embedder's tests find the generated encoders and what the reference made of them
// (tests/embed-peer/make-fixtures), and the ONNX runtime library they run on.
#pragma once

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tarvo::adapter::embed::onnx::testing {

inline std::string Encoders() {
  return TARVO_ENCODERS;
}
inline std::string Runtime() {
  return TARVO_ORT_LIBRARY;
}

inline std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// One JSON list of numbers a line.
template <typename T>
std::vector<std::vector<T>> JsonLines(const std::string& path) {
  std::vector<std::vector<T>> out;
  for (const auto& line : Lines(path))
    out.push_back(nlohmann::json::parse(line).get<std::vector<T>>());
  return out;
}

}  // namespace tarvo::adapter::embed::onnx::testing
