#include <chrono>

#include "core/ulid/ulid.hpp"
#include "core/usecase/note/notes.hpp"

namespace tarvo::core::usecase::note {

std::function<void()> Telling::begins(const base::Context& ctx, domain::Editing said) const {
  if (!Fn) return [] {};
  auto id = ulid::New(std::chrono::system_clock::now());
  if (!id) return [] {};
  said.Change = std::move(*id);
  said.Done = false;
  Fn(ctx, said);
  return [fn = Fn, ctx, said]() mutable {
    said.Done = true;
    fn(ctx, said);
  };
}

}  // namespace tarvo::core::usecase::note
