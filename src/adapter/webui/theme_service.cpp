/*
 * Translates between the theme port of the core and the messages of the theme service. Each method
 * is a free function that takes the port first; registration binds the port by reference and hands
 * the service a callable without that argument. The three unary methods ask the port once and copy
 * the result into a response, while the stream keeps a watch open and sends a message for each
 * batch of names until either side ends.
 */
#include "adapter/webui/theme_service.hpp"

#include <functional>

#include "adapter/webui/connect/code.hpp"
#include "tarvo/v1/theme.pb.h"

namespace tarvo::adapter::webui {

namespace {

namespace v1 = ::tarvo::v1;
using connect::Call;
using Themes = core::port::Themes;
using Mode = core::port::ThemeMode;

v1::Shelf shelfOf(const std::string& shelf) {
  if (shelf == "preset") return v1::SHELF_PRESET;
  if (shelf == "mine") return v1::SHELF_MINE;
  // An unknown shelf name is passed on as unspecified and does not fail the whole list.
  return v1::SHELF_UNSPECIFIED;
}

base::Result<v1::ThemesResponse> onThemes(const Themes& themes, const Call&,
                                          const v1::ThemesRequest&) {
  const core::port::Wardrobe w = themes.All();
  v1::ThemesResponse r;
  for (const auto& t : w.Themes) {
    auto* m = r.add_themes();
    m->set_name(t.Name);
    m->set_title(t.Title);
    m->set_shelf(shelfOf(t.Shelf));
    m->set_pinned(t.Pinned);
  }
  r.set_applied(w.Applied);
  // The cast relies on the core's mode and the message's mode having the same numbers; a value
  // added or reordered in one must be matched in the other.
  r.set_mode(static_cast<v1::Mode>(w.Mode));
  return r;
}

base::Result<v1::ThemeResponse> onTheme(const Themes& themes, const Call&,
                                        const v1::ThemeRequest& req) {
  v1::ThemeResponse r;
  r.set_css(themes.Css(req.name()));
  return r;
}

Mode modeOf(v1::Mode m) {
  switch (m) {
    case v1::MODE_SYSTEM:
      return Mode::System;
    case v1::MODE_LIGHT:
      return Mode::Light;
    case v1::MODE_DARK:
      return Mode::Dark;
    // Covers unspecified as well as numbers this build does not know, which proto3 enums let
    // through.
    default:
      return Mode::Unspecified;
  }
}

base::Result<v1::ChooseResponse> onChoose(const Themes& themes, const Call&,
                                          const v1::ChooseRequest& req) {
  v1::ChooseResponse r;
  // The call itself succeeds even when the choice is refused; the page has to look at `failed`.
  r.set_failed(themes.Choose(req.name(), modeOf(req.mode())));
  return r;
}

base::Status onChanged(const Themes& themes, const Call& call, const v1::ChangedRequest&,
                       const std::function<bool(const v1::ChangedResponse&)>& send) {
  auto changes = themes.Watch(call.ctx);
  if (!changes) return base::Fail(connect::CodeError(connect::Code::kUnavailable, changes.error()));
  // Waits for the next batch of names; an empty result ends the loop, and the stream then closes
  // without an error.
  while (auto names = (*changes)->Next(call.ctx)) {
    v1::ChangedResponse r;
    for (auto& n : *names) r.add_names(std::move(n));
    if (!send(r)) break;  // the page went away
  }
  return base::Ok();
}

template <typename Req, typename Resp>
using UnaryFn = base::Result<Resp> (*)(const Themes&, const Call&, const Req&);

template <typename Req, typename Resp>
base::Status unary(connect::Service& service, const Themes& themes, std::string_view name,
                   UnaryFn<Req, Resp> fn) {
  // The function pointer is copied into the lambda but the themes are held by reference, which is
  // why they must outlive the service.
  return service.Unary<Req, Resp>(
      name, [fn, &themes](const Call& call, const Req& req) { return fn(themes, call, req); });
}

}  // namespace

base::Status RegisterThemeService(connect::Service& service, const Themes& themes) {
  // Request and response types are deduced from the function's signature. The first failed
  // registration is returned at once, leaving the methods before it registered.
  if (auto st = unary(service, themes, "Themes", &onThemes); !st) return st;
  if (auto st = unary(service, themes, "Theme", &onTheme); !st) return st;
  if (auto st = unary(service, themes, "Choose", &onChoose); !st) return st;
  return service.Stream<v1::ChangedRequest, v1::ChangedResponse>(
      "Changed", [&themes](const Call& call, const v1::ChangedRequest& req,
                           const std::function<bool(const v1::ChangedResponse&)>& send) {
        return onChanged(themes, call, req, send);
      });
}

}  // namespace tarvo::adapter::webui
