#include "adapter/index/note/repository.hpp"

#include <algorithm>
#include <optional>

#include "adapter/index/chunk/prepared.hpp"
#include "adapter/index/note/catalogue.hpp"
#include "base/utf.hpp"
#include "core/domain/names.hpp"

namespace tarvo::adapter::index::note {

namespace domain = core::domain;

namespace {

using chunk::Prepared;

std::optional<std::string_view> OrNull(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// The frontmatter column and the frontmatter error column of a note.
struct Front {
  std::optional<std::string> json;
  std::string error;
};

Front Frontmatter(const domain::Note& note) {
  Front f;
  std::string problem;
  const nlohmann::json& fm = note.Frontmatter;
  if (!fm.is_null() && !(fm.is_object() && fm.empty())) {
    try {
      f.json = fm.dump();  // objects keep their keys in ascending order
    } catch (const nlohmann::json::exception& e) {
      problem = std::string("frontmatter could not be stored: ") + e.what();
    }
  }
  if (problem.empty()) {
    f.error = note.FrontmatterErr;
  } else {
    f.error = std::string(base::TrimSpace(note.FrontmatterErr + "\n" + problem));
  }
  return f;
}

// One note inside the batch's transaction.
base::Status SaveOne(const base::Context& ctx, Prepared& st, chunk::Writer& chunks, int64_t vault,
                     const domain::Note& note, const core::window::Sizes& sizes) {
  const Front front = Frontmatter(note);
  auto saved =
      st.Int("save", vault, note.Ref.Path, domain::KindNote.str(), note.Ref.Size, note.Ref.MTime);
  if (!saved) return std::unexpected(saved.error());
  if (!*saved) return base::Fail("save: no row came back");
  const int64_t id = **saved;

  if (auto ok = st.Run("save_note", id, vault, domain::Basename(note.Ref.Path), note.Title,
                       OrNull(note.ID), front.json, OrNull(front.error));
      !ok) {
    return ok;
  }
  // What the previous version left; heading names go while the headings still say which.
  for (std::string_view name :
       {"clear_heading_names", "clear_headings", "clear_links", "clear_problems"}) {
    if (auto ok = st.Run(name, id); !ok) return ok;
  }

  const std::vector<chunk::Window> windows = Windows(note, sizes);
  if (auto ok = chunks.Replace(ctx, id, vault, windows); !ok) return ok;

  for (const domain::Heading& h : note.Headings) {
    if (auto ok = st.Run("insert_heading", id, h.Line, h.Level, h.Text); !ok) return ok;
  }
  if (auto ok = st.Run("insert_title", id, note.Title); !ok) return ok;
  if (auto ok = st.Run("insert_heading_names", id); !ok) return ok;

  if (!note.Links.empty()) {
    if (auto link = st.Get("insert_link"); !link) return std::unexpected(link.error());
    for (std::size_t i = 0; i < note.Links.size(); ++i) {
      const domain::Link& l = note.Links[i];
      if (auto ok = st.Run("insert_link", id, static_cast<int64_t>(i), l.Target.Scheme,
                           l.Target.Value, domain::Basename(l.Target.Value), l.Role.str(),
                           OrNull(l.Type), OrNull(l.Note), OrNull(l.Label));
          !ok) {
        return ok;
      }
    }
  }
  for (const std::string& p : note.Problems) {
    if (auto ok = st.Run("insert_problem", id, p); !ok) return ok;
  }
  return base::Ok();
}

}  // namespace

std::vector<chunk::Window> Windows(const domain::Note& note, const core::window::Sizes& sizes) {
  const std::string_view body = note.Body;
  std::vector<core::window::Place> places;
  places.reserve(note.Headings.size());
  for (const domain::Heading& h : note.Headings) places.push_back({h.Text, h.Offset});
  // The body is the tail of the file: its offset there is what the frontmatter takes.
  const int64_t at = std::max<int64_t>(0, note.Ref.Size - static_cast<int64_t>(body.size()));

  auto bytes = [&](const core::window::Window& w) {
    const auto from = std::clamp<int64_t>(w.Start, 0, static_cast<int64_t>(body.size()));
    const auto len = std::clamp<int64_t>(w.Length, 0, static_cast<int64_t>(body.size()) - from);
    return body.substr(from, len);
  };

  std::vector<chunk::Window> out;
  for (const core::window::Window& large : core::window::Cut(body, places, sizes)) {
    chunk::Window w;
    w.Start = at + large.Start;
    w.Length = large.Length;
    w.Location = large.Location;
    w.Text.reserve(note.Title.size() + 1 + large.Length);
    w.Text.append(note.Title).append("\n").append(bytes(large));
    w.Small.reserve(large.Small.size());
    for (const core::window::Window& small : large.Small) {
      chunk::Window s;
      s.Start = at + small.Start;
      s.Length = small.Length;
      s.Location = small.Location;
      s.Text = std::string(bytes(small));
      w.Small.push_back(std::move(s));
    }
    out.push_back(std::move(w));
  }
  if (out.empty()) {
    // An empty or illegible body is still found by its title.
    chunk::Window w;
    w.Start = at;
    w.Length = static_cast<int64_t>(body.size());
    w.Text = note.Title;
    out.push_back(std::move(w));
  }
  return out;
}

base::Status Repository::Save(const base::Context& ctx, std::string_view vaultID,
                              const std::vector<domain::Note>& notes) {
  if (notes.empty()) return base::Ok();
  auto lease = write_.Acquire(ctx);
  if (!lease) return std::unexpected(lease.error());
  auto tx = (*lease)->Begin();
  if (!tx) return std::unexpected(base::Wrap(tx.error(), "begin"));
  Prepared st(**lease, Catalogue());
  chunk::Writer chunks(**lease);
  auto vault = chunk::VaultRow(st, vaultID);
  if (!vault) return std::unexpected(vault.error());
  for (const domain::Note& note : notes) {
    if (auto ok = SaveOne(ctx, st, chunks, *vault, note, sizes_); !ok) {
      return std::unexpected(base::Wrap(ok.error(), note.Ref.Path));
    }
  }
  if (auto ok = tx->Commit(); !ok) return std::unexpected(base::Wrap(ok.error(), "commit"));
  return base::Ok();
}

base::Status Repository::Remove(const base::Context& ctx, std::string_view vaultID,
                                const std::vector<std::string>& paths) {
  if (paths.empty()) return base::Ok();
  auto lease = write_.Acquire(ctx);
  if (!lease) return std::unexpected(lease.error());
  auto tx = (*lease)->Begin();
  if (!tx) return std::unexpected(base::Wrap(tx.error(), "begin"));
  Prepared st(**lease, Catalogue());
  chunk::Writer chunks(**lease);
  auto vault = chunk::VaultRow(st, vaultID);
  if (!vault) return std::unexpected(vault.error());
  for (const std::string& path : paths) {
    auto id = st.IntAs(fmt::format("identify {}", path), "identify", *vault, path);
    if (!id) return std::unexpected(id.error());
    if (!*id) continue;  // not a note
    if (auto ok = chunks.Clear(ctx, **id); !ok) return ok;
    for (std::string_view name : {"clear_heading_names", "delete_title_name", "delete"}) {
      if (auto ok = st.Run(name, **id); !ok) return ok;
    }
  }
  if (auto ok = tx->Commit(); !ok) return std::unexpected(base::Wrap(ok.error(), "commit"));
  return base::Ok();
}

}  // namespace tarvo::adapter::index::note
