/*
 * Checks the wire functions by round trips, by exact bytes or JSON text, and by tables of broken
 * input paired with the expected code. The round trips alone would not notice a mistake made the
 * same way in both directions, so the frame headers and the JSON are also compared with literals.
 * The refusal tests check the code as well as the failure, since bad input and oversized input
 * must stay distinguishable to a client.
 */
#include "adapter/webui/connect/wire.hpp"

#include <gtest/gtest.h>

#include "adapter/webui/connect/code.hpp"
#include "tarvo/v1/agent.pb.h"
#include "tarvo/v1/vault.pb.h"
#include "tarvo/v1/vaults.pb.h"

namespace tarvo::adapter::webui::connect {
namespace {

// Covers an empty payload, each of the two flags, and a length that needs more than two bytes, all
// read back from a single buffer in order.
TEST(EnvelopeTest, FramesAndReadsBackSeveralMessages) {
  // Above 65535, so the third length byte is in use and a mistake in its shift would show.
  std::string big(70000, 'x');
  std::string bytes = Envelope(0, "") + Envelope(kFlagCompressed, "abc") + Envelope(0, big) +
                      Envelope(kFlagEndStream, "{}");
  // The first frame is a bare 5-byte header, so the second header starts at 5, its payload "abc"
  // at 10 and the third header at 13. The literals give their size explicitly because they contain
  // zero bytes, which would otherwise end the string.
  EXPECT_EQ(bytes.substr(5, 5), std::string("\x01\x00\x00\x00\x03", 5));
  EXPECT_EQ(bytes.substr(13, 5), std::string("\x00\x00\x01\x11\x70", 5));  // big-endian 70000
  EnvelopeReader r(bytes, 1 << 20);
  std::vector<std::pair<int, std::string>> got;
  for (;;) {
    auto e = r.Next();
    ASSERT_TRUE(e) << e.error().Message();
    // An empty optional is the clean end, as opposed to the failed result caught by the assertion
    // above.
    if (!*e) break;
    got.emplace_back((*e)->flags, std::string((*e)->payload));
  }
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], std::make_pair(0, std::string()));
  EXPECT_EQ(got[1], std::make_pair(1, std::string("abc")));
  EXPECT_EQ(got[2].second, big);
  EXPECT_EQ(got[3], std::make_pair(2, std::string("{}")));
}

// The limit is 100, so the 101-byte payload is one over it. The header promising 4 GiB comes with
// no body at all, which pins the order of checks in the reader: the limit first, missing bytes
// second.
TEST(EnvelopeTest, RefusesBrokenAndOversizedFrames) {
  struct Case {
    std::string bytes;
    Code code;
  };
  const Case cases[] = {
      {std::string("\x00\x00\x00", 3), Code::kInvalidArgument},  // short header
      {std::string("\x00\x00\x00\x00\x05"
                   "abc",
                   8),
       Code::kInvalidArgument},                                            // short body
      {std::string("\x00\xff\xff\xff\xff", 5), Code::kResourceExhausted},  // 4 GiB promised
      {Envelope(0, std::string(101, 'x')), Code::kResourceExhausted},
  };
  for (const auto& c : cases) {
    EnvelopeReader r(c.bytes, 100);
    auto e = r.Next();
    ASSERT_FALSE(e.has_value()) << c.bytes.size();
    EXPECT_EQ(CodeOf(e.error()), c.code) << e.error().Message();
  }
}

// The text is 100003 bytes, more than six of Gunzip's 16384-byte chunks, so the loop has to join
// several; the different ending would reveal a lost last chunk.
TEST(GzipTest, RoundTripsAndReadsConcatenatedMembers) {
  std::string text(100000, 'q');
  text += "end";
  auto back = Gunzip(Gzip(text), 1 << 20);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, text);
  // Two members back to back must read as one text, which exercises the reset between members.
  auto two = Gunzip(Gzip("one ") + Gzip("two"), 1 << 20);
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, "one two");
}

// Junk after a complete member must fail even though the member itself was good. The 8 MiB case is
// stopped early: 64 chunks of 16384 bytes fill the 1 MiB limit exactly and the next one goes over
// it.
TEST(GzipTest, RefusesCorruptDataAndBombs) {
  auto whole = Gzip("some text that is long enough to be worth cutting in half");
  struct Case {
    std::string bytes;
    Code code;
  };
  const Case cases[] = {
      {"not gzip at all", Code::kInvalidArgument},
      {whole.substr(0, whole.size() / 2), Code::kInvalidArgument},
      {"", Code::kInvalidArgument},
      {whole + "trailing junk", Code::kInvalidArgument},
      {Gzip(std::string(8 << 20, '\0')), Code::kResourceExhausted},  // 8 MiB from ~8 KiB
  };
  for (const auto& c : cases) {
    auto r = Gunzip(c.bytes, 1 << 20);
    ASSERT_FALSE(r.has_value()) << c.bytes.size();
    EXPECT_EQ(CodeOf(r.error()), c.code) << r.error().Message();
  }
}

// Pins the JSON that clients see, as literal text, so a change in the print or parse options fails
// here.
TEST(CodecTest, JsonUsesCamelCaseLeavesDefaultsOutAndIgnoresUnknownFields) {
  v1::VaultsServiceChooseRequest choose;
  choose.set_starting_at("/home");
  EXPECT_EQ(Marshal(Codec::kJson, choose).value_or(""), R"({"startingAt":"/home"})");

  v1::ReadResponse read;
  read.set_refusal(v1::REFUSAL_UNSPECIFIED);  // present although zero: it is optional
  // The expected "42" is in quotes because the protobuf JSON mapping writes 64-bit integers as
  // strings; JavaScript numbers cannot hold all of them exactly.
  read.mutable_at()->set_size(42);
  EXPECT_EQ(Marshal(Codec::kJson, read).value_or(""),
            R"({"refusal":"REFUSAL_UNSPECIFIED","at":{"size":"42"}})");
  EXPECT_EQ(Marshal(Codec::kJson, v1::StateResponse()).value_or("?"), "{}");

  v1::AskResponse step;
  // Touching the submessage is enough to make it present, so it prints as an empty object instead
  // of being left out.
  step.mutable_answered();
  EXPECT_EQ(Marshal(Codec::kJson, step).value_or(""), R"({"answered":{}})");

  // The unknown field holds a nested object with an array, so the parser must skip a whole
  // structure and not just a plain value.
  v1::SearchRequest search;
  ASSERT_TRUE(Unmarshal(
      Codec::kJson, R"({"query":"q","limit":3,"way":"WAY_MEANING","later":{"x":[1]}})", search));
  EXPECT_EQ(search.query(), "q");
  EXPECT_EQ(search.limit(), 3);
  EXPECT_EQ(search.way(), v1::WAY_MEANING);
  // Field names as written in the schema are accepted too.
  ASSERT_TRUE(Unmarshal(Codec::kJson, R"({"starting_at":"/x"})", choose));
  EXPECT_EQ(choose.starting_at(), "/x");
}

// The time does not fit in 32 bits nor exactly in a double, so any narrowing on the way would
// change it.
TEST(CodecTest, BinaryRoundTripsAndBothRefuseGarbage) {
  v1::WriteRequest w;
  w.set_path("notes/a.md");
  w.set_body("# A\n");
  w.mutable_seen()->mutable_at()->set_mtime(1700000000000000000);
  auto bytes = Marshal(Codec::kProto, w);
  ASSERT_TRUE(bytes);
  v1::WriteRequest back;
  ASSERT_TRUE(Unmarshal(Codec::kProto, *bytes, back));
  EXPECT_EQ(back.seen().at().mtime(), 1700000000000000000);
  EXPECT_TRUE(back.has_seen());

  struct Case {
    Codec codec;
    std::string bytes;
  };
  // The JSON cases fail at different depths: incomplete text, valid JSON that is not an object, a
  // wrong type at the top level and a bad number two messages down.
  const Case cases[] = {
      {Codec::kJson, "{"},
      {Codec::kJson, "[]"},
      {Codec::kJson, R"({"path": 5})"},
      {Codec::kJson, R"({"seen": {"at": {"size": "many"}}})"},
      {Codec::kProto, "\xff\xff\xff"},
      {Codec::kProto, std::string("\x0a\x05"
                                  "ab",
                                  4)},  // a string promised longer than sent
  };
  for (const auto& c : cases) {
    v1::WriteRequest m;
    auto st = Unmarshal(c.codec, c.bytes, m);
    ASSERT_FALSE(st.has_value()) << c.bytes;
    EXPECT_EQ(CodeOf(st.error()), Code::kInvalidArgument);
    // Only the prefix is compared, because for JSON the rest is protobuf's own wording.
    EXPECT_TRUE(st.error().Message().starts_with("unmarshal into tarvo.v1.WriteRequest: "))
        << st.error().Message();
  }
}

// Compares exact text for both shapes, then reads them back. The quotes inside the message show
// that escaping survives the round trip.
TEST(ErrorJsonTest, WritesAndReadsTheErrorShape) {
  auto err = CodeError(Code::kNotFound, "no note \"a\"");
  EXPECT_EQ(ErrorJson(err), R"({"code":"not_found","message":"no note \"a\""})");
  EXPECT_EQ(ErrorJson(CodeError(Code::kInternal, "")), R"({"code":"internal"})");
  EXPECT_EQ(EndStreamJson(nullptr), "{}");
  EXPECT_EQ(EndStreamJson(&err), R"({"error":{"code":"not_found","message":"no note \"a\""}})");

  auto back = ParseEndStream(EndStreamJson(&err));
  ASSERT_FALSE(back);
  EXPECT_EQ(CodeOf(back.error()), Code::kNotFound);
  EXPECT_EQ(back.error().Message(), "no note \"a\"");
  EXPECT_TRUE(ParseEndStream("{}"));
  // Text that is not JSON must come back as an error, not as a stream that ended well.
  EXPECT_EQ(CodeOf(ParseEndStream("nope").error()), Code::kInternal);
  // A message that is not valid UTF-8 still makes valid JSON.
  auto bad = ParseErrorJson(ErrorJson(CodeError(Code::kAborted, "bad \xff byte")));
  // Only the start of the message is compared, since the invalid byte has been replaced and no
  // longer reads back as sent.
  EXPECT_EQ(CodeOf(bad), Code::kAborted);
  EXPECT_TRUE(bad.Message().starts_with("bad ")) << bad.Message();
}

}  // namespace
}  // namespace tarvo::adapter::webui::connect
