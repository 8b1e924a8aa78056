/*
 * Reaches each schema file through one of its messages, because using a generated class's
 * descriptor makes the program depend on that file's generated code.
 */
#include "adapter/webui/schema.hpp"

#include "tarvo/v1/agent.pb.h"
#include "tarvo/v1/theme.pb.h"
#include "tarvo/v1/vault.pb.h"
#include "tarvo/v1/vaults.pb.h"

namespace tarvo::adapter::webui {

std::array<const google::protobuf::FileDescriptor*, 4> LinkSchema() {
  return {tarvo::v1::Note::descriptor()->file(), tarvo::v1::Known::descriptor()->file(),
          tarvo::v1::Theme::descriptor()->file(), tarvo::v1::AskRequest::descriptor()->file()};
}

}  // namespace tarvo::adapter::webui
