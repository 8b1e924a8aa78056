// libFuzzer target: the Connect envelope reader and what a request's bytes go through after it
// (gzip with a cap, the two codecs into a real request message, the end-of-stream reader). The
// first input byte picks the size limit; the rest is a stream body as a client would send it.
// Aborts when an envelope is taken past the bytes or over the limit, when the envelopes do not
// add up to the bytes, or when gunzipping makes more than the limit.
#include <google/protobuf/stubs/logging.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "adapter/webui/connect/code.hpp"
#include "adapter/webui/connect/wire.hpp"
#include "tarvo/v1/vault.pb.h"

namespace {

namespace connect = tarvo::adapter::webui::connect;

[[noreturn]] void Violated(const char* what) {
  std::fprintf(stderr, "violated: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A refused binary message is logged by protobuf itself: noise here, the refusal is the point.
  static const bool quiet = (google::protobuf::SetLogHandler(nullptr), true);
  (void)quiet;
  if (size == 0) return 0;
  const std::size_t max = 1 + std::size_t{data[0]} * 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  connect::EnvelopeReader reader(bytes, max);
  std::string again;  // the envelopes read, framed once more
  for (;;) {
    auto next = reader.Next();
    if (!next) {
      auto code = connect::CodeOf(next.error());
      if (code != connect::Code::kInvalidArgument && code != connect::Code::kResourceExhausted)
        Violated("a bad envelope failed with an unexpected code");
      return 0;
    }
    if (!*next) break;
    const connect::Enveloped e = **next;
    if (e.payload.size() > max) Violated("an envelope over the limit was taken");
    if (e.payload.data() < bytes.data() ||
        e.payload.data() + e.payload.size() > bytes.data() + bytes.size())
      Violated("an envelope points outside the bytes");
    again += connect::Envelope(e.flags, e.payload);

    std::string inflated;
    std::string_view message = e.payload;
    if (e.flags & connect::kFlagCompressed) {
      auto plain = connect::Gunzip(e.payload, max);
      if (!plain) continue;
      if (plain->size() > max) Violated("gunzip made more than the limit");
      inflated = std::move(*plain);
      message = inflated;
    }
    if (e.flags & connect::kFlagEndStream) {
      (void)connect::ParseEndStream(message);
      continue;
    }
    tarvo::v1::WriteRequest json, proto;
    if (connect::Unmarshal(connect::Codec::kJson, message, json)) {
      auto back = connect::Marshal(connect::Codec::kJson, json);
      if (!back) Violated("a message read from JSON cannot be written as JSON");
    }
    (void)connect::Unmarshal(connect::Codec::kProto, message, proto);
    (void)connect::ParseErrorJson(message);
  }
  if (again != bytes) Violated("the envelopes do not add up to the bytes");
  return 0;
}
