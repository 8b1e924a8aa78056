/*
 * Answers a query with passages by asking the index in up to three ways and merging the ranked
 * lists. Execute fills in unset parameters, gathers one ranking per way, passes them through Fuse
 * and then Collapse, and only then reads the text of the passages that are left. Hits by name do
 * double duty, as a ranking and as the sections Collapse puts first. A query that cannot be
 * embedded loses just its ranking by meaning; other index errors end the call.
 */
#include "core/usecase/search/search.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "core/port/vault_folder.hpp"
#include "core/text/source_text.hpp"

namespace tarvo::core::usecase::search {

const base::Error ErrNotAVector = base::Error::New("the query was not turned into a vector");

namespace {

using List = std::vector<domain::Passage>;

// A source is gone for a question when it no longer exists or the vault no longer holds it.
bool Gone(const base::Error& err) {
  return base::Is(err, base::ErrNotExist) || base::Is(err, port::ErrOutside) ||
         base::Is(err, port::ErrNotANote) || base::Is(err, text::ErrUnreadable);
}

}  // namespace

Parameters Typing(Way way, int limit) {
  Parameters p;
  p.Limit = limit > 0 ? limit : 20;
  p.Each = 1;
  // Five word hits are asked for per passage wanted, so a limit of 7 gives 35. The switch then
  // zeroes the ways not chosen; Execute leaves those zeros alone because one count is still
  // positive.
  p.Lexical = 5 * p.Limit;
  p.Dense = p.Limit;
  p.Named = p.Limit;
  p.Floor = 0.5;
  p.Growing = true;
  switch (way) {
    case Way::Words:
      p.Dense = p.Named = 0;
      break;
    case Way::Meaning:
      p.Lexical = p.Named = 0;
      break;
    case Way::Names:
      p.Lexical = p.Dense = 0;
      break;
    case Way::Unspecified:
      break;
  }
  return p;
}

List Fuse(const std::vector<List>& rankings) {
  struct Fused {
    domain::Passage Kept;
    double Score = 0;
  };
  std::map<int64_t, Fused> by;
  for (const auto& ranking : rankings)
    for (std::size_t i = 0; i < ranking.size(); ++i) {
      auto [it, fresh] = by.try_emplace(ranking[i].Chunk);
      if (fresh) it->second.Kept = ranking[i];
      // i counts from 0, so first place adds 1/61 and third 1/63. A chunk holding both scores
      // about 0.0323 and beats one that is first in a single list, at 0.0164.
      it->second.Score += 1.0 / (static_cast<double>(i) + 61.0);
    }
  std::vector<Fused*> order;
  order.reserve(by.size());
  for (auto& [_, f] : by) order.push_back(&f);
  std::sort(order.begin(), order.end(), [](const Fused* a, const Fused* b) {
    if (a->Score != b->Score) return a->Score > b->Score;
    return std::tie(a->Kept.Source, a->Kept.Chunk) < std::tie(b->Kept.Source, b->Kept.Chunk);
  });
  List out;
  out.reserve(order.size());
  for (const Fused* f : order) out.push_back(f->Kept);
  return out;
}

List Collapse(const List& fused, const List& sections, int each, int limit) {
  std::map<std::string, const domain::Passage*> sectionOf;
  // try_emplace keeps the first section met for a source, so sections must arrive best first.
  for (const auto& s : sections) sectionOf.try_emplace(s.Source, &s);
  std::set<std::tuple<std::string, int64_t, int64_t>> taken;
  std::map<std::string, int> per;
  std::set<std::string> offered;
  List out;
  auto offer = [&](const domain::Passage& p) {
    if (taken.contains({p.Source, p.Start, p.Length}) || per[p.Source] >= each) return;
    taken.insert({p.Source, p.Start, p.Length});
    ++per[p.Source];
    out.push_back(p);
  };
  for (const auto& p : fused) {
    // insert succeeds once per source, so the section is offered just before that source's first
    // passage. With each at 1 it takes the only place, and the passage that led to it is refused.
    if (auto it = sectionOf.find(p.Source); it != sectionOf.end() && offered.insert(p.Source).second) {
      offer(*it->second);
      if (static_cast<int>(out.size()) >= limit) break;
    }
    offer(p);
    if (static_cast<int>(out.size()) >= limit) break;
  }
  return out;
}

base::Result<List> Search::Execute(const base::Context& ctx, const domain::Vault& vault,
                                       std::string_view query, Parameters p) const {
  if (p.Limit <= 0) p.Limit = 20;
  if (p.Each <= 0) p.Each = 1;
  if (p.Lexical < 1 && p.Dense < 1 && p.Named < 1) {
    p.Lexical = 5 * p.Limit;
    p.Dense = p.Limit;
    p.Named = p.Limit;
  }
  if (p.Floor == 0) p.Floor = Floor != 0 ? Floor : 0.5;

  std::vector<List> rankings;
  List sections;
  if (p.Lexical > 0) {
    auto hits = Passages.Lexical(ctx, vault.ID, query, p.Of, p.Lexical, p.Growing);
    if (!hits) return std::unexpected(hits.error());
    rankings.push_back(std::move(*hits));
  }
  if (p.Named > 0) {
    auto hits = Passages.Named(ctx, vault.ID, query, p.Of, p.Named, p.Growing);
    if (!hits) return std::unexpected(hits.error());
    sections = *hits;
    rankings.push_back(std::move(*hits));
  }
  if (p.Dense > 0 && Embedder) {
    auto dense = [&]() -> base::Result<List> {
      auto vectors = Embedder->Embed(ctx, {std::string(query)});
      if (!vectors)
        return base::Fail(base::Error::Wrapping(
            ErrNotAVector.Message() + ": " + vectors.error().Message(),
            {ErrNotAVector, vectors.error()}));
      if (vectors->size() != 1)
        return base::Fail(base::Error::Wrapping(
            fmt::format("{}: the embedder answered with {} vectors for one query",
                        ErrNotAVector.Message(), vectors->size()),
            {ErrNotAVector}));
      return Passages.Nearest(ctx, vault.ID, port::Recipe(Embedder->Model()), vectors->front(),
                              p.Of, p.Dense, p.Floor);
    }();
    if (!dense) {
      // Checked first because a cancelled Embed call would also come back as ErrNotAVector, and
      // would otherwise pass for a query answered by words and names alone.
      if (auto st = ctx.Err(); !st) return std::unexpected(st.error());
      if (!base::Is(dense.error(), ErrNotAVector)) return std::unexpected(dense.error());
      if (Trouble) Trouble(dense.error());
    } else {
      rankings.push_back(std::move(*dense));
    }
  }

  // Texts are read after the cut to Limit, so a source found gone below leaves fewer passages;
  // none are fetched to replace them.
  List out = Collapse(Fuse(rankings), sections, p.Each, p.Limit);
  if (out.empty()) return out;

  // Each source's text once per question; passages of a source that went are dropped.
  auto sources = source::OpenTextSources(Readers, Derived, vault);
  if (!sources) return std::unexpected(sources.error());
  std::map<std::string, std::shared_ptr<const text::Document>> texts;
  List kept;
  kept.reserve(out.size());
  for (auto& passage : out) {
    auto it = texts.find(passage.Source);
    if (it == texts.end()) {
      auto doc = source::TextOf(ctx, vault, *sources->Reader, sources->Store.get(), Documents, Cache,
                                passage.Source, passage.TextFrom, passage.Hash);
      if (!doc && !Gone(doc.error()))
        return base::Fail(base::Wrap(doc.error(), fmt::format("read {}", passage.Source)));
      // A source that is gone is stored as null, so its other passages are dropped without trying
      // to read it again.
      it = texts.emplace(passage.Source, doc ? *doc : nullptr).first;
    }
    if (!it->second) continue;
    const std::string& t = it->second->Text;
    const auto size = static_cast<int64_t>(t.size());
    // Clips a passage that runs past the end: with 100 bytes, Start 90 and Length 50 give 10. A
    // start outside the text leaves Text as the index gave it.
    if (passage.Start >= 0 && passage.Start < size && passage.Length > 0)
      passage.Text = t.substr(passage.Start, std::min(passage.Length, size - passage.Start));
    kept.push_back(std::move(passage));
  }
  return kept;
}

}  // namespace tarvo::core::usecase::search
