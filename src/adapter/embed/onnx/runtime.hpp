// The ONNX Runtime shared library, loaded at run time (dlopen) and kept for the life of the
// process, and Network: one model loaded into it, run on int64 inputs, giving float32 outputs.
//
// Load is safe from any thread and loads each library path once. A Network's Run may be called
// from several threads at once (the runtime allows it); callers that want one run at a time
// serialise themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"

struct OrtApi;
struct OrtEnv;
struct OrtSession;

namespace tarvo::adapter::embed::onnx {

// A loaded runtime: the library's API table (version 23) and the one environment of the process.
struct Runtime {
  const OrtApi* api = nullptr;
  OrtEnv* env = nullptr;
};

// Loads the runtime library at `path` ("libonnxruntime.so.1" searches the usual places). Later
// calls with the same path give the same runtime.
base::Result<Runtime> Load(const std::string& path);

// An input or output of a model: its name and shape (-1 for an axis of any length).
struct Port {
  std::string name;
  std::vector<std::int64_t> shape;
};

// A matrix of int64 values for one input, rows × columns.
struct IntInput {
  std::string name;
  const std::vector<std::int64_t>* values;
};

// What one output of a run holds.
struct FloatOutput {
  std::vector<float> values;
  std::vector<std::int64_t> shape;
};

class Network {
 public:
  // Loads the model file; `threads` 0 lets the runtime choose.
  static base::Result<std::unique_ptr<Network>> Open(const Runtime& rt, const std::string& path,
                                                     int threads);
  ~Network();
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  const std::vector<Port>& Inputs() const { return inputs_; }
  const std::vector<Port>& Outputs() const { return outputs_; }

  // Runs the model on `inputs` (each rows × columns) and returns the output called `output` as
  // float32 values with its shape.
  base::Result<FloatOutput> Run(const std::vector<IntInput>& inputs, std::int64_t rows,
                                std::int64_t columns, const std::string& output);

 private:
  Network(const Runtime& rt, OrtSession* session) : rt_(rt), session_(session) {}
  Runtime rt_;
  OrtSession* session_;
  std::vector<Port> inputs_, outputs_;
};

// "[-1 -1 384]".
std::string ShapeText(const std::vector<std::int64_t>& shape);

}  // namespace tarvo::adapter::embed::onnx
