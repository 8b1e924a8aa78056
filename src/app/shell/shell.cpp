#define G_LOG_DOMAIN "tarvo-shell"

#include "app/shell/shell.hpp"

#include <fmt/format.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <atomic>
#include <csignal>
#include <cstdlib>

namespace tarvo::app::shell {

namespace {

constexpr const char* kScheme = "tarvo";
constexpr std::string_view kOrigin = "tarvo://app";

}  // namespace

struct Window::Impl {
  GtkWindow* window = nullptr;  // cleared by GTK when the window is finalised
  WebKitWebView* view = nullptr;
  std::function<bool()> closing;
};

struct Application::Impl {
  Options options;
  GtkApplication* app = nullptr;
  std::vector<std::unique_ptr<Window>> windows;
  std::function<void(Application&)> started;
  Application* self = nullptr;

  void AskToQuit() {
    if (!app) return;
    if (options.MayQuit && !options.MayQuit()) return;
    g_application_quit(G_APPLICATION(app));
  }
};

namespace {

// The application whose handler answers the scheme: the scheme is registered once per process
// on the default web context, which outlives any one Application.
std::atomic<Application::Impl*> current{nullptr};

std::string ReadAll(GInputStream* stream) {
  std::string out;
  if (!stream) return out;
  char buf[16384];
  for (;;) {
    gssize n = g_input_stream_read(stream, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

void Answer(WebKitURISchemeRequest* request, const Response& r) {
  GBytes* bytes = g_bytes_new(r.Body.data(), r.Body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.Body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.Status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : r.Headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    // The content type is also given on its own: the loader reads it from there.
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void OnSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
  Application::Impl* app = current.load();
  if (!app || !app->options.Assets) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "nothing serves this address");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  Request req;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  req.Method = method ? method : "GET";
  req.Uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  req.Path = path && *path ? path : "/";
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        h,
        +[](const char* name, const char* value, gpointer out) {
          static_cast<std::vector<Header>*>(out)->emplace_back(name, value);
        },
        &req.Headers);
  }
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
    req.Body = ReadAll(body);
    g_object_unref(body);
  }
  Answer(request, app->options.Assets(req));
}

void RegisterScheme() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, kScheme, OnSchemeRequest, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

std::string NoDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!x || !*x) && (!wayland || !*wayland))
    return "no display to show a window on: neither DISPLAY nor WAYLAND_DISPLAY is set";
  return fmt::format("cannot open the display {}", x && *x ? x : wayland);
}

gboolean OnSignal(gpointer data) {
  static_cast<Application::Impl*>(data)->AskToQuit();
  return G_SOURCE_CONTINUE;
}

}  // namespace

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Window::~Window() {
  if (impl_->window)
    g_object_remove_weak_pointer(G_OBJECT(impl_->window),
                                 reinterpret_cast<gpointer*>(&impl_->window));
}

void Window::SetTitle(std::string_view title) {
  if (impl_->window) gtk_window_set_title(impl_->window, std::string(title).c_str());
}

void Window::SetZoom(double zoom) {
  if (impl_->window) webkit_web_view_set_zoom_level(impl_->view, zoom);
}

void Window::Close() {
  if (impl_->window) gtk_window_close(impl_->window);
}

void Window::OnClosing(std::function<bool()> closing) {
  impl_->closing = std::move(closing);
}

bool Window::Showing() const {
  return impl_->window != nullptr;
}

Application::Application(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->self = this;
}

Application::~Application() = default;

base::Status Application::Run(std::function<void(Application&)> started) {
  // The standard output belongs to the program's own progress lines, so the toolkit's messages
  // (debug ones included) go to the standard error.
  g_log_writer_default_set_use_stderr(TRUE);
  if (!gtk_init_check()) return base::Fail(NoDisplay());
  // A page that goes away while its answer is written must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  g_set_application_name(impl_->options.Name.c_str());

  impl_->started = std::move(started);
  impl_->app = gtk_application_new(impl_->options.Id.c_str(), G_APPLICATION_NON_UNIQUE);
  current.store(impl_.get());
  RegisterScheme();

  g_signal_connect(impl_->app, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                     auto* impl = static_cast<Impl*>(data);
                     if (impl->started) impl->started(*impl->self);
                   }),
                   impl_.get());

  GSimpleAction* quit = g_simple_action_new("quit", nullptr);
  g_signal_connect(quit, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                     static_cast<Impl*>(data)->AskToQuit();
                   }),
                   impl_.get());
  g_action_map_add_action(G_ACTION_MAP(impl_->app), G_ACTION(quit));
  g_object_unref(quit);
  const char* quitKeys[] = {"<Control>q", nullptr};
  gtk_application_set_accels_for_action(impl_->app, "app.quit", quitKeys);

  guint signals[] = {g_unix_signal_add(SIGTERM, OnSignal, impl_.get()),
                     g_unix_signal_add(SIGINT, OnSignal, impl_.get()),
                     g_unix_signal_add(SIGHUP, OnSignal, impl_.get())};

  int status = g_application_run(G_APPLICATION(impl_->app), 0, nullptr);

  for (guint id : signals) g_source_remove(id);
  for (auto& w : impl_->windows)
    if (w->impl_->window) gtk_window_destroy(w->impl_->window);
  // Let the toolkit finish what destroying the windows queued.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  current.store(nullptr);
  g_object_unref(impl_->app);
  impl_->app = nullptr;
  if (status != 0) return base::Failf("the window's event loop ended with status {}", status);
  return base::Ok();
}

Window& Application::Open(const WindowOptions& options) {
  auto impl = std::make_unique<Window::Impl>();
  GtkWidget* window = gtk_application_window_new(impl_->app);
  gtk_window_set_title(GTK_WINDOW(window), options.Title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), options.Width, options.Height);

  GtkWidget* view = webkit_web_view_new();
  webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(view), options.Zoom > 0 ? options.Zoom : 1);
  gtk_window_set_child(GTK_WINDOW(window), view);

  impl->window = GTK_WINDOW(window);
  impl->view = WEBKIT_WEB_VIEW(view);
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&impl->window));

  g_signal_connect(window, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer data) -> gboolean {
                     auto* w = static_cast<Window::Impl*>(data);
                     bool mayClose = !w->closing || w->closing();
                     return mayClose ? FALSE : TRUE;
                   }),
                   impl.get());
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_FINISHED)
                       g_debug("page loaded: %s", webkit_web_view_get_uri(v));
                   }),
                   nullptr);
  g_signal_connect(view, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char* uri, GError* err,
                                  gpointer) -> gboolean {
                     g_warning("cannot load %s: %s", uri, err->message);
                     return FALSE;
                   }),
                   nullptr);

  std::string address = options.Address.empty() ? "/" : options.Address;
  if (address[0] != '/') address.insert(0, "/");
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (std::string(kOrigin) + address).c_str());
  gtk_window_present(GTK_WINDOW(window));

  impl_->windows.push_back(std::unique_ptr<Window>(new Window(std::move(impl))));
  return *impl_->windows.back();
}

void Application::Post(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void Application::Quit() {
  Post([impl = impl_.get()] {
    if (impl->app) g_application_quit(G_APPLICATION(impl->app));
  });
}

void Application::AskToQuit() {
  Post([impl = impl_.get()] { impl->AskToQuit(); });
}

}  // namespace tarvo::app::shell
