#include "adapter/index/note/repository.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "adapter/index/asking.hpp"
#include "adapter/index/note/catalogue.hpp"
#include "adapter/index/prepared.hpp"
#include "adapter/index/write.hpp"
#include "base/utf.hpp"
#include "core/domain/names.hpp"

namespace tarvo::adapter::index::note {

namespace domain = core::domain;

namespace {

std::optional<std::string_view> OrNull(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// The frontmatter column and the frontmatter error column of a note.
struct Front {
  std::optional<std::string> json;
  std::string error;
};

// Whether the note has a frontmatter map: a block above the body that was read. A note without
// one is its body alone (the body is the tail of the file), so a block shows as bytes before the
// body; a block that could not be read leaves its reason instead. An empty map `{}` (or an empty
// block) is a map with no keys, not the absence of one.
bool HasFrontmatter(const domain::Note& note) {
  if (!note.Frontmatter->is_object()) return false;
  if (!note.Frontmatter->empty()) return true;
  return note.FrontmatterErr.empty() && note.Ref.Size > static_cast<int64_t>(note.Body.size());
}

Front Frontmatter(const domain::Note& note) {
  Front f;
  std::string problem;
  if (HasFrontmatter(note)) {
    try {
      f.json = note.Frontmatter->dump();  // objects keep their keys in ascending order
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

// Removes the full-text rows of a note's headings, one by one: a delete that found them through
// a subquery would cost a statement savepoint (see chunk::Writer).
base::Status ClearHeadingNames(Prepared& st, int64_t note) {
  std::vector<int64_t> ids;
  auto listed = Rows(
      st, "heading_ids", [&](const Stmt& r) { ids.push_back(r.Int(0)); }, note);
  if (!listed) return listed;
  for (int64_t id : ids) {
    if (auto ok = st.Run("delete_heading_name", id); !ok) return ok;
  }
  return base::Ok();
}

// A heading as the index holds it.
struct HeldHeading {
  int64_t id = 0;
  int64_t line = 0;
  int64_t level = 0;
  std::string text;
};

// Whether the index holds the note's headings with the same words and levels in the same order;
// their lines may differ.
bool SameHeadings(const std::vector<HeldHeading>& held, const std::vector<domain::Heading>& now) {
  return std::equal(held.begin(), held.end(), now.begin(), now.end(),
                    [](const HeldHeading& h, const domain::Heading& n) {
                      return h.level == n.Level && h.text == n.Text;
                    });
}

// Gives the held headings the lines they have now. A note's lines are unique, so the headings
// that move down go first from the last, then those that move up from the first: no heading
// takes a line another still holds.
base::Status MoveHeadings(Prepared& st, const std::vector<HeldHeading>& held,
                          const std::vector<domain::Heading>& now) {
  for (std::size_t i = held.size(); i-- > 0;) {
    if (now[i].Line <= held[i].line) continue;
    if (auto ok = st.Run("move_heading", now[i].Line, held[i].id); !ok) return ok;
  }
  for (std::size_t i = 0; i < held.size(); ++i) {
    if (now[i].Line >= held[i].line) continue;
    if (auto ok = st.Run("move_heading", now[i].Line, held[i].id); !ok) return ok;
  }
  return base::Ok();
}

base::Result<std::vector<HeldHeading>> HeldHeadings(Prepared& st, int64_t note) {
  std::vector<HeldHeading> out;
  auto ok = Rows(
      st, "held_headings",
      [&](const Stmt& r) {
        out.push_back({r.Int(0), r.Int(1), r.Int(2), r.Text(3)});
      },
      note);
  if (!ok) return std::unexpected(ok.error());
  return out;
}

// Whether the index holds the note's links as they are now, in the same order.
base::Result<bool> SameLinks(Prepared& st, int64_t note, const std::vector<domain::Link>& now) {
  std::size_t i = 0;
  bool same = true;
  auto ok = Rows(
      st, "held_links",
      [&](const Stmt& r) {
        // Empty words are held as NULL, which reads back as empty.
        same = same && i < now.size() && r.View(0) == now[i].Target.Scheme &&
               r.View(1) == now[i].Target.Value && r.View(2) == now[i].Role.str() &&
               r.View(3) == now[i].Type && r.View(4) == now[i].Note && r.View(5) == now[i].Label;
        ++i;
      },
      note);
  if (!ok) return std::unexpected(ok.error());
  return same && i == now.size();
}

// The source row of a note, recorded or updated; true when it was made now.
base::Result<std::pair<int64_t, bool>> SaveSource(Prepared& st, int64_t vault,
                                                  const domain::Note& note) {
  auto held = st.Int("source_at", vault, note.Ref.Path);
  if (!held) return std::unexpected(base::Wrap(held.error(), "save"));
  if (*held) {
    if (auto ok = st.Run("touch_source", note.Ref.Size, note.Ref.MTime, **held); !ok) {
      return std::unexpected(base::Wrap(ok.error(), "save"));
    }
    return std::pair{**held, false};
  }
  if (auto ok = st.Run("insert_source", vault, note.Ref.Path, domain::KindNote.str(), note.Ref.Size,
                       note.Ref.MTime);
      !ok) {
    return std::unexpected(base::Wrap(ok.error(), "save"));
  }
  return std::pair{st.Connection().LastInsertRowid(), true};
}

// One note inside the batch's transaction, with its windows already cut and hashed.
base::Status SaveOne(const base::Context& ctx, Prepared& st, chunk::Writer& chunks, int64_t vault,
                     const domain::Note& note, const std::vector<chunk::Window>& windows) {
  const Front front = Frontmatter(note);
  auto saved = SaveSource(st, vault, note);
  if (!saved) return std::unexpected(saved.error());
  const auto [id, fresh] = *saved;

  // A note saved again mostly keeps its title, headings and links while its text changes; rows
  // that would be written back as they are, full-text rows above all, are left alone.
  bool sameTitle = false, sameHeadings = false, sameLinks = false;
  std::vector<HeldHeading> heldHeadings;
  if (!fresh) {
    auto title = Rows(
        st, "held_title", [&](const Stmt& r) { sameTitle = r.View(0) == note.Title; }, id);
    if (!title) return title;
    auto headings = HeldHeadings(st, id);
    if (!headings) return std::unexpected(headings.error());
    heldHeadings = std::move(*headings);
    sameHeadings = SameHeadings(heldHeadings, note.Headings);
    auto links = SameLinks(st, id, note.Links);
    if (!links) return std::unexpected(links.error());
    sameLinks = *links;
  }

  if (auto ok = st.Run("save_note", id, vault, domain::Basename(note.Ref.Path), note.Title,
                       OrNull(note.ID), front.json, OrNull(front.error));
      !ok) {
    return ok;
  }
  // The windows first: their writes that cascade open statement savepoints, which cost least
  // before this note touched any full-text table.
  if (auto ok = chunks.Replace(ctx, id, vault, windows, {.Fresh = fresh, .Parts = false}); !ok) {
    return ok;
  }

  // What the previous version left that differs (a fresh source has nothing); heading names go
  // while the headings still say which.
  if (!fresh) {
    if (!sameHeadings) {
      if (auto ok = ClearHeadingNames(st, id); !ok) return ok;
      if (auto ok = st.Run("clear_headings", id); !ok) return ok;
    } else if (auto ok = MoveHeadings(st, heldHeadings, note.Headings); !ok) {
      return ok;
    }
    if (!sameTitle) {
      if (auto ok = st.Run("delete_title_name", id); !ok) return ok;
    }
    if (!sameLinks) {
      if (auto ok = st.Run("clear_links", id); !ok) return ok;
    }
    if (auto ok = st.Run("clear_problems", id); !ok) return ok;
  }

  // Each heading and its full-text row, keyed by the heading's new number.
  if (!sameHeadings) {
    for (const domain::Heading& h : note.Headings) {
      if (auto ok = st.Run("insert_heading", id, h.Line, h.Level, h.Text); !ok) return ok;
      const int64_t heading = st.Connection().LastInsertRowid();
      if (auto ok = st.Run("insert_heading_name", heading, h.Text); !ok) return ok;
    }
  }
  if (!sameTitle) {
    if (auto ok = st.Run("insert_title", id, note.Title); !ok) return ok;
  }

  for (std::size_t i = 0; !sameLinks && i < note.Links.size(); ++i) {
    const domain::Link& l = note.Links[i];
    if (auto ok = st.Run("insert_link", id, static_cast<int64_t>(i), l.Target.Scheme,
                         l.Target.Value, domain::Basename(l.Target.Value), l.Role.str(),
                         OrNull(l.Type), OrNull(l.Note), OrNull(l.Label));
        !ok) {
      return ok;
    }
  }
  for (const std::string& p : note.Problems) {
    if (auto ok = st.Run("insert_problem", id, p); !ok) return ok;
  }
  return base::Ok();
}

// The windows of a batch's notes, cut and hashed ahead of the writer. A batch of a few notes is
// cut in place; a larger one on a helper thread that stays at most kAhead notes in front, so
// that cutting and hashing overlap the inserts and the memory held stays bounded.
class Cutting {
 public:
  static constexpr std::size_t kInPlace = 4;
  static constexpr std::size_t kAhead = 32;

  Cutting(const std::vector<domain::Note>& notes, const core::window::Sizes& sizes)
      : notes_(notes), sizes_(sizes), cuts_(notes.size()) {
    if (notes.size() > kInPlace) {
      worker_ = std::jthread([this](std::stop_token stop) { Run(stop); });
    }
  }

  // The windows of note `i`, taken in order, waiting while they are being made.
  std::vector<chunk::Window> Take(std::size_t i) {
    if (!worker_.joinable()) return Cut(notes_[i]);
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return ready_ > i; });
    taken_ = i + 1;
    cv_.notify_all();
    return std::move(cuts_[i]);
  }

 private:
  std::vector<chunk::Window> Cut(const domain::Note& note) const {
    std::vector<chunk::Window> windows = Windows(note, sizes_);
    for (chunk::Window& w : windows) {
      w.Hash = chunk::HashOf(w.Text);
      for (chunk::Window& s : w.Small) s.Hash = chunk::HashOf(s.Text);
    }
    return windows;
  }

  void Run(std::stop_token stop) {
    for (std::size_t i = 0; i < notes_.size(); ++i) {
      {
        std::unique_lock lk(mu_);
        cv_.wait(lk, stop, [&] { return i < taken_ + kAhead; });
        if (stop.stop_requested()) return;
      }
      std::vector<chunk::Window> windows = Cut(notes_[i]);
      std::lock_guard lk(mu_);
      cuts_[i] = std::move(windows);
      ready_ = i + 1;
      cv_.notify_all();
    }
  }

  const std::vector<domain::Note>& notes_;
  const core::window::Sizes sizes_;
  std::vector<std::vector<chunk::Window>> cuts_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::size_t ready_ = 0;  // notes cut
  std::size_t taken_ = 0;  // notes handed to the writer
  std::jthread worker_;    // last: stopped and joined before the rest goes
};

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
  Cutting cutting(notes, sizes_);
  return Write(ctx, write_, Catalogue(), [&](Prepared& st) -> base::Status {
    chunk::Writer chunks(st.Connection());
    auto vault = chunk::VaultRow(st, vaultID);
    if (!vault) return std::unexpected(vault.error());
    for (std::size_t i = 0; i < notes.size(); ++i) {
      const domain::Note& note = notes[i];
      if (auto ok = SaveOne(ctx, st, chunks, *vault, note, cutting.Take(i)); !ok) {
        return std::unexpected(base::Wrap(ok.error(), note.Ref.Path));
      }
    }
    return base::Ok();
  });
}

base::Status Repository::Remove(const base::Context& ctx, std::string_view vaultID,
                                const std::vector<std::string>& paths) {
  if (paths.empty()) return base::Ok();
  return Write(ctx, write_, Catalogue(), [&](Prepared& st) -> base::Status {
    chunk::Writer chunks(st.Connection());
    auto vault = chunk::VaultRow(st, vaultID);
    if (!vault) return std::unexpected(vault.error());
    for (const std::string& path : paths) {
      auto id = st.IntAs(fmt::format("identify {}", path), "identify", *vault, path);
      if (!id) return std::unexpected(id.error());
      if (!*id) continue;  // not a note
      if (auto ok = chunks.Clear(ctx, **id); !ok) return ok;
      if (auto ok = ClearHeadingNames(st, **id); !ok) return ok;
      for (std::string_view name : {"delete_title_name", "delete"}) {
        if (auto ok = st.Run(name, **id); !ok) return ok;
      }
    }
    return base::Ok();
  });
}

}  // namespace tarvo::adapter::index::note
