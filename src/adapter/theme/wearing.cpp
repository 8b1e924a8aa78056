/*
 * Offers the theme service through the port's types. Calls are handed to the Service, and its
 * answers are copied field by field or cast into their port counterparts. Watch() goes to the
 * service's catalogue directly, and `passing` owns the resulting watch, so dropping the port
 * object ends it.
 */
#include "adapter/theme/wearing.hpp"

#include <utility>

namespace tarvo::adapter::theme {

namespace {

// The folder's watch, passed on.
class passing final : public core::port::ThemeChanges {
 public:
  explicit passing(std::unique_ptr<Changes> inner) : inner_(std::move(inner)) {}
  std::optional<std::vector<std::string>> Next(const base::Context& ctx) override {
    return inner_->Next(ctx);
  }

 private:
  std::unique_ptr<Changes> inner_;
};

}  // namespace

core::port::Wardrobe Wearing::All() const {
  const Wardrobe w = s_.Themes();
  // The mode crosses by number here and in Choose(), so both enums must keep equal values: Dark is
  // 3 on either side.
  core::port::Wardrobe out{.Applied = w.Applied,
                           .Mode = static_cast<core::port::ThemeMode>(w.Mode)};
  for (const auto& t : w.Themes)
    out.Themes.push_back({.Name = t.Name, .Title = t.Title, .Shelf = t.Shelf, .Pinned = t.Pinned});
  return out;
}

std::string Wearing::Css(std::string_view name) const {
  return s_.Theme(name);
}

std::string Wearing::Choose(std::string_view name, core::port::ThemeMode mode) const {
  return s_.Choose(name, static_cast<Mode>(mode));
}

base::Result<std::unique_ptr<core::port::ThemeChanges>> Wearing::Watch(
    const base::Context& ctx) const {
  auto changes = s_.Catalogue.Watching(ctx, s_.Hold);
  if (!changes) return base::Fail(changes.error());
  return std::unique_ptr<core::port::ThemeChanges>(std::make_unique<passing>(std::move(*changes)));
}

}  // namespace tarvo::adapter::theme
