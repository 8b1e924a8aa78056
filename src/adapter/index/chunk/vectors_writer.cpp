// Writes vectors into an index without end, so that a test can kill it in the middle of a
// write: every small window of the vault gets a new vector, twenty to a transaction, round after
// round, each alternate round dropping the coarse rows of a few windows first.
//
//   index_vectors_writer <index file> <vault identifier> <dimensions>
//
// Prints "wrote" after each of the first rounds' transactions; stops after 100,000 of them.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "adapter/index/chunk/queries.hpp"
#include "adapter/index/chunk/sources.hpp"
#include "adapter/index/db.hpp"

int main(int argc, char** argv) {
  using namespace tarvo;
  namespace port = core::port;
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <index file> <vault identifier> <dimensions>\n", argv[0]);
    return 2;
  }
  const auto ctx = base::Context::Background();
  auto db = adapter::index::Open(ctx, argv[1]);
  if (!db) {
    std::printf("%s\n", db.error().Message().c_str());
    return 2;
  }
  const int dims = std::stoi(argv[3]);
  const port::EmbeddingModel model{"m", dims, 16, "mean"};
  adapter::index::chunk::Sources sources(*db);
  auto owed = sources.Unembedded(ctx, argv[2], model, 0, 100000);
  if (!owed || owed->empty()) {
    std::printf("nothing owed\n");
    return 2;
  }
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> byte(-127, 127);
  for (int round = 0; round < 100000; ++round) {
    std::vector<port::Vector> batch;
    for (std::size_t i = 0; i < owed->size(); ++i) {
      const auto& p = (*owed)[(i + static_cast<std::size_t>(round)) % owed->size()];
      std::string fingerprint;
      for (std::size_t h = 0; h + 1 < p.Fingerprint.size(); h += 2)
        fingerprint += static_cast<char>(std::stoi(p.Fingerprint.substr(h, 2), nullptr, 16));
      port::Vector v{.Chunk = p.Chunk, .Fingerprint = fingerprint, .Model = model};
      for (int d = 0; d < dims; ++d) v.Value.push_back(static_cast<int8_t>(byte(rng)));
      v.Coarse = adapter::index::chunk::CoarseOf(v.Value);
      batch.push_back(std::move(v));
      if (batch.size() == 20 || i + 1 == owed->size()) {
        if (auto ok = sources.SaveVectors(ctx, batch); !ok) {
          std::printf("%s\n", ok.error().Message().c_str());
          return 2;
        }
        batch.clear();
        if (round < 2) {
          std::printf("wrote\n");
          std::fflush(stdout);
        }
      }
    }
    if (round % 2 == 1) {
      auto w = db->WritePool().Acquire(ctx);
      if (!w || !(*w)->Exec("DELETE FROM chunks_vec WHERE chunk_id % 7 = 0")) return 2;
    }
  }
  return 0;
}
