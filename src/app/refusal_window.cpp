/*
 * Renders the refusal once and gives that same answer to every request of a small window,
 * returning what the window's run loop returns.
 */
#include "app/refusal_window.hpp"

#include "app/shell/shell.hpp"

namespace tarvo::app {

base::Status ShowRefusal(const refusal& r, double zoom) {
  // Declared before `app`, whose asset callback refers to it, so it outlives that callback.
  shell::Response answer{200, {{"Content-Type", "text/html; charset=utf-8"}}, page(r)};
  shell::Application app(
      {.Name = "tarvo", .Assets = [&answer](const shell::Request&) { return answer; }});
  return app.Run([zoom](shell::Application& a) {
    a.Open({.Title = "tarvo", .Width = 720, .Height = 520, .Zoom = zoom, .Address = "/"});
  });
}

}  // namespace tarvo::app
