#include "adapter/index/ranking.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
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

// As FTS5's bm25 works them out once per question.
int prepare(const Fts5ExtensionApi* api, Fts5Context* fts, Question& q) {
  const int phrases = api->xPhraseCount(fts);
  q.idf.assign(phrases, 0);
  q.freq.assign(phrases, 0);
  sqlite3_int64 rows = 0, tokens = 0;
  if (int rc = api->xRowCount(fts, &rows); rc != SQLITE_OK) return rc;
  if (int rc = api->xColumnTotalSize(fts, -1, &tokens); rc != SQLITE_OK) return rc;
  q.averageSize = double(tokens) / double(rows);
  for (int i = 0; i < phrases; ++i) {
    sqlite3_int64 hits = 0;
    if (int rc = api->xQueryPhrase(fts, i, &hits, countRow); rc != SQLITE_OK) return rc;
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
  if (argc != 1 || sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
    sqlite3_result_error(result, "bm25_sized takes the table's name once more", -1);
    return;
  }
  auto* q = static_cast<Question*>(api->xGetAuxdata(fts, 0));
  if (!q) {
    auto made = std::make_unique<Question>();
    if (int rc = prepare(api, fts, *made); rc != SQLITE_OK)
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
  if (int rc = api->xCreateFunction(api, "bm25_sized", nullptr, bm25Sized, nullptr);
      rc != SQLITE_OK)
    return base::Failf("bm25_sized: {}", sqlite3_errstr(rc));
  return base::Ok();
}

}  // namespace tarvo::adapter::index
