// The schema is a wire contract with the interface: numbers, presence and reserved names must
// not drift.
#include "adapter/webui/schema.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tarvo/v1/agent.pb.h"
#include "tarvo/v1/theme.pb.h"
#include "tarvo/v1/vault.pb.h"
#include "tarvo/v1/vaults.pb.h"

namespace tarvo::adapter::webui {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;

// LinkSchema comes before the lookup, the same order Service::Make keeps. The pool owns the
// descriptor, so callers never free it, and a name it does not know gives null.
const Descriptor* Message(std::string_view name) {
  LinkSchema();
  return DescriptorPool::generated_pool()->FindMessageTypeByName(fmt::format("tarvo.v1.{}", name));
}

TEST(SchemaTest, StateResponseKeepsItsRetiredNumbersAndNamesReserved) {
  const auto* d = Message("StateResponse");
  ASSERT_NE(d, nullptr);
  // A number used again for another field would make an older peer misread it. The compiler
  // refuses a field on a reserved number, so reuse takes removing the reservation first, and that
  // fails here.
  for (int n : {3, 9, 11, 12, 13, 14, 15, 16}) {
    EXPECT_TRUE(d->IsReservedNumber(n)) << n;
    EXPECT_EQ(d->FindFieldByNumber(n), nullptr) << n;
  }
  for (const char* name :
       {"books", "books_read", "busy", "indexed", "learning", "made", "owing", "reading"})
    EXPECT_TRUE(d->IsReservedName(name)) << name;
  // The live fields sit around the retired numbers: 10 lies between 9 and 11, and 17 follows 16.
  EXPECT_EQ(d->FindFieldByName("unreachable")->number(), 17);
  EXPECT_EQ(d->FindFieldByName("embedding")->number(), 10);
}

TEST(SchemaTest, FieldsHaveTheirNumbersKindsAndPresence) {
  struct Case {
    std::string_view message, field;
    int number;
    // Presence means that an unset field can be told from one set to its default value. Repeated
    // fields never have it, so no row has both true.
    bool repeated, presence;
  };
  const Case cases[] = {
      {"Named", "heading", 2, false, true},
      {"Named", "at", 3, true, false},
      {"Passage", "note", 2, false, true},
      {"Passage", "length", 7, false, false},
      {"ReadResponse", "refusal", 2, false, true},
      {"ReadResponse", "at", 3, false, true},
      {"WriteRequest", "seen", 3, false, true},
      {"RenameResponse", "moved", 4, false, true},
      {"RenameResponse", "changed", 6, false, false},
      {"Moved", "retargeted", 4, true, false},
      {"Task", "counting", 8, false, false},
      {"FocusResponse", "also", 4, true, false},
      {"EditingResponse", "done", 6, false, false},
      {"OpeningResponse", "note", 1, false, true},
      {"VaultsServiceAddResponse", "refusal", 2, false, true},
      {"VaultsServiceChooseRequest", "starting_at", 2, false, false},
      {"ThemesResponse", "mode", 3, false, false},
      {"Doing", "length", 6, false, false},
  };
  for (const auto& c : cases) {
    const auto* d = Message(c.message);
    ASSERT_NE(d, nullptr) << c.message;
    const auto* f = d->FindFieldByName(std::string(c.field));
    // Asserted, not expected, because the checks below read through the pointer.
    ASSERT_NE(f, nullptr) << c.message << "." << c.field;
    EXPECT_EQ(f->number(), c.number) << c.message << "." << c.field;
    EXPECT_EQ(f->is_repeated(), c.repeated) << c.message << "." << c.field;
    EXPECT_EQ(f->has_presence(), c.presence) << c.message << "." << c.field;
  }
  // The JSON names the interface sees.
  EXPECT_EQ(Message("VaultsServiceChooseRequest")->FindFieldByName("starting_at")->json_name(),
            "startingAt");
}

TEST(SchemaTest, AStepIsOneOfFive) {
  const auto* d = Message("AskResponse");
  // A proto3 `optional` field counts as a oneof of its own, so a count of 1 also says that this
  // message has none.
  ASSERT_EQ(d->oneof_decl_count(), 1);
  const auto* step = d->oneof_decl(0);
  EXPECT_EQ(step->name(), "step");
  std::vector<std::string> members;
  // Members come in the order of their declaration, not of their numbers, so moving one in the
  // schema fails the comparison.
  for (int i = 0; i < step->field_count(); ++i) members.push_back(step->field(i)->name());
  EXPECT_EQ(members,
            (std::vector<std::string>{"said", "doing", "stopped", "answered", "thinking"}));
}

TEST(SchemaTest, ServicesHaveTheirMethodsAndKinds) {
  LinkSchema();
  const auto* pool = DescriptorPool::generated_pool();
  struct Case {
    std::string_view service;
    int methods;
    // The names of the server-streaming methods in declared order; an empty list means that each
    // method of the service is unary.
    std::vector<std::string_view> streams;
  };
  const Case cases[] = {
      {"VaultService", 18, {"Changes", "Focus", "Editing", "Tasks", "Quitting", "Follow"}},
      {"VaultsService", 7, {}},
      {"ThemeService", 4, {"Changed"}},
      {"AgentService", 2, {"Ask"}},
  };
  for (const auto& c : cases) {
    const auto* s = pool->FindServiceByName(fmt::format("tarvo.v1.{}", c.service));
    ASSERT_NE(s, nullptr) << c.service;
    EXPECT_EQ(s->method_count(), c.methods) << c.service;
    std::vector<std::string_view> streams;
    for (int i = 0; i < s->method_count(); ++i) {
      // Service::Serve answers a client-streaming method as unimplemented, so the schema must not
      // declare one.
      EXPECT_FALSE(s->method(i)->client_streaming());
      if (s->method(i)->server_streaming()) streams.push_back(s->method(i)->name());
    }
    EXPECT_EQ(streams, c.streams) << c.service;
  }
  // A method is found by its full name, service included. Its messages carry the service's name as
  // a prefix.
  const auto* list = pool->FindMethodByName("tarvo.v1.VaultsService.List");
  EXPECT_EQ(list->input_type()->name(), "VaultsServiceListRequest");
  EXPECT_EQ(list->output_type()->name(), "VaultsServiceListResponse");
}

TEST(SchemaTest, EnumerationsStartUnspecified) {
  LinkSchema();
  for (const char* name :
       {"Refusal", "Seat", "Counting", "Way", "Naming", "Owed", "VaultsRefusal", "Shelf", "Mode"}) {
    const auto* e =
        DescriptorPool::generated_pool()->FindEnumTypeByName(fmt::format("tarvo.v1.{}", name));
    ASSERT_NE(e, nullptr) << name;
    // Zero is what a proto3 reader sees in an enum field that was never set, so it must not stand
    // for a real choice.
    EXPECT_TRUE(e->FindValueByNumber(0)->name().ends_with("_UNSPECIFIED")) << name;
  }
  EXPECT_EQ(tarvo::v1::REFUSAL_UNNAMEABLE, 8);
  EXPECT_EQ(tarvo::v1::VAULTS_REFUSAL_ASKING, 9);
  EXPECT_EQ(tarvo::v1::MODE_DARK, 3);
}

}  // namespace
}  // namespace tarvo::adapter::webui
