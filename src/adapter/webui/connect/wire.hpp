// The bytes of the Connect protocol: the envelope that frames each message of a stream (one flag
// byte, a four-byte big-endian length, the message), gzip, the two codecs (binary protobuf and
// the protobuf JSON mapping) and the JSON shape of an error. Failures come back as errors that
// carry their Connect code (see code.hpp): what the peer sent wrong is "invalid_argument", what
// is too large "resource_exhausted", what we cannot encode "internal".
//
// All functions are pure and safe from any thread; an EnvelopeReader belongs to one thread.
#pragma once

#include <google/protobuf/message.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tarvo::adapter::webui::connect {

inline constexpr std::uint8_t kFlagCompressed = 0x01;
inline constexpr std::uint8_t kFlagEndStream = 0x02;

// One message framed for a stream.
std::string Envelope(std::uint8_t flags, std::string_view payload);

struct Enveloped {
  std::uint8_t flags = 0;
  std::string_view payload;  // points into the bytes given to the reader
};

// Takes envelopes off the front of `bytes`, refusing any whose length is over `max_bytes`.
class EnvelopeReader {
 public:
  EnvelopeReader(std::string_view bytes, std::size_t max_bytes) : rest_(bytes), max_(max_bytes) {}
  // The next envelope; nothing once the bytes are used up exactly.
  base::Result<std::optional<Enveloped>> Next();

 private:
  std::string_view rest_;
  std::size_t max_;
};

std::string Gzip(std::string_view bytes);
// The bytes inside a gzip stream (one member or several after another), refusing to make more
// than `max_bytes`.
base::Result<std::string> Gunzip(std::string_view bytes, std::size_t max_bytes);

enum class Codec { kProto, kJson };

std::string_view CodecName(Codec codec);  // "proto", "json"
base::Status Unmarshal(Codec codec, std::string_view bytes, google::protobuf::Message& into);
base::Result<std::string> Marshal(Codec codec, const google::protobuf::Message& message);

// {"code":"not_found","message":"..."}; the message is left out when empty.
std::string ErrorJson(const base::Error& err);
// The end of a stream: {} or {"error":{...}}.
std::string EndStreamJson(const base::Error* err);
// Reads an error body or an end-of-stream body back: the error it holds (with its code), or
// success for {}; an error of code "internal" when the text is not such a body.
base::Status ParseEndStream(std::string_view json);
base::Error ParseErrorJson(std::string_view json);

}  // namespace tarvo::adapter::webui::connect
