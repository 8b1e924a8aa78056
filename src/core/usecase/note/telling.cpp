/*
 * Announces a live edit twice under one fresh ULID: at once with Done false, then with Done true
 * when the caller runs the function it got back.
 */
#include <chrono>

#include "core/ulid/ulid.hpp"
#include "core/usecase/note/detail.hpp"

namespace tarvo::core::usecase::note {

std::function<void()> detail::liveEdit::begins(const base::Context& ctx,
                                               domain::Editing said) const {
  if (!tell) return [] {};
  auto id = ulid::New(std::chrono::system_clock::now());
  if (!id) return [] {};
  said.Change = std::move(*id);
  said.Done = false;
  tell(ctx, said);
  return [fn = tell, ctx, said]() mutable {
    said.Done = true;
    fn(ctx, said);
  };
}

}  // namespace tarvo::core::usecase::note
