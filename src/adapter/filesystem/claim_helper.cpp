// Takes a claim in a vault's derived store and holds it until standard input closes, so that
// tests can see a claim held by another process.
//
//   filesystem_claim_helper <vault folder> <name>
//
// Prints "held" once the claim is taken and "released" when it is given back; on a refusal
// prints the error and exits with 3 (claimed elsewhere) or 2 (any other failure).
#include <unistd.h>

#include <cstdio>

#include "adapter/filesystem/derived.hpp"

int main(int argc, char** argv) {
  using namespace tarvo;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <vault folder> <name>\n", argv[0]);
    return 2;
  }
  auto store = adapter::filesystem::OpenDerived(argv[1], {}, "");
  if (!store) {
    std::printf("%s\n", store.error().Message().c_str());
    return 2;
  }
  auto claim = store->Claim(base::Context::Background(), argv[2]);
  if (!claim) {
    std::printf("%s\n", claim.error().Message().c_str());
    return base::Is(claim.error(), core::port::ErrClaimed) ? 3 : 2;
  }
  std::printf("held\n");
  std::fflush(stdout);
  char buf[64];
  while (::read(0, buf, sizeof buf) > 0) {
  }
  (*claim)();
  std::printf("released\n");
  return 0;
}
