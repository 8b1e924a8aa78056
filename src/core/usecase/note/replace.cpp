#include "core/markdown/text.hpp"
#include "core/usecase/note/detail.hpp"
#include "core/usecase/note/notes.hpp"

namespace tarvo::core::usecase::note {

namespace {

bool Boundary(std::string_view s, std::size_t at) {
  return at >= s.size() || (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80;
}

// How much of `stood` the body holds: the longest beginning (cut at a character) that it
// finds, and what the body has from where that beginning stands. One pass over the body.
base::Error Lacking(std::string_view body, std::string_view stood) {
  auto found = markdown::LongestBeginning(body, stood);
  std::size_t low = found.Length;
  while (low > 0 && !Boundary(stood, low)) --low;
  if (low == 0) return NowhereError("", "");
  std::string matched(stood.substr(0, low));
  std::size_t from = found.At;
  std::size_t to = std::min(body.size(), from + stood.size());
  while (!Boundary(body, to)) ++to;
  return NowhereError(std::move(matched), std::string(body.substr(from, to - from)));
}

}  // namespace

Outcome<Replaced> Replace::Execute(const base::Context& ctx, const domain::Vault& vault,
                                   std::string_view path, std::string_view stood_given,
                                   std::string_view becomes_given) const {
  Outcome<Replaced> out;
  if (stood_given.empty()) {
    out.Status = base::Fail("name the text to replace");
    return out;
  }
  // The body is compared with its line breaks normalised; so are the texts quoted from it.
  const std::string stood = markdown::Normalised(stood_given);
  const std::string becomes = markdown::Normalised(becomes_given);
  const std::string where = detail::Cleaned(path);
  std::function<void()> ends = [] {};
  Replaced done;

  detail::editing edit{Readers, Writers, Index, Now, {}, false, std::nullopt};
  auto written = edit.apply(ctx, vault, where, [&](markdown::Document& doc) -> base::Status {
    const std::string body = markdown::Normalised(doc.Body());
    auto found = markdown::Where(body, stood);
    if (found.At.size() > 1) return base::Fail(TwiceError(static_cast<int>(found.At.size())));
    if (found.At.empty()) {
      if (!becomes.empty() && body.find(becomes) != std::string::npos)
        return base::Fail(ErrAlreadyWritten);
      return base::Fail(Lacking(body, stood));
    }
    const auto s = static_cast<std::size_t>(found.At.front().From);
    const auto e = static_cast<std::size_t>(found.At.front().To);
    std::string now = body.substr(0, s) + becomes + body.substr(e);
    if (auto ok = detail::Sized(now.size()); !ok) return ok;
    ends = detail::liveEdit{Telling}.begins(ctx, domain::Editing{.Path = where,
                                                                 .From = markdown::Counted(body, s),
                                                                 .To = markdown::Counted(body, e),
                                                                 .Text = becomes});
    done.Stretch = {static_cast<int64_t>(s), static_cast<int64_t>(s + becomes.size())};
    done.Stood = body.substr(s, e - s);
    done.Plainly = found.Plainly;
    // Only the stretch changes: every other byte of the body, line endings included, stays.
    doc.ReplaceInBody(s, e, becomes);
    return base::Ok();
  });
  ends();
  out.Status = std::move(written.Status);
  out.Stage = written.Stage;
  if (!detail::Unset(written.Result)) {
    done.At = std::move(written.Result);
    out.Result = std::move(done);
  }
  return out;
}

}  // namespace tarvo::core::usecase::note
