/*
 * Makes a new note in one pass: the title gives the file name, the links and sizes are checked,
 * the bytes are composed in memory, and only then is a writer opened. Until the file is created a
 * failure leaves the vault untouched. After that the outcome's stage tells how far it got, since a
 * failed index refresh does not take the file back.
 */
#include <fmt/format.h>

#include "base/utf.hpp"
#include "base/vault_path.hpp"
#include "core/domain/names.hpp"
#include "core/markdown/text.hpp"
#include "core/ulid/ulid.hpp"
#include "core/usecase/note/detail.hpp"
#include "core/usecase/note/links.hpp"
#include "core/usecase/note/notes.hpp"
#include "core/usecase/note/reach.hpp"

namespace tarvo::core::usecase::note {

Outcome<Created> Create::Execute(const base::Context& ctx, const domain::Vault& vault,
                                 const NewNote& note) const {
  Outcome<Created> out;
  // Hands back `out` as filled so far, so a failure after the write still carries the path, the
  // identifier and the stage.
  auto failed = [&](base::Error err) {
    out.Status = base::Fail(std::move(err));
    return out;
  };

  const std::string title(base::TrimSpace(note.Title));
  auto named = detail::nameOf(title);
  if (!named) return failed(named.error());
  const auto& [name, exact] = *named;

  // An extension set without its dot gets one: "md" becomes ".md".
  std::string extension = Extension.empty() ? ".md" : Extension;
  if (!extension.starts_with(".")) extension = "." + extension;
  const std::string path = base::JoinPath(note.Folder, name + extension);

  // The title becomes a heading line only when the file name does not say it exactly, so only then
  // must it be fit for one.
  if (!exact && !markdown::Headable(title)) return failed(base::Wrap(ErrNotAHeading, title));
  for (const auto& link : note.Links)
    if (auto ok = Writable(link); !ok) return failed(ok.error());
  if (auto ok = detail::Prose(note.Body); !ok) return failed(ok.error());

  // A link by name that the index would resolve to the new note itself.
  if (Names != nullptr) {
    for (const auto& link : note.Links) {
      if (link.Target.Scheme != "name") continue;
      // The new path goes in as an extra candidate because the index cannot hold it yet.
      auto to = reach::Resolve(ctx, *Names, vault.ID, path, link.Target.Value, path);
      if (!to) return failed(to.error());
      if (*to == path)
        return failed(base::Wrap(
            ErrSelfLink, fmt::format("{}: {} {}", path, link.Role.str(), link.Target.Written())));
    }
  }

  auto id = ulid::New(detail::Time(Now));
  if (!id) return failed(id.error());

  std::string body = exact ? note.Body : "# " + title + "\n\n" + note.Body;
  if (auto ok = detail::Sized(body.size()); !ok) return failed(ok.error());
  std::string content = markdown::Create(*id, body);
  if (!note.Links.empty()) {
    auto doc = markdown::Document::Open(content);
    if (!doc) return failed(base::Wrap(doc.error(), path));
    for (const auto& link : note.Links)
      if (auto ok = doc->AddLink(link); !ok) return failed(base::Wrap(ok.error(), path));
    content = doc->Bytes();
  }
  // Measured again because the frontmatter and its links have grown the text since the first
  // check.
  if (auto ok = detail::ReadsBack(path, content.size()); !ok) return failed(ok.error());

  auto writer = Writers.Open(vault);
  if (!writer) return failed(writer.error());
  if (auto made = (*writer)->Create(ctx, path, content); !made) return failed(made.error());
  out.Result.Path = path;
  out.Result.Identifier = *id;
  out.Result.Title = title;
  out.Stage = Stage::Written;

  if (Index) {
    if (auto ok = Index(ctx, vault, {path}); !ok) return failed(ok.error());
  }
  // Reached without an index too; a failure in the lookup below therefore reports Indexed.
  out.Stage = Stage::Indexed;
  if (Names != nullptr) {
    auto sharing = Names->Named(ctx, vault.ID, domain::Basename(path));
    if (!sharing) return failed(sharing.error());
    for (auto& other : *sharing)
      if (other != path) out.Result.Shares.push_back(std::move(other));
  }
  return out;
}

}  // namespace tarvo::core::usecase::note
