// The coarse table held in memory: the bits of every row of `chunks_vec` (one bit per dimension
// of a window's vector), per vault, in chunk order, so that the coarse pass of a search by
// meaning is a scan of our own over contiguous memory instead of the vector extension's
// nearest-neighbour question (whose cost grows with rows × k).
//
// The index file stays the only copy: the table is filled from `chunks_vec` the first time a
// vault is asked about (and whenever the table's definition changed), and kept in step from
// then on by the writer connection's hooks. Every row the writer inserts or deletes in the
// table's own row list (`chunks_vec_rowids`, which every write of a coarse row goes through,
// whoever makes it) is noted, and once its transaction committed the next question reads those
// rows again. A transaction rolled back leaves nothing wrong behind: reading a row that did not
// change changes nothing. After a crash the next open starts from what the file holds.
//
// Several questions may scan at once; bringing the table up to date is done by one of them at a
// time, and the writer's hooks never wait for a question.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "adapter/index/sqlite.hpp"
#include "base/error.hpp"

namespace tarvo::adapter::index {

// Memory for the large arrays of the table: blocks of 2 MiB and more are aligned to 2 MiB and
// asked to be backed by huge pages where the system allows it. A page fault costs microseconds
// on a virtual machine, and 48 MB of bits are 12,000 small pages.
template <typename T>
struct HugeAllocator {
  using value_type = T;
  HugeAllocator() = default;
  template <typename U>
  HugeAllocator(const HugeAllocator<U>&) noexcept {}
  T* allocate(std::size_t n);
  void deallocate(T* p, std::size_t) noexcept { std::free(p); }
  template <typename U>
  bool operator==(const HugeAllocator<U>&) const noexcept { return true; }
};
void* HugeBlock(std::size_t bytes);

template <typename T>
T* HugeAllocator<T>::allocate(std::size_t n) {
  return static_cast<T*>(HugeBlock(n * sizeof(T)));
}

template <typename T>
using HugeVector = std::vector<T, HugeAllocator<T>>;

// How the coarse table was made: its width in bits (0 when there is no table) and whether its
// rows are partitioned by vault.
struct CoarseDeclared {
  int Width = 0;
  bool Partitioned = false;
};
// Read from the table's own declaration in the schema.
base::Result<CoarseDeclared> CoarseDeclaration(Conn& conn);

// A row found by the coarse pass: its chunk and the Hamming distance of its bits.
struct Near {
  int64_t Chunk = 0;
  int Distance = 0;
  bool operator==(const Near&) const = default;
};

// The `k` nearest of `ids` (ascending) by Hamming distance between `bits` and each row of
// `rows` (`words` 64-bit words per row), nearest first, equal distances by chunk id. Rows whose
// `dead` byte is set are left out. Its work is one pass over the rows and one over their
// distances, whatever `k` is; a large table is scanned on two threads.
std::vector<Near> Scan(const HugeVector<int64_t>& ids, const HugeVector<uint64_t>& rows,
                       const HugeVector<uint8_t>& dead, std::size_t words, int width,
                       std::string_view bits, int k);

class CoarseTable {
 public:
  // The writer's hooks (sqlite3_update_hook and the commit through sqlite3_wal_hook); they take
  // a short lock of their own and never wait for a question.
  void Touched(int64_t chunk);
  void Committed();

  // The `k` rows of vault `vault` nearest to `bits` (as many bytes as the table's width needs),
  // nearest first, equal distances by chunk id; the table is brought up to date first through
  // `conn`, a reader of the index. Bits of another width than the table's fail.
  base::Result<std::vector<Near>> Nearest(Conn& conn, int64_t vault, std::string_view bits, int k);

  // What is held, for tests: every chunk of the vault with its bits, in chunk order, after
  // bringing the table up to date.
  base::Result<std::vector<std::pair<int64_t, std::string>>> Held(Conn& conn, int64_t vault);

 private:
  // One vault's rows: chunk ids ascending, their bits, and which were deleted since the rows
  // were last compacted.
  struct Rows {
    HugeVector<int64_t> ids;
    HugeVector<uint64_t> words;
    HugeVector<uint8_t> dead;
    std::size_t deadCount = 0;
  };
  // A row as read from the index: absent (`vault` 0) when the chunk has no coarse row.
  struct Read {
    int64_t chunk = 0;
    int64_t vault = 0;
    std::string bits;
  };

  base::Status Refresh(Conn& conn);
  base::Status Load(Conn& conn, int64_t schema);
  void Apply(std::vector<Read> reads);
  void Put(Rows& r, std::size_t at, std::string_view bits) const;
  static void Compact(Rows& r, std::vector<std::pair<int64_t, std::string>> added,
                      std::size_t words);

  // The writer's side.
  std::mutex noted_;
  std::vector<int64_t> touched_;  // in the writer's open transaction
  std::vector<int64_t> due_;      // committed, not yet read again
  bool overflow_ = false;         // too many touched rows: read everything again
  bool reload_ = false;

  // The questions' side: one refresh at a time, scans under the shared lock.
  std::mutex refreshing_;
  std::shared_mutex mu_;
  bool loaded_ = false;
  int64_t schema_ = -1;  // the schema version the rows were read under
  int width_ = 0;        // bits per row
  std::size_t words_ = 0;
  std::map<int64_t, Rows> vaults_;
};

}  // namespace tarvo::adapter::index
