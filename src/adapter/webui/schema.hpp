// The RPC schema of package tarvo.v1 ("tarvo/v1/vault.proto", "vaults.proto", "theme.proto",
// "agent.proto"), compiled in. The generated classes are included from "tarvo/v1/<file>.pb.h".
#pragma once

#include <google/protobuf/descriptor.h>

#include <array>

namespace tarvo::adapter::webui {

// The four schema files. Calling it also makes sure they are linked into the program and so
// known to protobuf's generated pool, where services are looked up by name.
std::array<const google::protobuf::FileDescriptor*, 4> LinkSchema();

}  // namespace tarvo::adapter::webui
