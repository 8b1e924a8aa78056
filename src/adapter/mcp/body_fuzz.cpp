// libFuzzer target: the agent endpoint's reading of a POST body into JSON-RPC messages, and what
// the transport does with each message after (copying it, answering it, writing it out). Aborts
// when a body it accepted holds a value nested deeper than the bound, or when a refusal has no
// message; the sanitizers and the stack catch the rest.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "adapter/mcp/transport.hpp"

namespace {

using tarvo::adapter::mcp::Json;

std::size_t Depth(const Json& j) {
  // Iterative, so that the check itself cannot be what overflows.
  std::size_t most = 0;
  std::vector<std::pair<const Json*, std::size_t>> todo{{&j, 1}};
  while (!todo.empty()) {
    auto [v, d] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    most = std::max(most, d);
    for (const auto& c : *v) todo.emplace_back(&c, d + 1);
  }
  return most;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarvo::adapter::mcp;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Body body = ReadBody(text);
  if (body.code != 0) {
    if (body.refusal.empty() || !body.messages.empty()) std::abort();
    return 0;
  }
  for (const Json& m : body.messages) {
    if (Depth(m) > kMaxJsonDepth) {
      std::fprintf(stderr, "accepted a message nested %zu deep\n", Depth(m));
      std::abort();
    }
    Json copy = m;
    (void)copy.dump(-1, ' ', false, Json::error_handler_t::replace);
    (void)ErrorAnswer(copy.contains("id") ? copy["id"] : Json(), kParseError, "x");
  }
  return 0;
}
