/* The floor of a search by meaning: what the coarse pass and the rerank cost with nothing else.
 * N windows of 384 dimensions held in plain arrays (48 bytes of coarse bits and 384 signed bytes
 * of value a window), random questions; per question, on one thread: the Hamming distance of
 * every window's bits (popcount of the XOR), a histogram cut for the best 160 (ties by position),
 * then the cosine of the float question with each candidate's 384 bytes and the best 20 kept.
 * Prints the p50 and p99 of a question in milliseconds.
 *
 *   meaning_floor N [QUESTIONS]
 */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { kDims = 384, kBytes = kDims / 8, kWords = kBytes / 8, kCandidates = 160, kLimit = 20 };

static uint64_t state = 88172645463325252ull;
static uint64_t next(void) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}
static float gauss(void) {
  double u = ((next() >> 11) + 0.5) / 9007199254740992.0, v = ((next() >> 11) + 0.5) / 9007199254740992.0;
  return (float)(sqrt(-2 * log(u)) * cos(6.283185307179586 * v));
}
static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}
static int cmp(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

typedef struct {
  int64_t at;
  double sim;
} Scored;

__attribute__((target("popcnt"))) static void distances(const uint64_t* q, const uint64_t* bits,
                                                       int64_t n, uint16_t* d, uint32_t* hist) {
  for (int64_t i = 0; i < n; ++i) {
    const uint64_t* r = bits + i * kWords;
    unsigned s = 0;
    for (int j = 0; j < kWords; ++j) s += (unsigned)__builtin_popcountll(q[j] ^ r[j]);
    d[i] = (uint16_t)s;
    ++hist[s];
  }
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: meaning_floor N [QUESTIONS]\n");
    return 2;
  }
  const int64_t n = atoll(argv[1]);
  const int questions = argc > 2 ? atoi(argv[2]) : 300;
  uint64_t* bits = calloc((size_t)n * kWords, sizeof(uint64_t));
  int8_t* value = malloc((size_t)n * kDims);
  uint16_t* d = malloc((size_t)n * sizeof(uint16_t));
  double* ms = malloc((size_t)questions * sizeof(double));
  if (!bits || !value || !d || !ms) return 1;
  float v[kDims];
  for (int64_t i = 0; i < n; ++i) {
    double ss = 0;
    for (int j = 0; j < kDims; ++j) ss += (double)(v[j] = gauss()) * v[j];
    uint8_t* b = (uint8_t*)(bits + i * kWords);
    for (int j = 0; j < kDims; ++j) {
      double q = round(v[j] / sqrt(ss) / 0.4 * 127);
      q = q > 127 ? 127 : q < -127 ? -127 : q;
      value[i * kDims + j] = (int8_t)q;
      if (q > 0) b[j / 8] |= (uint8_t)(0x80 >> (j % 8));
    }
  }
  for (int t = 0; t < questions; ++t) {
    float q[kDims];
    uint64_t qb[kWords] = {0};
    for (int j = 0; j < kDims; ++j) {
      q[j] = gauss();
      if (q[j] > 0) ((uint8_t*)qb)[j / 8] |= (uint8_t)(0x80 >> (j % 8));
    }
    const double t0 = now();
    uint32_t hist[kDims + 1] = {0};
    distances(qb, bits, n, d, hist);
    int cut = 0;
    uint32_t below = 0;
    for (; cut <= kDims && below + hist[cut] < kCandidates; ++cut) below += hist[cut];
    uint32_t atCut = kCandidates - below;
    Scored found[kCandidates];
    int m = 0;
    double qq = 0;
    for (int j = 0; j < kDims; ++j) qq += (double)q[j] * q[j];
    for (int64_t i = 0; i < n && m < kCandidates; ++i) {
      if (d[i] > cut || (d[i] == cut && atCut == 0)) continue;
      if (d[i] == cut) --atCut;
      const int8_t* x = value + i * kDims;
      double dot = 0, xx = 0;
      for (int j = 0; j < kDims; ++j) {
        dot += (double)q[j] * x[j];
        xx += (double)x[j] * x[j];
      }
      found[m].at = i;
      found[m].sim = dot / sqrt(qq * xx);
      ++m;
    }
    /* the best kLimit by similarity */
    for (int a = 0; a < kLimit && a < m; ++a)
      for (int b = a + 1; b < m; ++b)
        if (found[b].sim > found[a].sim) {
          Scored s = found[a];
          found[a] = found[b];
          found[b] = s;
        }
    ms[t] = now() - t0;
    if (found[0].at < 0) return 1;
  }
  qsort(ms, (size_t)questions, sizeof(double), cmp);
  printf("floor over %lld windows: p50 %.2f ms, p99 %.2f ms\n", (long long)n, ms[questions / 2],
         ms[questions * 99 / 100]);
  return 0;
}
