#include "adapter/index/ranking.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarvo::adapter::index {

namespace {

// What one question keeps between its rows: the inverse document frequency of each phrase,
// the table's average row size, and the open handle on the sizes.
struct Question {
  std::vector<double> idf;
  std::vector<double> freq;  // of the row at hand, per phrase
  double averageSize = 0;
  sqlite3_blob* sizes = nullptr;
  bool noHandle = false;  // the handle could not be opened: FTS5 sizes every row

  ~Question() {
    if (sizes) sqlite3_blob_close(sizes);
  }
};

int countRow(const Fts5ExtensionApi*, Fts5Context*, void* counted) {
  ++*static_cast<sqlite3_int64*>(counted);
  return SQLITE_OK;
}

// The phrases of a question written as a list of quoted phrases, each perhaps a prefix
// (`"a" "b c" "d"*`), as they are written; nothing when it has any other form.
std::optional<std::vector<std::string_view>> phrasesOf(std::string_view question) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < question.size()) {
    if (!out.empty()) {
      if (question[at] != ' ') return std::nullopt;
      ++at;
    }
    if (at >= question.size() || question[at] != '"') return std::nullopt;
    const std::size_t start = at++;
    for (;; ++at) {
      if (at >= question.size()) return std::nullopt;
      if (question[at] != '"') continue;
      if (at + 1 < question.size() && question[at + 1] == '"') {
        ++at;  // a quote written twice stands for one
        continue;
      }
      break;
    }
    ++at;
    if (at < question.size() && question[at] == '*') ++at;
    out.push_back(question.substr(start, at - start));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// How many rows hold each phrase, kept per connection while the database is unchanged. Counting
// walks every row that holds the phrase; a palette asks again at every key typed, with the
// words before the last unchanged.
class KnownCounts {
 public:
  // Forgets every count when the database changed since they were made.
  void Meet(sqlite3* db) {
    unsigned int version = 0;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK) {
      counts_.clear();
      valid_ = false;
      return;
    }
    if (!valid_ || version != version_ || counts_.size() > kMost) counts_.clear();
    version_ = version;
    valid_ = true;
  }
  std::optional<sqlite3_int64> Find(const std::string& key) const {
    if (!valid_) return std::nullopt;
    auto it = counts_.find(key);
    if (it == counts_.end()) return std::nullopt;
    return it->second;
  }
  void Keep(std::string key, sqlite3_int64 hits) {
    if (valid_) counts_.insert_or_assign(std::move(key), hits);
  }

 private:
  static constexpr std::size_t kMost = 4096;
  std::unordered_map<std::string, sqlite3_int64> counts_;
  unsigned int version_ = 0;
  bool valid_ = false;
};

// As FTS5's bm25 works them out once per question. Given the question's text, the counts of its
// phrases are taken from and kept in `known`.
int prepare(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3* db, sqlite3_value* table,
            sqlite3_value* question, Question& q) {
  const int phrases = api->xPhraseCount(fts);
  q.idf.assign(phrases, 0);
  q.freq.assign(phrases, 0);
  sqlite3_int64 rows = 0, tokens = 0;
  if (int rc = api->xRowCount(fts, &rows); rc != SQLITE_OK) return rc;
  if (int rc = api->xColumnTotalSize(fts, -1, &tokens); rc != SQLITE_OK) return rc;
  q.averageSize = double(tokens) / double(rows);

  auto* known = static_cast<KnownCounts*>(api->xUserData(fts));
  std::optional<std::vector<std::string_view>> written;
  if (question && sqlite3_value_type(question) == SQLITE_TEXT) {
    written = phrasesOf({reinterpret_cast<const char*>(sqlite3_value_text(question)),
                         std::size_t(sqlite3_value_bytes(question))});
    // A phrase the parser dropped would shift every count onto the wrong phrase. A transaction
    // that writes changes the counts before the data version tells of it.
    if (written && int(written->size()) != phrases) written.reset();
    if (sqlite3_txn_state(db, "main") != SQLITE_TXN_READ) written.reset();
    if (written) known->Meet(db);
  }
  const std::string_view tableName{reinterpret_cast<const char*>(sqlite3_value_text(table)),
                                   std::size_t(sqlite3_value_bytes(table))};

  for (int i = 0; i < phrases; ++i) {
    std::string key;
    std::optional<sqlite3_int64> found;
    if (written) {
      key.reserve(tableName.size() + 1 + (*written)[i].size());
      key.append(tableName).push_back('\0');
      key.append((*written)[i]);
      found = known->Find(key);
    }
    sqlite3_int64 hits = found.value_or(0);
    if (!found) {
      if (int rc = api->xQueryPhrase(fts, i, &hits, countRow); rc != SQLITE_OK) return rc;
      if (written) known->Keep(std::move(key), hits);
    }
    double idf = std::log((rows - hits + 0.5) / (hits + 0.5));
    if (idf <= 0.0) idf = 1e-6;
    q.idf[i] = idf;
  }
  return SQLITE_OK;
}

// The row's size in tokens from its record in the sizes table: one varint per column, summed.
bool sizeThroughHandle(sqlite3* db, Question& q, sqlite3_value* table, sqlite3_int64 row,
                       int& size) {
  if (q.noHandle) return false;
  int rc = SQLITE_OK;
  if (q.sizes) {
    rc = sqlite3_blob_reopen(q.sizes, row);
  } else {
    const auto sizes =
        fmt::format("{}_docsize", reinterpret_cast<const char*>(sqlite3_value_text(table)));
    rc = sqlite3_blob_open(db, "main", sizes.c_str(), "sz", row, 0, &q.sizes);
  }
  if (rc != SQLITE_OK) {
    // A handle that was never opened is not tried again; a missing row is only this row's.
    if (!q.sizes) q.noHandle = true;
    return false;
  }
  unsigned char record[64];
  const int n = sqlite3_blob_bytes(q.sizes);
  if (n > int(sizeof record) || sqlite3_blob_read(q.sizes, record, n, 0) != SQLITE_OK) return false;
  size = 0;
  for (int at = 0; at < n;) {
    unsigned value = 0;
    int i = 0;
    for (; at + i < n && i < 5; ++i) {
      value = (value << 7) | (record[at + i] & 0x7f);
      if (!(record[at + i] & 0x80)) break;
    }
    if (i == 5 || at + i == n) return false;  // not a whole varint
    at += i + 1;
    size += int(value);
  }
  return true;
}

void bm25Sized(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int argc,
               sqlite3_value** argv) {
  if (argc < 1 || argc > 2 || sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
    sqlite3_result_error(result, "bm25_sized takes the table's name once more, then the question",
                         -1);
    return;
  }
  auto* q = static_cast<Question*>(api->xGetAuxdata(fts, 0));
  if (!q) {
    auto made = std::make_unique<Question>();
    if (int rc = prepare(api, fts, sqlite3_context_db_handle(result), argv[0],
                         argc > 1 ? argv[1] : nullptr, *made);
        rc != SQLITE_OK)
      return sqlite3_result_error_code(result, rc);
    q = made.release();
    if (int rc = api->xSetAuxdata(fts, q, [](void* p) { delete static_cast<Question*>(p); });
        rc != SQLITE_OK)
      return sqlite3_result_error_code(result, rc);
  }

  std::fill(q->freq.begin(), q->freq.end(), 0.0);
  int instances = 0;
  if (int rc = api->xInstCount(fts, &instances); rc != SQLITE_OK)
    return sqlite3_result_error_code(result, rc);
  for (int i = 0; i < instances; ++i) {
    int phrase = 0, column = 0, offset = 0;
    if (int rc = api->xInst(fts, i, &phrase, &column, &offset); rc != SQLITE_OK)
      return sqlite3_result_error_code(result, rc);
    q->freq[phrase] += 1.0;
  }

  int size = 0;
  if (!sizeThroughHandle(sqlite3_context_db_handle(result), *q, argv[0], api->xRowid(fts), size)) {
    if (int rc = api->xColumnSize(fts, -1, &size); rc != SQLITE_OK)
      return sqlite3_result_error_code(result, rc);
  }

  // The formula and the order of its operations are bm25's, so that the scores are equal.
  const double k1 = 1.2, b = 0.75, D = size;
  double score = 0.0;
  for (std::size_t i = 0; i < q->idf.size(); ++i)
    score += q->idf[i] *
             ((q->freq[i] * (k1 + 1.0)) / (q->freq[i] + k1 * (1 - b + b * D / q->averageSize)));
  sqlite3_result_double(result, -1.0 * score);
}

// ---- the best rows of one phrase ----

// A row found by `bm25_best`: its score as bm25_sized gives it (lower is better) and its rowid.
using Scored = std::pair<double, sqlite3_int64>;

struct Walk {
  Question* q = nullptr;
  const Fts5ExtensionApi* api = nullptr;
  sqlite3* db = nullptr;
  sqlite3_value* table = nullptr;
  std::size_t most = 0;
  std::vector<Scored> best;  // a heap, the worst kept on top
  sqlite3_int64 rows = 0;    // every row of the phrase
};

// The score of a row holding the phrase `freq` times in `size` tokens, as bm25Sized works it.
double scoreOf(const Question& q, double freq, double size) {
  const double k1 = 1.2, b = 0.75, D = size;
  double score = 0.0;
  score += q.idf[0] * ((freq * (k1 + 1.0)) / (freq + k1 * (1 - b + b * D / q.averageSize)));
  return -1.0 * score;
}

int walkRow(const Fts5ExtensionApi* api, Fts5Context* fts, void* self) {
  auto& w = *static_cast<Walk*>(self);
  ++w.rows;
  int freq = 0;
  if (int rc = api->xInstCount(fts, &freq); rc != SQLITE_OK) return rc;
  const sqlite3_int64 row = api->xRowid(fts);
  // A row holds at least as many tokens as instances of the phrase, and fewer tokens only score
  // better: a row that would not be kept even at that size is not sized at all.
  if (w.best.size() == w.most) {
    const Scored bound{scoreOf(*w.q, freq, freq), row};
    if (!(bound < w.best.front())) return SQLITE_OK;
  }
  int size = 0;
  if (!sizeThroughHandle(w.db, *w.q, w.table, row, size)) {
    if (int rc = api->xColumnSize(fts, -1, &size); rc != SQLITE_OK) return rc;
  }
  const Scored at{scoreOf(*w.q, freq, size), row};
  if (w.best.size() < w.most) {
    w.best.push_back(at);
    std::push_heap(w.best.begin(), w.best.end());
  } else if (at < w.best.front()) {
    std::pop_heap(w.best.begin(), w.best.end());
    w.best.back() = at;
    std::push_heap(w.best.begin(), w.best.end());
  }
  return SQLITE_OK;
}

// bm25_best(<table>, '<table>', <question>, <most>): for a question of one phrase, called on any
// matching row, the `most` best rows of the whole question by bm25_sized's score (equal scores
// by rowid) in one walk of the phrase's rows, as a blob: the count of rows that hold the phrase
// (64 bits), then per row kept, best first, its rowid (64 bits) and score (a double), in the
// machine's byte order. NULL for a question of several phrases: the caller ranks every row.
void bm25Best(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int argc,
              sqlite3_value** argv) {
  if (argc != 3 || sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
    sqlite3_result_error(result, "bm25_best takes the table's name once more, the question and a count", -1);
    return;
  }
  if (api->xPhraseCount(fts) != 1) return sqlite3_result_null(result);
  Question q;
  sqlite3* db = sqlite3_context_db_handle(result);
  if (int rc = prepare(api, fts, db, argv[0], argv[1], q); rc != SQLITE_OK)
    return sqlite3_result_error_code(result, rc);
  Walk w{&q, api, db, argv[0], std::size_t(std::max<sqlite3_int64>(1, sqlite3_value_int64(argv[2])))};
  w.best.reserve(std::min<std::size_t>(w.most, 1 << 16));
  if (int rc = api->xQueryPhrase(fts, 0, &w, walkRow); rc != SQLITE_OK)
    return sqlite3_result_error_code(result, rc);
  std::sort_heap(w.best.begin(), w.best.end());
  std::string out(8 + w.best.size() * 16, '\0');
  std::memcpy(out.data(), &w.rows, 8);
  for (std::size_t i = 0; i < w.best.size(); ++i) {
    std::memcpy(out.data() + 8 + i * 16, &w.best[i].second, 8);
    std::memcpy(out.data() + 16 + i * 16, &w.best[i].first, 8);
  }
  sqlite3_result_blob(result, out.data(), int(out.size()), SQLITE_TRANSIENT);
}

fts5_api* fts5Of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &st, nullptr) != SQLITE_OK) return nullptr;
  sqlite3_bind_pointer(st, 1, &api, "fts5_api_ptr", nullptr);
  sqlite3_step(st);
  sqlite3_finalize(st);
  return api;
}

}  // namespace

base::Status RegisterRanking(sqlite3* db) {
  fts5_api* api = fts5Of(db);
  if (!api) return base::Fail("the full-text engine is not there");
  auto known = std::make_unique<KnownCounts>();
  if (int rc = api->xCreateFunction(api, "bm25_sized", known.get(), bm25Sized,
                                    [](void* p) { delete static_cast<KnownCounts*>(p); });
      rc != SQLITE_OK)
    return base::Failf("bm25_sized: {}", sqlite3_errstr(rc));
  // The counts are shared: bm25_best weighs its phrase through the same kept counts.
  if (int rc = api->xCreateFunction(api, "bm25_best", known.get(), bm25Best, nullptr);
      rc != SQLITE_OK)
    return base::Failf("bm25_best: {}", sqlite3_errstr(rc));
  known.release();  // the connection owns it now
  return base::Ok();
}

}  // namespace tarvo::adapter::index
