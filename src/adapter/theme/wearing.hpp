// The theme service as the window's ThemeService sees it: the Themes port over a Service, which
// must outlive it. Safe from any thread as the Service is.
#pragma once

#include "adapter/theme/service.hpp"
#include "core/port/themes.hpp"

namespace tarvo::adapter::theme {

class Wearing final : public core::port::Themes {
 public:
  explicit Wearing(const Service& service) : s_(service) {}

  core::port::Wardrobe All() const override;
  std::string Css(std::string_view name) const override;
  std::string Choose(std::string_view name, core::port::ThemeMode mode) const override;
  base::Result<std::unique_ptr<core::port::ThemeChanges>> Watch(
      const base::Context& ctx) const override;

 private:
  const Service& s_;
};

}  // namespace tarvo::adapter::theme
