/*
 * Fills in the missing vectors of a vault's windows, page by page, until the index has no more to
 * hand out. For each page Execute finds the windows' texts, splits them into batches, takes over
 * vectors already made, embeds the rest and saves the batch. Saving batch by batch means that a
 * failure or cancellation loses only the batch in hand. Windows whose text is gone or no longer
 * fits are counted and passed over, and the counts so far come back with an error too.
 */
#include "core/usecase/source/embed.hpp"

#include <fmt/format.h>

#include "core/embedding/vectors.hpp"
#include "core/text/source_text.hpp"

namespace tarvo::core::usecase::source {

namespace {

constexpr int kOwedAtOnce = 200;

// The 32 raw bytes of a window's hash in hex; empty when it is not that.
std::string Fingerprint(const std::string& hex) {
  // An empty result marks a hash that cannot be matched; Execute then skips the lookup and embeds
  // that window's text.
  if (hex.size() != 64) return {};
  std::string raw;
  raw.reserve(32);
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < 64; i += 2) {
    const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return {};
    // Two digits make a byte: "a3" gives 10 * 16 + 3 = 163.
    raw.push_back(static_cast<char>(hi * 16 + lo));
  }
  return raw;
}

std::string CoarseOf(const std::vector<int8_t>& value) {
  const auto bits = embedding::Coarse(value);
  return std::string(bits.begin(), bits.end());
}

// A source's text cannot be had: gone, no longer the vault's, or nothing read from it.
bool Absent(const base::Error& err) {
  return base::Is(err, base::ErrNotExist) || base::Is(err, port::ErrOutside) ||
         base::Is(err, port::ErrNotANote) || base::Is(err, text::ErrUnreadable);
}

struct Owed {
  domain::Passage Window;
  std::string Text;
};

}  // namespace

Outcome<EmbedResult> Embed::Execute(const base::Context& ctx, const domain::Vault& vault) const {
  EmbedResult r;
  if (!Embedder) return {r, base::Ok()};
  auto fail = [&](base::Error err) { return Outcome<EmbedResult>{r, base::Fail(std::move(err))}; };
  auto report = [&] {
    if (OnProgress) OnProgress(r);
  };
  const port::EmbeddingModel model = Embedder->Model();
  const std::string recipe = port::Recipe(model);
  auto sources = OpenTextSources(*Readers, Derived, vault);
  if (!sources) return fail(sources.error());

  // The text of the source read last, or none when it could not be had.
  std::string cachedPath;
  std::shared_ptr<const text::Document> cached;
  bool haveCached = false;

  int64_t after = 0;
  for (;;) {
    if (auto st = ctx.Err(); !st) return fail(st.error());
    auto owed = Chunks->Unembedded(ctx, vault.ID, model, after, kOwedAtOnce);
    if (!owed)
      return fail(base::Wrap(owed.error(), fmt::format("what owes a vector from {}", port::Short(model))));
    if (owed->empty()) break;
    r.Owing += static_cast<int>(owed->size());
    // Moves past the whole page, windows about to be skipped included. Those get no vector, so
    // asking from the same id again would keep returning them.
    after = owed->back().Chunk;

    // Their texts, each source produced once for a run of its windows.
    std::vector<Owed> windows;
    windows.reserve(owed->size());
    for (auto& w : *owed) {
      // Windows of one source in a row share a single read. haveCached is set for an absent source
      // too, so that it is not tried again for each window.
      if (!haveCached || w.Source != cachedPath) {
        r.Reading = w.Source;
        report();
        auto doc = TextOf(ctx, vault, *sources->Reader, sources->Store.get(), Documents, Cache, w.Source,
                          w.TextFrom, w.Hash);
        if (!doc && !Absent(doc.error())) {
          // Cancellation is reported as itself, not wrapped as a failure to read this source.
          if (auto st = ctx.Err(); !st) return fail(st.error());
          return fail(base::Wrap(doc.error(), fmt::format("read {}", w.Source)));
        }
        cachedPath = w.Source;
        cached = doc ? *doc : nullptr;
        haveCached = true;
      }
      if (!cached) {
        ++r.Vanished;
        continue;
      }
      const auto size = static_cast<int64_t>(cached->Text.size());
      // A window has to fit whole: in 100 bytes, Start 95 with Length 10 ends at 105 and is
      // displaced. It is not clipped, as a shorter text would no longer match the window's
      // fingerprint.
      if (w.Start < 0 || w.Length < 1 || w.Start + w.Length > size) {
        ++r.Displaced;
        continue;
      }
      std::string text = cached->Text.substr(w.Start, w.Length);
      windows.push_back({std::move(w), std::move(text)});
    }

    // Batches bounded by characters, in order.
    std::vector<std::string> texts;
    texts.reserve(windows.size());
    for (const auto& w : windows) texts.push_back(w.Text);
    std::size_t at = 0;
    for (std::size_t count : embedding::BatchSizes(texts, BatchCharacters)) {
      if (auto st = ctx.Err(); !st) return fail(st.error());
      std::vector<std::string> prints;
      for (std::size_t i = at; i < at + count; ++i) prints.push_back(Fingerprint(windows[i].Window.Fingerprint));
      auto kept = Vectors->Kept(ctx, recipe, prints);
      if (!kept) return fail(base::Wrap(kept.error(), "what is already made"));

      std::vector<port::Vector> made(count);
      std::vector<std::size_t> asking;
      std::vector<std::string> asked;
      int reused = 0;
      for (std::size_t k = 0; k < count; ++k) {
        const Owed& w = windows[at + k];
        made[k] = {.Chunk = w.Window.Chunk, .Fingerprint = prints[k], .Model = model};
        auto it = prints[k].empty() ? kept->end() : kept->find(w.Window.Fingerprint);
        if (it != kept->end()) {
          made[k].Value = it->second;
          made[k].Coarse = CoarseOf(it->second);
          ++reused;
        } else {
          asking.push_back(k);
          asked.push_back(w.Text);
        }
      }
      if (!asked.empty()) {
        auto vectors = Embedder->Embed(ctx, asked);
        if (!vectors)
          return fail(base::Wrap(vectors.error(), fmt::format("embed {} chunks", asked.size())));
        // Answers are matched to texts by position, so a differing count would put vectors on the
        // wrong windows.
        if (vectors->size() != asked.size())
          return fail(base::Error::New(fmt::format("{} answered with {} vectors for {} texts",
                                                   port::Short(model), vectors->size(),
                                                   asked.size())));
        // asking holds places within the batch: if places 0 and 2 of 4 were reused, it is {1, 3},
        // and answer 1 lands in made[3].
        for (std::size_t j = 0; j < asking.size(); ++j) {
          auto& v = (*vectors)[j];
          if (static_cast<int>(v.size()) != model.Dimensions)
            return fail(base::Error::New(
                fmt::format("{} answered with {} dimensions", port::Short(model), v.size())));
          // Done before Bytes, so that the stored bytes, and the coarse bits taken from them, come
          // from the unit-length vector.
          embedding::Normalise(v);
          auto& m = made[asking[j]];
          m.Value = embedding::Bytes(v);
          m.Coarse = CoarseOf(m.Value);
        }
      }
      if (auto st = Vectors->SaveVectors(ctx, made); !st)
        return fail(base::Wrap(st.error(), fmt::format("write {} vectors", made.size())));
      // Counted after the save, so Embedded leaves out a batch that failed to be written.
      r.Embedded += static_cast<int>(count);
      r.Reused += reused;
      report();
      at += count;
    }
  }
  return {r, base::Ok()};
}

}  // namespace tarvo::core::usecase::source
