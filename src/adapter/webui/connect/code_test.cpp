/*
 * Checks the table of codes in both directions, then how an error carries its code through further
 * wrapping, and last which causes override "internal". All of it works on plain values, with no
 * server or files involved.
 */
#include "adapter/webui/connect/code.hpp"

#include <gtest/gtest.h>

#include "base/context.hpp"

namespace tarvo::adapter::webui::connect {
namespace {

TEST(CodeTest, NamesAndStatusesFollowTheProtocolTable) {
  struct Case {
    Code code;
    std::string_view name;
    int status;
  };
  const Case cases[] = {
      {Code::kCanceled, "canceled", 499},
      {Code::kUnknown, "unknown", 500},
      {Code::kInvalidArgument, "invalid_argument", 400},
      {Code::kDeadlineExceeded, "deadline_exceeded", 504},
      {Code::kNotFound, "not_found", 404},
      {Code::kAlreadyExists, "already_exists", 409},
      {Code::kPermissionDenied, "permission_denied", 403},
      {Code::kResourceExhausted, "resource_exhausted", 429},
      {Code::kFailedPrecondition, "failed_precondition", 400},
      {Code::kAborted, "aborted", 409},
      {Code::kOutOfRange, "out_of_range", 400},
      {Code::kUnimplemented, "unimplemented", 501},
      {Code::kInternal, "internal", 500},
      {Code::kUnavailable, "unavailable", 503},
      {Code::kDataLoss, "data_loss", 500},
      {Code::kUnauthenticated, "unauthenticated", 401},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CodeName(c.code), c.name);
    EXPECT_EQ(HttpStatus(c.code), c.status) << c.name;
    EXPECT_EQ(CodeFromName(c.name), c.code);
  }
  // Success is no error and has no entry, and names match only in their exact lower case.
  EXPECT_FALSE(CodeFromName("ok").has_value());
  EXPECT_FALSE(CodeFromName("NOT_FOUND").has_value());
}

TEST(CodeTest, ErrorsCarryTheirCodeThroughWrapping) {
  auto gone = base::Error::New("vault not in the index");
  // This overload wraps both a tagged error and the cause, which is why the result has a code and
  // still tests as `gone`.
  auto coded = CodeError(Code::kNotFound, gone);
  EXPECT_EQ(coded.Message(), "vault not in the index");
  EXPECT_TRUE(base::Is(coded, gone));
  EXPECT_EQ(CodeOf(coded), Code::kNotFound);
  EXPECT_EQ(CodeOf(base::Wrap(coded, "read notes/a.md")), Code::kNotFound);

  // Tagging builds a new error, so the original still carries no code.
  EXPECT_EQ(CodeOf(gone), Code::kUnknown);
  EXPECT_EQ(CodeOf(base::Wrap(base::ErrCanceled, "search")), Code::kCanceled);
  EXPECT_EQ(CodeOf(base::ErrDeadlineExceeded), Code::kDeadlineExceeded);
}

// A handler that passes on a failure it does not refuse by name says "internal"; an ordinary
// condition of the disk or the folder gets its own code instead, and keeps its words.
TEST(CodeTest, OrdinaryConditionsAreNotInternal) {
  struct Case {
    // The trailing underscore is needed because `errno` is a macro.
    int errno_;
    Code code;
  };
  // EIO is the counterexample: it matches none of the ordinary conditions, so "internal" stands.
  for (Case c : {Case{ENOSPC, Code::kResourceExhausted}, Case{EDQUOT, Code::kResourceExhausted},
                 Case{EACCES, Code::kPermissionDenied}, Case{EROFS, Code::kPermissionDenied},
                 Case{EPERM, Code::kPermissionDenied}, Case{ELOOP, Code::kFailedPrecondition},
                 Case{ENOENT, Code::kNotFound}, Case{EIO, Code::kInternal}}) {
    SCOPED_TRACE(c.errno_);
    // The system error sits under one more wrapping, so the condition must be found through the
    // chain and not just at the top.
    auto err = base::Wrap(base::SystemError("write old00.md", c.errno_), "save");
    auto coded = CodeError(Code::kInternal, err);
    EXPECT_EQ(CodeOf(coded), c.code);
    EXPECT_EQ(coded.Message(), err.Message());
  }
  // A size limit is no errno, so it is checked apart from the table.
  EXPECT_EQ(CodeOf(CodeError(Code::kInternal, base::TooLargeError("read a.pdf", 3, 2))),
            Code::kResourceExhausted);
  // A code a handler chose stands.
  EXPECT_EQ(CodeOf(CodeError(Code::kAborted, base::SystemError("x", ENOSPC))), Code::kAborted);
}

}  // namespace
}  // namespace tarvo::adapter::webui::connect
