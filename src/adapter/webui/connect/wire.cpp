/*
 * Turns messages into the bytes that travel over the wire and back again, refusing bad input with
 * an error that carries a Connect code. On the way in, bytes go through EnvelopeReader::Next, then
 * Gunzip when the frame is compressed, then Unmarshal; on the way out, Marshal, Gzip and Envelope
 * do the reverse. Errors take a separate path as small JSON objects, and the body of a failed call
 * and the end of a stream share the same object. The size limit is checked twice, on the promised
 * frame length and on the bytes that gunzipping makes, because a small frame can inflate to a
 * large one.
 */
#include "adapter/webui/connect/wire.hpp"

#include <google/protobuf/util/json_util.h>
#include <zlib.h>

#include <nlohmann/json.hpp>

#include "adapter/webui/connect/code.hpp"

namespace tarvo::adapter::webui::connect {

namespace {

// Shared by the envelope reader and Gunzip so that both limits report the same code. Gunzip passes
// the size reached when it stopped, not the full size of the data.
base::Error TooLarge(std::size_t size, std::size_t max) {
  return CodeError(Code::kResourceExhausted,
                   fmt::format("message size {} is larger than the limit of {}", size, max));
}

}  // namespace

// The length goes out highest byte first whatever the byte order of the machine, since it is built
// with shifts: 70000 is 0x00011170 and becomes 00 01 11 70. Four bytes hold the length, so a
// payload has to be smaller than 4 GiB.
std::string Envelope(std::uint8_t flags, std::string_view payload) {
  std::string out;
  out.reserve(5 + payload.size());
  auto n = static_cast<std::uint32_t>(payload.size());
  out.push_back(static_cast<char>(flags));
  out.push_back(static_cast<char>(n >> 24));
  out.push_back(static_cast<char>(n >> 16));
  out.push_back(static_cast<char>(n >> 8));
  out.push_back(static_cast<char>(n));
  out.append(payload);
  return out;
}

// Consumes one frame per call. An empty rest is the normal end, while one to four leftover bytes
// are a broken header. A failure leaves `rest_` as it was, so calling again gives the same error
// rather than skipping ahead.
base::Result<std::optional<Enveloped>> EnvelopeReader::Next() {
  if (rest_.empty()) return std::nullopt;
  if (rest_.size() < 5)
    return base::Fail(CodeError(Code::kInvalidArgument, "protocol error: incomplete envelope"));
  // The step through unsigned char matters where char is signed: a byte 0xff would otherwise widen
  // to 0xffffffff and overwrite the other length bytes in the OR below.
  auto b = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(rest_[i]));
  };
  Enveloped e;
  e.flags = static_cast<std::uint8_t>(b(0));
  std::size_t size = (b(1) << 24) | (b(2) << 16) | (b(3) << 8) | b(4);
  // Checked before the bytes are counted, so a huge promised length is "resource_exhausted" even
  // when the body never arrived.
  if (size > max_) return base::Fail(TooLarge(size, max_));
  // Subtracting 5 cannot wrap, because shorter input was refused above.
  if (rest_.size() - 5 < size)
    return base::Fail(CodeError(
        Code::kInvalidArgument,
        fmt::format("protocol error: promised {} bytes in enveloped message, got {} bytes", size,
                    rest_.size() - 5)));
  e.payload = rest_.substr(5, size);
  rest_.remove_prefix(5 + size);
  return e;
}

// Makes a single gzip member in one pass, sizing the output for the worst case first and cutting
// it to the real length afterwards.
std::string Gzip(std::string_view bytes) {
  z_stream z{};
  // 15 is the largest window; adding 16 asks zlib for a gzip header and trailer instead of its own
  // format.
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, bytes.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);  // the output holds the bound: one call finishes
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Inflates chunk by chunk, so memory grows with what was really produced and never with a size
// claimed by the input. Empty input is an error, since it lacks even a gzip header.
base::Result<std::string> Gunzip(std::string_view bytes, std::size_t max_bytes) {
  auto bad = [](std::string_view why) {
    return base::Fail(CodeError(Code::kInvalidArgument, fmt::format("decompress gzip: {}", why)));
  };
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return bad("cannot start");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  char chunk[16384];
  int rc = Z_OK;
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    std::size_t got = sizeof chunk - z.avail_out;
    // Tested before the append, so `out` never exceeds the limit; output of exactly `max_bytes`
    // passes.
    if (out.size() + got > max_bytes) {
      inflateEnd(&z);
      return base::Fail(TooLarge(out.size() + got, max_bytes));
    }
    out.append(chunk, got);
    if (rc == Z_STREAM_END) {
      if (z.avail_in == 0) break;
      // The reset keeps the input position, so the next round starts right after the finished
      // member. Bytes there that are not a gzip header make inflate fail, which is how trailing
      // junk is refused.
      inflateReset(&z);  // another member follows
      continue;
    }
    if (rc != Z_OK) break;
    // Input gone and nothing produced means the data was cut short. Both conditions are needed:
    // with the input used up, zlib may still hold output that did not fit in the last chunk.
    if (z.avail_in == 0 && got == 0) break;
  }
  inflateEnd(&z);
  if (rc == Z_STREAM_END) return out;
  if (rc == Z_OK || rc == Z_BUF_ERROR) return bad("unexpected end of data");
  return bad(z.msg ? z.msg : "corrupt data");
}

std::string_view CodecName(Codec codec) {
  return codec == Codec::kJson ? "json" : "proto";
}

// The message type's full name goes into the error text of both codecs.
base::Status Unmarshal(Codec codec, std::string_view bytes, google::protobuf::Message& into) {
  auto name = into.GetDescriptor()->full_name();
  if (codec == Codec::kProto) {
    if (!into.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
      return base::Fail(
          CodeError(Code::kInvalidArgument,
                    fmt::format("unmarshal into {}: not a valid binary message", name)));
    return base::Ok();
  }
  // Empty text is not valid JSON, so it needs its own case; zero bytes already parse as an empty
  // binary message. `into` is left untouched here, so it is empty only if the caller passed a
  // fresh message.
  if (bytes.empty()) return base::Ok();  // no body: the empty message
  google::protobuf::util::JsonParseOptions options;
  options.ignore_unknown_fields = true;
  auto st = google::protobuf::util::JsonStringToMessage(
      google::protobuf::StringPiece(bytes.data(), bytes.size()), &into, options);
  if (!st.ok())
    return base::Fail(CodeError(Code::kInvalidArgument, fmt::format("unmarshal into {}: {}", name,
                                                                    st.message().as_string())));
  return base::Ok();
}

// Failure is "internal" here and not "invalid_argument" as in Unmarshal, because the message comes
// from our side.
base::Result<std::string> Marshal(Codec codec, const google::protobuf::Message& message) {
  std::string out;
  if (codec == Codec::kProto) {
    if (!message.SerializeToString(&out))
      return base::Fail(CodeError(
          Code::kInternal,
          fmt::format("marshal {}: not serialisable", message.GetDescriptor()->full_name())));
    return out;
  }
  google::protobuf::util::JsonPrintOptions options;  // lowerCamelCase, defaults left out
  auto st = google::protobuf::util::MessageToJsonString(message, &out, options);
  if (!st.ok())
    return base::Fail(CodeError(Code::kInternal,
                                fmt::format("marshal {}: {}", message.GetDescriptor()->full_name(),
                                            st.message().as_string())));
  return out;
}

namespace {

nlohmann::json ErrorObject(const base::Error& err) {
  nlohmann::json j = nlohmann::json::object();
  j["code"] = std::string(CodeName(CodeOf(err)));
  if (!err.Message().empty()) j["message"] = err.Message();
  return j;
}

// The library's default handler throws on invalid UTF-8, which would lose the error being
// reported.
std::string Dump(const nlohmann::json& j) {
  // A message that is not valid UTF-8 is sent with the bad bytes replaced, never refused.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string ErrorJson(const base::Error& err) {
  return Dump(ErrorObject(err));
}

// A null `err` means the stream ended well.
std::string EndStreamJson(const base::Error* err) {
  nlohmann::json j = nlohmann::json::object();
  if (err) j["error"] = ErrorObject(*err);
  return Dump(j);
}

// Always yields an error, even for unreadable text. A code name that is not known becomes kUnknown
// but keeps its message, while a missing or non-string code becomes kInternal with a fixed
// message.
base::Error ParseErrorJson(std::string_view json) {
  // With exceptions turned off, bad text gives a discarded value, which fails the is_object test
  // below.
  auto j = nlohmann::json::parse(json, nullptr, false);
  if (j.is_object() && j.contains("code") && j["code"].is_string()) {
    auto code = CodeFromName(j["code"].get<std::string>());
    std::string message = j.contains("message") && j["message"].is_string()
                              ? j["message"].get<std::string>()
                              : std::string();
    return CodeError(code.value_or(Code::kUnknown), message);
  }
  return CodeError(Code::kInternal, "protocol error: not an error body");
}

// Only the "error" key decides: an object without it is success whatever else it holds, and
// `{"error":null}` is still a failure, of code "internal".
base::Status ParseEndStream(std::string_view json) {
  auto j = nlohmann::json::parse(json, nullptr, false);
  if (!j.is_object())
    return base::Fail(CodeError(Code::kInternal, "protocol error: bad end of stream"));
  if (!j.contains("error")) return base::Ok();
  return base::Fail(ParseErrorJson(j["error"].dump()));
}

}  // namespace tarvo::adapter::webui::connect
