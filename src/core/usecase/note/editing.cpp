// The one guarded path every change of an existing note takes. What must stay true: the file is
// read, changed and written under the vault's write lock; the write is guarded by a fingerprint
// taken before the file was read, so a change made by another program at any moment between
// the look and the write fails the write instead of being overwritten; and a failure at any
// step leaves the file as it was.
#include <fmt/format.h>

#include "core/markdown/text.hpp"
#include "core/ulid/ulid.hpp"
#include "core/usecase/note/detail.hpp"
#include "core/usecase/note/notes.hpp"

namespace tarvo::core::usecase::note {

Outcome<domain::FileRef> detail::editing::apply(
    const base::Context& ctx, const domain::Vault& vault, std::string_view given,
    const std::function<base::Status(markdown::Document&)>& change) const {
  Outcome<domain::FileRef> out;
  auto failed = [&](base::Error err) {
    out.Status = base::Fail(std::move(err));
    return out;
  };
  const std::string path = detail::Cleaned(given);

  auto held = writers.Hold(ctx, vault);
  if (!held) return failed(held.error());
  port::Release release = std::move(*held);

  auto reader = readers.Open(vault);
  if (!reader) return failed(reader.error());
  // The look comes before the read: whatever happens to the file after it makes the guarded
  // write fail. A save (overwrite) is guarded by it too when the file is there, so that a file
  // another program writes while this change runs is never replaced unseen.
  auto looked = (*reader)->Stat(ctx, path);

  auto raw = (*reader)->Read(ctx, path);
  if (!raw) {
    const bool missing = base::Is(raw.error(), base::ErrNotExist);
    if (!overwrite || !missing) {
      // The reader's failure names the path already.
      base::Error err = raw.error();
      // A note that is not there also answers to ErrNoNote, with the same words.
      if (missing) err = base::Error::Wrapping(err.Message(), {err, ErrNoNote});
      return failed(std::move(err));
    }
    raw = std::string();
  }

  domain::FileRef guard;
  if (!detail::Unset(fingerprint)) {
    guard = fingerprint;
  } else if (!overwrite) {
    if (!looked) return failed(base::Wrap(looked.error(), fmt::format("look at {}", path)));
    guard = *looked;
  } else if (looked) {
    guard = *looked;
  }

  auto doc = markdown::Document::Open(*raw);
  if (!doc) return failed(base::Wrap(doc.error(), path));

  if (seen && looked) {
    bool prose_moved = markdown::Normalised(doc->Body()) != markdown::Normalised(seen->Prose);
    if (prose_moved && !looked->Unchanged(seen->At))
      return failed(base::Wrap(port::ErrChanged, fmt::format("write {}", path)));
  }

  if (auto done = change(*doc); !done) return failed(base::Wrap(done.error(), path));

  if (!overwrite && !doc->Identifier().second) {
    auto id = ulid::New(detail::Time(now));
    if (!id) return failed(base::Wrap(id.error(), path));
    if (auto set = doc->SetIdentifier(*id); !set) return failed(base::Wrap(set.error(), path));
  }

  std::string bytes = doc->Bytes();
  if (auto ok = detail::ReadsBack(path, bytes.size()); !ok) return failed(ok.error());
  auto writer = writers.Open(vault);
  if (!writer) return failed(writer.error());
  auto written = (*writer)->Write(ctx, path, bytes, guard);
  if (!written) return failed(written.error());
  out.Result = std::move(*written);
  out.Stage = Stage::Written;
  release();

  if (index) out.Status = index(ctx, vault, {path});
  if (out.Status) out.Stage = Stage::Indexed;
  return out;
}

}  // namespace tarvo::core::usecase::note
