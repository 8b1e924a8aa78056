#include "core/markdown/text.hpp"
#include "core/usecase/note/detail.hpp"
#include "core/usecase/note/notes.hpp"

namespace tarvo::core::usecase::note {

namespace {

// The body as SetBody will keep it, line breaks aside: normalised, ending with a line break.
std::string Kept(std::string_view body) {
  std::string kept = markdown::Normalised(body);
  if (!kept.empty() && kept.back() != '\n') kept.push_back('\n');
  return kept;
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
  const std::string now = Kept(body);
  std::function<void()> ends = [] {};
  detail::editing edit{Readers, Writers, Index, Now, fingerprint, false, std::nullopt};
  out = edit.apply(ctx, vault, where, [&](markdown::Document& doc) -> base::Status {
    std::string was = markdown::Normalised(doc.Body());
    if (was != now) {
      auto d = markdown::Differs(was, now);
      ends = detail::liveEdit{Telling}.begins(
          ctx, domain::Editing{.Path = where,
                               .From = markdown::Counted(was, d.Range.From),
                               .To = markdown::Counted(was, d.Range.To),
                               .Text = d.Text});
    }
    doc.SetBody(body);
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
    doc.SetBody(body);
    return base::Ok();
  });
}

}  // namespace tarvo::core::usecase::note
