#include <optional>

#include "core/markdown/text.hpp"
#include "core/usecase/note/detail.hpp"
#include "core/usecase/note/notes.hpp"

namespace tarvo::core::usecase::note {

namespace {

// The body `body` will make of the note's, line breaks aside: normalised, ending with a line
// break unless the body it replaces ended without one.
std::string Kept(const markdown::Document& doc, std::string_view body) {
  std::string kept = markdown::Normalised(body);
  const bool open = !doc.Body().empty() && doc.Body().back() != '\n';
  if (!kept.empty() && kept.back() != '\n' && !open) kept.push_back('\n');
  return kept;
}

// Makes the note's body `now` (as Kept gives it) by replacing only the stretch that differs:
// the bytes around it, line endings of every kind included, stay as they were. Returns what
// changed, or nothing when the body already says `now`.
std::optional<markdown::Difference> Rewrite(markdown::Document& doc, const std::string& now) {
  const std::string was = markdown::Normalised(doc.Body());
  if (was == now) return std::nullopt;
  auto d = markdown::Differs(was, now);
  doc.ReplaceInBody(static_cast<std::size_t>(d.Range.From), static_cast<std::size_t>(d.Range.To),
                    d.Text);
  return d;
}

}  // namespace

Outcome<domain::FileRef> Write::Execute(const base::Context& ctx, const domain::Vault& vault,
                                        std::string_view path, std::string_view body,
                                        const domain::FileRef& fingerprint) const {
  Outcome<domain::FileRef> out;
  if (auto ok = detail::Prose(body); !ok) {
    out.Status = ok;
    return out;
  }
  if (auto ok = detail::Sized(body.size()); !ok) {
    out.Status = ok;
    return out;
  }
  const std::string where = detail::Cleaned(path);
  std::function<void()> ends = [] {};
  detail::editing edit{Readers, Writers, Index, Now, fingerprint, false, std::nullopt};
  out = edit.apply(ctx, vault, where, [&](markdown::Document& doc) -> base::Status {
    const std::string was = markdown::Normalised(doc.Body());
    if (auto d = Rewrite(doc, Kept(doc, body)))
      ends = detail::liveEdit{Telling}.begins(
          ctx, domain::Editing{.Path = where,
                               .From = markdown::Counted(was, d->Range.From),
                               .To = markdown::Counted(was, d->Range.To),
                               .Text = d->Text});
    return base::Ok();
  });
  ends();
  return out;
}

Outcome<domain::FileRef> Write::Save(const base::Context& ctx, const domain::Vault& vault,
                                     std::string_view path, std::string_view body,
                                     const std::optional<Seen>& seen) const {
  Outcome<domain::FileRef> out;
  if (auto ok = detail::Sized(body.size()); !ok) {
    out.Status = ok;
    return out;
  }
  if (auto ok = detail::Prose(body); !ok) {
    out.Status = ok;
    return out;
  }
  detail::editing edit{Readers, Writers, Index, Now, {}, true, seen};
  return edit.apply(ctx, vault, path, [&](markdown::Document& doc) -> base::Status {
    (void)Rewrite(doc, Kept(doc, body));
    return base::Ok();
  });
}

}  // namespace tarvo::core::usecase::note
