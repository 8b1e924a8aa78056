#include "adapter/index/coarse.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace tarvo::adapter::index {

namespace {

// Rows at which the scan splits over two threads: below it a thread costs more than it saves.
constexpr std::size_t kParallelRows = std::size_t{1} << 17;
// Rows touched in one transaction beyond which the whole table is read again instead.
constexpr std::size_t kMostTouched = std::size_t{1} << 18;
// A row's distance when it is dead: above every real distance.
constexpr uint16_t kFar = 0xFFFF;

// A row's bits as 64-bit words, the first byte in the lowest byte of the first word (any fixed
// order will do: both sides of an XOR are packed alike).
void Pack(std::string_view bits, uint64_t* out, std::size_t words) {
  std::memset(out, 0, words * sizeof(uint64_t));
  std::memcpy(out, bits.data(), std::min(bits.size(), words * sizeof(uint64_t)));
}

#if defined(__x86_64__)
#define TARVO_POPCNT __attribute__((target("popcnt")))
#else
#define TARVO_POPCNT
#endif

template <std::size_t W>
TARVO_POPCNT void DistancesOf(const uint64_t* q, const uint64_t* rows, const uint8_t* dead,
                              std::size_t from, std::size_t to, std::size_t words, unsigned width,
                              uint16_t* out, uint32_t* histogram) {
  const std::size_t w = W == 0 ? words : W;
  for (std::size_t i = from; i < to; ++i) {
    const uint64_t* r = rows + i * w;
    unsigned d = 0;
    for (std::size_t j = 0; j < w; ++j) d += static_cast<unsigned>(__builtin_popcountll(q[j] ^ r[j]));
    const uint16_t at = dead[i] ? kFar : static_cast<uint16_t>(std::min(d, width));
    out[i] = at;
    if (at != kFar) ++histogram[at];
  }
}

using Kernel = void (*)(const uint64_t*, const uint64_t*, const uint8_t*, std::size_t,
                        std::size_t, std::size_t, unsigned, uint16_t*, uint32_t*);

Kernel KernelFor(std::size_t words) {
  switch (words) {
    case 2: return &DistancesOf<2>;
    case 4: return &DistancesOf<4>;
    case 6: return &DistancesOf<6>;
    case 8: return &DistancesOf<8>;
    case 12: return &DistancesOf<12>;
    case 16: return &DistancesOf<16>;
    case 24: return &DistancesOf<24>;
    default: return &DistancesOf<0>;
  }
}

}  // namespace

base::Result<CoarseDeclared> CoarseDeclaration(Conn& conn) {
  auto st = conn.Prepare("SELECT sql FROM sqlite_master WHERE name = 'chunks_vec'");
  if (!st) return base::Fail(base::Wrap(st.error(), "what the vector index holds"));
  auto row = st->Step();
  if (!row) return base::Fail(base::Wrap(row.error(), "what the vector index holds"));
  if (!*row) return CoarseDeclared{};
  const std::string sql = st->Text(0);
  static const std::regex bits(R"(bit\[(\d+)\])");
  std::smatch m;
  if (!std::regex_search(sql, m, bits))
    return base::Failf("the vector index does not say how wide it is: {}", sql);
  return CoarseDeclared{std::stoi(m[1].str()), sql.find("partition key") != std::string::npos};
}

void* HugeBlock(std::size_t bytes) {
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  if (bytes < kHuge) {
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr) throw std::bad_alloc();
    return p;
  }
  const std::size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
  void* p = std::aligned_alloc(kHuge, rounded);
  if (p == nullptr) throw std::bad_alloc();
  (void)::madvise(p, rounded, MADV_HUGEPAGE);
  return p;
}

std::vector<Near> Scan(const HugeVector<int64_t>& ids, const HugeVector<uint64_t>& rows,
                       const HugeVector<uint8_t>& dead, std::size_t words, int width,
                       std::string_view bits, int k) {
  const std::size_t n = ids.size();
  if (n == 0 || k < 1) return {};
  std::vector<uint64_t> q(words);
  Pack(bits, q.data(), words);
  // The distances of every row: kept between questions on the thread (a fresh buffer of this
  // size is mapped and zeroed by the kernel each time).
  thread_local HugeVector<uint16_t> distance;
  if (distance.size() < n) distance.resize(n);
  uint16_t* const dist = distance.data();  // this thread's, also for the other thread
  const std::size_t buckets = static_cast<std::size_t>(width) + 1;
  std::vector<uint32_t> histogram(buckets * 2, 0);
  const Kernel kernel = KernelFor(words);
  const auto most = static_cast<unsigned>(width);
  if (n >= kParallelRows) {
    const std::size_t half = n / 2;
    std::jthread other([&] {
      kernel(q.data(), rows.data(), dead.data(), half, n, words, most, dist,
             histogram.data() + buckets);
    });
    kernel(q.data(), rows.data(), dead.data(), 0, half, words, most, dist,
           histogram.data());
    other.join();
    for (std::size_t b = 0; b < buckets; ++b) histogram[b] += histogram[buckets + b];
  } else {
    kernel(q.data(), rows.data(), dead.data(), 0, n, words, most, dist,
           histogram.data());
  }

  // The cut: the least distance at which the rows up to it reach k. Every row nearer is taken;
  // of the rows at the cut, the first ones (the lowest chunk ids) fill what is left.
  const std::size_t want = static_cast<std::size_t>(k);
  std::size_t below = 0;
  std::size_t cut = 0;
  for (; cut < buckets; ++cut) {
    if (below + histogram[cut] >= want) break;
    below += histogram[cut];
  }
  std::size_t atCut = cut < buckets ? want - below : 0;
  std::vector<Near> out;
  out.reserve(std::min(want, n));
  for (std::size_t i = 0; i < n; ++i) {
    const uint16_t d = dist[i];
    if (d < cut) {
      out.push_back({ids[i], d});
    } else if (d == cut && atCut > 0) {
      out.push_back({ids[i], d});
      --atCut;
    }
  }
  // Rows come in chunk order, so a stable sort by distance leaves equal distances by chunk.
  std::stable_sort(out.begin(), out.end(),
                   [](const Near& a, const Near& b) { return a.Distance < b.Distance; });
  return out;
}

// ---- the writer's side ----

void CoarseTable::Touched(int64_t chunk) {
  std::lock_guard lk(noted_);
  if (overflow_) return;
  if (touched_.size() >= kMostTouched) {
    overflow_ = true;
    touched_.clear();
    touched_.shrink_to_fit();
    return;
  }
  touched_.push_back(chunk);
}

void CoarseTable::Committed() {
  std::lock_guard lk(noted_);
  if (overflow_) {
    reload_ = true;
    overflow_ = false;
    due_.clear();
    due_.shrink_to_fit();
  } else if (!reload_) {
    due_.insert(due_.end(), touched_.begin(), touched_.end());
    if (due_.size() >= kMostTouched) {
      reload_ = true;
      due_.clear();
      due_.shrink_to_fit();
    }
  }
  touched_.clear();
}

// ---- the questions' side ----

base::Status CoarseTable::Refresh(Conn& conn) {
  // What was committed before this point is read below, by statements that start after it.
  std::vector<int64_t> due;
  bool reload = false;
  {
    std::lock_guard lk(noted_);
    due.swap(due_);
    reload = reload_;
    reload_ = false;
  }
  auto schema = conn.QueryInt("PRAGMA schema_version");
  if (!schema) return std::unexpected(schema.error());
  if (!loaded_ || reload || *schema != schema_) return Load(conn, *schema);
  if (due.empty()) return base::Ok();

  std::sort(due.begin(), due.end());
  due.erase(std::unique(due.begin(), due.end()), due.end());
  auto st = conn.Prepare("SELECT vault_id, embedding FROM chunks_vec WHERE chunk_id = ?");
  if (!st) return std::unexpected(st.error());
  std::vector<Read> reads;
  reads.reserve(due.size());
  for (int64_t chunk : due) {
    st->With(chunk);
    auto row = st->Step();
    if (!row) return std::unexpected(row.error());
    Read r{chunk, 0, {}};
    if (*row) {
      r.vault = st->Int(0);
      r.bits = std::string(st->View(1));
    }
    st->Reset();
    reads.push_back(std::move(r));
  }
  std::unique_lock lk(mu_);
  Apply(std::move(reads));
  return base::Ok();
}

base::Status CoarseTable::Load(Conn& conn, int64_t schema) {
  auto declared = CoarseDeclaration(conn);
  if (!declared) return std::unexpected(declared.error());
  const int width = declared->Width;
  const std::size_t bytes = static_cast<std::size_t>(width + 7) / 8;
  const std::size_t words = (bytes + 7) / 8;
  std::map<int64_t, Rows> vaults;
  // Room for every slot of each vault's blocks at once: growing 48 MB by doubling costs a page
  // fault per page of every copy.
  if (width > 0 && declared->Partitioned) {
    if (auto st = conn.Prepare("SELECT partition00, sum(size) FROM chunks_vec_chunks GROUP BY 1")) {
      for (;;) {
        auto row = st->Step();
        if (!row || !*row) break;
        Rows& r = vaults[st->Int(0)];
        const auto slots = static_cast<std::size_t>(st->Int(1));
        r.ids.reserve(slots);
        r.words.reserve(slots * words);
      }
    }
  }
  const auto add = [&](int64_t vault, int64_t chunk, std::string_view bits) {
    Rows& r = vaults[vault];
    r.ids.push_back(chunk);
    r.words.resize(r.ids.size() * words);
    Pack(bits, r.words.data() + (r.ids.size() - 1) * words, words);
  };

  // The extension's own storage, read a block of rows at a time: per block its vault, which of
  // its slots hold a row, their chunk ids (64-bit, little-endian) and their bits side by side.
  // Asking the extension for its rows one by one costs some 35 µs a row.
  bool read = false;
  if (width > 0 && declared->Partitioned) {
    auto st = conn.Prepare(
        "SELECT c.partition00, c.size, c.validity, c.rowids, v.vectors FROM chunks_vec_chunks c "
        "JOIN chunks_vec_vector_chunks00 v ON v.rowid = c.chunk_id");
    if (st) {
      read = true;
      for (;;) {
        auto row = st->Step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        const int64_t vault = st->Int(0);
        const auto size = static_cast<std::size_t>(st->Int(1));
        const std::string_view valid = st->View(2), ids = st->View(3), vectors = st->View(4);
        if (valid.size() * 8 < size || ids.size() < size * 8 || vectors.size() < size * bytes) {
          read = false;  // not the layout this reading knows: ask the extension itself
          break;
        }
        for (std::size_t i = 0; i < size; ++i) {
          if (!(static_cast<unsigned char>(valid[i / 8]) & (1u << (i % 8)))) continue;
          int64_t id = 0;
          std::memcpy(&id, ids.data() + i * 8, 8);
          add(vault, id, vectors.substr(i * bytes, bytes));
        }
      }
    }
  }
  if (!read && width > 0) {
    vaults.clear();
    auto st = conn.Prepare("SELECT chunk_id, vault_id, embedding FROM chunks_vec");
    if (!st) return std::unexpected(st.error());
    for (;;) {
      auto row = st->Step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      add(st->Int(1), st->Int(0), st->View(2));
    }
  }

  // In chunk order (the extension keeps rows where a slot was free).
  for (auto& [vault, r] : vaults) {
    r.dead.assign(r.ids.size(), 0);
    if (std::is_sorted(r.ids.begin(), r.ids.end())) continue;
    HugeVector<uint32_t> order(r.ids.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return r.ids[a] < r.ids[b]; });
    Rows sorted;
    sorted.ids.reserve(order.size());
    sorted.words.resize(r.words.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
      sorted.ids.push_back(r.ids[order[i]]);
      std::memcpy(sorted.words.data() + i * words, r.words.data() + order[i] * words,
                  words * sizeof(uint64_t));
    }
    sorted.dead = std::move(r.dead);
    r = std::move(sorted);
  }
  std::unique_lock lk(mu_);
  vaults_ = std::move(vaults);
  width_ = width;
  words_ = words;
  schema_ = schema;
  loaded_ = true;
  return base::Ok();
}

void CoarseTable::Put(Rows& r, std::size_t at, std::string_view bits) const {
  Pack(bits, r.words.data() + at * words_, words_);
}

// Makes `r` its live rows merged with `added` (ascending by chunk, none of them live in `r`).
void CoarseTable::Compact(Rows& r, std::vector<std::pair<int64_t, std::string>> added,
                          std::size_t words) {
  Rows out;
  const std::size_t live = r.ids.size() - r.deadCount + added.size();
  out.ids.reserve(live);
  out.words.resize(live * words);
  out.dead.assign(live, 0);
  std::size_t i = 0, j = 0, at = 0;
  while (i < r.ids.size() || j < added.size()) {
    if (i < r.ids.size() && r.dead[i]) {
      ++i;
      continue;
    }
    if (j >= added.size() || (i < r.ids.size() && r.ids[i] < added[j].first)) {
      out.ids.push_back(r.ids[i]);
      std::memcpy(out.words.data() + at * words, r.words.data() + i * words,
                  words * sizeof(uint64_t));
      ++i;
    } else {
      out.ids.push_back(added[j].first);
      Pack(added[j].second, out.words.data() + at * words, words);
      ++j;
    }
    ++at;
  }
  r = std::move(out);
}

void CoarseTable::Apply(std::vector<Read> reads) {
  std::map<int64_t, std::vector<std::pair<int64_t, std::string>>> added;
  for (Read& rd : reads) {
    // Where the chunk is held now, if anywhere.
    Rows* holder = nullptr;
    std::size_t at = 0;
    int64_t heldIn = 0;
    for (auto& [vault, r] : vaults_) {
      auto it = std::lower_bound(r.ids.begin(), r.ids.end(), rd.chunk);
      if (it != r.ids.end() && *it == rd.chunk) {
        holder = &r;
        at = static_cast<std::size_t>(it - r.ids.begin());
        heldIn = vault;
        break;
      }
    }
    if (holder != nullptr && (rd.vault == 0 || rd.vault != heldIn)) {
      if (!holder->dead[at]) {
        holder->dead[at] = 1;
        ++holder->deadCount;
      }
      holder = nullptr;
    }
    if (rd.vault == 0) continue;
    if (holder != nullptr) {
      if (holder->dead[at]) {
        holder->dead[at] = 0;
        --holder->deadCount;
      }
      Put(*holder, at, rd.bits);
      continue;
    }
    Rows& r = vaults_[rd.vault];
    if (r.ids.empty() || r.ids.back() < rd.chunk) {
      r.ids.push_back(rd.chunk);
      r.words.resize(r.ids.size() * words_);
      r.dead.push_back(0);
      Put(r, r.ids.size() - 1, rd.bits);
    } else {
      added[rd.vault].emplace_back(rd.chunk, std::move(rd.bits));
    }
  }
  for (auto& [vault, r] : vaults_) {
    auto it = added.find(vault);
    const bool adding = it != added.end();
    if (adding || r.deadCount * 4 > r.ids.size())
      Compact(r, adding ? std::move(it->second) : decltype(added)::mapped_type{}, words_);
  }
}

base::Result<std::vector<Near>> CoarseTable::Nearest(Conn& conn, int64_t vault,
                                                     std::string_view bits, int k) {
  {
    std::lock_guard one(refreshing_);
    if (auto ok = Refresh(conn); !ok) return std::unexpected(ok.error());
  }
  std::shared_lock lk(mu_);
  if (bits.size() != static_cast<std::size_t>(width_ + 7) / 8)
    return base::Failf("the query's coarse bits are {} bytes where the vector index holds {}",
                       bits.size(), (width_ + 7) / 8);
  auto it = vaults_.find(vault);
  if (it == vaults_.end()) return std::vector<Near>{};
  const Rows& r = it->second;
  return Scan(r.ids, r.words, r.dead, words_, width_, bits, k);
}

base::Result<std::vector<std::pair<int64_t, std::string>>> CoarseTable::Held(Conn& conn,
                                                                             int64_t vault) {
  {
    std::lock_guard one(refreshing_);
    if (auto ok = Refresh(conn); !ok) return std::unexpected(ok.error());
  }
  std::shared_lock lk(mu_);
  std::vector<std::pair<int64_t, std::string>> out;
  auto it = vaults_.find(vault);
  if (it == vaults_.end()) return out;
  const Rows& r = it->second;
  const std::size_t bytes = static_cast<std::size_t>(width_ + 7) / 8;
  for (std::size_t i = 0; i < r.ids.size(); ++i) {
    if (r.dead[i]) continue;
    std::string b(bytes, '\0');
    std::memcpy(b.data(), r.words.data() + i * words_, bytes);
    out.emplace_back(r.ids[i], std::move(b));
  }
  return out;
}

}  // namespace tarvo::adapter::index
