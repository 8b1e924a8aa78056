/*
 * Loads the ONNX runtime from a shared library chosen at run time and runs models through its C
 * interface. Load hands out the function table and one environment per library path; Network::Open
 * builds a session on them and reads its inputs and outputs; Run feeds it integer tensors and
 * copies one float tensor out. A failing call returns a status that the caller must release:
 * Failure turns it into an error, Drop discards it. Handles are released by hand, so the order of
 * steps on the error paths matters.
 */
#include "adapter/embed/onnx/runtime.hpp"

#include <dlfcn.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <onnxruntime_c_api.h>

#include <map>
#include <mutex>

namespace tarvo::adapter::embed::onnx {

namespace {

// Declared ahead because Ports uses it before its definition.
void Drop(const OrtApi* api, OrtStatus* status);

// The runtime's own words for a failed call; the status is released.
base::Error Failure(const OrtApi* api, OrtStatus* status) {
  // The message belongs to the status, so it is copied before the release.
  std::string text = api->GetErrorMessage(status);
  api->ReleaseStatus(status);
  return base::Error::New(std::move(text));
}

// Names and shapes of a session's inputs or outputs.
base::Result<std::vector<Port>> Ports(const OrtApi* api, OrtSession* s, bool inputs) {
  // The runtime's default allocator is shared and not ours to release.
  OrtAllocator* alloc = nullptr;
  if (auto* st = api->GetAllocatorWithDefaultOptions(&alloc)) return base::Fail(Failure(api, st));
  size_t n = 0;
  if (auto* st = inputs ? api->SessionGetInputCount(s, &n) : api->SessionGetOutputCount(s, &n))
    return base::Fail(Failure(api, st));
  std::vector<Port> out;
  for (size_t i = 0; i < n; ++i) {
    char* name = nullptr;
    if (auto* st = inputs ? api->SessionGetInputName(s, i, alloc, &name)
                          : api->SessionGetOutputName(s, i, alloc, &name))
      return base::Fail(Failure(api, st));
    Port p{name, {}};
    // The runtime allocated the name through `alloc`, so the same allocator has to free it; `name`
    // must not be used after this.
    Drop(api, api->AllocatorFree(alloc, name));
    OrtTypeInfo* type = nullptr;
    if (auto* st = inputs ? api->SessionGetInputTypeInfo(s, i, &type)
                          : api->SessionGetOutputTypeInfo(s, i, &type))
      return base::Fail(Failure(api, st));
    const OrtTensorTypeAndShapeInfo* tensor = nullptr;
    // An input or output that is no tensor leaves `tensor` null and the shape empty. `tensor` is a
    // view into `type`, so it is read before `type` is released and not released itself. A
    // dimension the model leaves open is reported as -1.
    if (api->CastTypeInfoToTensorInfo(type, &tensor) == nullptr && tensor) {
      size_t dims = 0;
      Drop(api, api->GetDimensionsCount(tensor, &dims));
      p.shape.resize(dims);
      Drop(api, api->GetDimensions(tensor, p.shape.data(), dims));
    }
    api->ReleaseTypeInfo(type);
    out.push_back(std::move(p));
  }
  return out;
}

// For calls whose failure changes nothing that follows: the status is released.
void Drop(const OrtApi* api, OrtStatus* status) {
  if (status) api->ReleaseStatus(status);
}

}  // namespace

// {2, 128} gives "[2 128]", and an empty shape gives "[]".
std::string ShapeText(const std::vector<std::int64_t>& shape) {
  return fmt::format("[{}]", fmt::join(shape, " "));
}

base::Result<Runtime> Load(const std::string& path) {
  static std::mutex mu;
  static std::map<std::string, Runtime> loaded;
  // Held during the whole load, so two threads asking for the same path cannot both load it and
  // create two environments. Only a success is stored; after a failure the next call tries again.
  std::lock_guard lock(mu);
  if (auto it = loaded.find(path); it != loaded.end()) return it->second;
  // Kept loaded for the life of the process: sessions and the environment live inside it.
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) return base::Failf("loading the ONNX runtime {}: {}", path, dlerror());
  using GetBase = const OrtApiBase* (*)();
  // The one symbol looked up by name; every other function is reached through the table it leads
  // to.
  auto get = reinterpret_cast<GetBase>(dlsym(lib, "OrtGetApiBase"));
  if (!get) return base::Failf("{} is not the ONNX runtime: it has no OrtGetApiBase", path);
  // Asks for the interface as of version 1.23. An older library answers null, while a newer one
  // still provides it.
  const OrtApi* api = get()->GetApi(23);
  if (!api)
    return base::Failf("the ONNX runtime {} is version {}, older than 1.23", path,
                       get()->GetVersionString());
  Runtime rt{api, nullptr};
  if (auto* st = api->CreateEnv(ORT_LOGGING_LEVEL_ERROR, "tarvo", &rt.env))
    return base::Fail(base::Wrap(Failure(api, st), "starting the ONNX runtime"));
  // Later callers get the same environment pointer; it is not released, as sessions depend on it.
  loaded.emplace(path, rt);
  return rt;
}

base::Result<std::unique_ptr<Network>> Network::Open(const Runtime& rt, const std::string& path,
                                                     int threads) {
  const OrtApi* api = rt.api;
  OrtSessionOptions* opts = nullptr;
  if (auto* st = api->CreateSessionOptions(&opts)) return base::Fail(Failure(api, st));
  Drop(api, api->SetSessionGraphOptimizationLevel(opts, ORT_ENABLE_ALL));
  // Zero or less leaves the number of threads to the runtime.
  if (threads > 0) Drop(api, api->SetIntraOpNumThreads(opts, threads));
  OrtSession* session = nullptr;
  OrtStatus* st = api->CreateSession(rt.env, path.c_str(), opts, &session);
  // Released before the status is looked at, so success and failure both free the options; the
  // session does not need them any more.
  api->ReleaseSessionOptions(opts);
  if (st) return base::Fail(Failure(api, st));
  // The session gets its owner before anything else can fail: if reading the ports does, the
  // destructor releases it.
  std::unique_ptr<Network> net(new Network(rt, session));
  auto in = Ports(api, session, true);
  if (!in) return base::Fail(in.error());
  auto out = Ports(api, session, false);
  if (!out) return base::Fail(out.error());
  net->inputs_ = std::move(*in);
  net->outputs_ = std::move(*out);
  return net;
}

// Releases the session only. The environment in rt_ is shared with other networks.
Network::~Network() {
  rt_.api->ReleaseSession(session_);
}

base::Result<FloatOutput> Network::Run(const std::vector<IntInput>& inputs, std::int64_t rows,
                                       std::int64_t columns, const std::string& output) {
  const OrtApi* api = rt_.api;
  OrtMemoryInfo* mem = nullptr;
  if (auto* st = api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &mem))
    return base::Fail(Failure(api, st));
  std::vector<OrtValue*> values;
  std::vector<const char*> names;
  // Each return below has to call this first, or the tensors and the memory description leak.
  auto release = [&] {
    for (auto* v : values) api->ReleaseValue(v);
    api->ReleaseMemoryInfo(mem);
  };
  const std::int64_t shape[2] = {rows, columns};
  for (const auto& in : inputs) {
    OrtValue* v = nullptr;
    // The C interface takes a mutable pointer. The tensor wraps the caller's numbers without
    // copying them, so `inputs` must stay unchanged until the run is over.
    auto* data = const_cast<std::int64_t*>(in.values->data());
    // The length is in bytes, 8 for each number: 2 rows of 3 columns need 6 values, 48 bytes. Each
    // input must hold rows times columns values, as all share one shape.
    if (auto* st = api->CreateTensorWithDataAsOrtValue(mem, data, in.values->size() * 8, shape, 2,
                                                       ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &v)) {
      release();
      return base::Fail(Failure(api, st));
    }
    values.push_back(v);
    names.push_back(in.name.c_str());
  }
  const char* out_name = output.c_str();
  // Null asks the runtime to allocate the output itself, which then has to be released here.
  OrtValue* result = nullptr;
  if (auto* st = api->Run(session_, nullptr, names.data(), values.data(), values.size(), &out_name,
                          1, &result)) {
    release();
    return base::Fail(Failure(api, st));
  }
  FloatOutput out;
  OrtTensorTypeAndShapeInfo* info = nullptr;
  // Errors from here on are kept in `ok` rather than returned, so that the result and the inputs
  // are released in one place below.
  base::Status ok = base::Ok();
  if (auto* st = api->GetTensorTypeAndShape(result, &info)) {
    ok = base::Fail(Failure(api, st));
  } else {
    ONNXTensorElementDataType type{};
    size_t dims = 0, count = 0;
    Drop(api, api->GetTensorElementType(info, &type));
    Drop(api, api->GetDimensionsCount(info, &dims));
    out.shape.resize(dims);
    Drop(api, api->GetDimensions(info, out.shape.data(), dims));
    Drop(api, api->GetTensorShapeElementCount(info, &count));
    api->ReleaseTensorTypeAndShapeInfo(info);
    float* data = nullptr;
    // Must come before the data is read: the pointer is taken as float whatever the tensor holds,
    // and another element type would be misread.
    if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
      ok = base::Failf("{} gives values of element type {}, not 32-bit floats", output, int(type));
    } else if (auto* st2 = api->GetTensorMutableData(result, reinterpret_cast<void**>(&data))) {
      ok = base::Fail(Failure(api, st2));
    } else {
      // `count` is the product of the dimensions, 24 for [2 3 4]. The values are copied because
      // the buffer goes with the result below.
      out.values.assign(data, data + count);
    }
  }
  api->ReleaseValue(result);
  release();
  if (!ok) return base::Fail(ok.error());
  return out;
}

}  // namespace tarvo::adapter::embed::onnx
