#define G_LOG_DOMAIN "tarvo-shell"

#include "app/shell/shell.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "base/context.hpp"
#include "base/http/worker_pool.hpp"
#include "base/wake_fd.hpp"

namespace tarvo::app::shell {

namespace {

constexpr const char* kScheme = "tarvo";
constexpr std::string_view kOrigin = "tarvo://app";

}  // namespace

struct Window::Impl {
  Application::Impl* app = nullptr;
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

  // The shell's thread, once Run began.
  std::atomic<std::thread::id> thread{};
  // Whether posted functions will still run; guards against posting after the last drain.
  std::mutex post_mu;
  bool running = false;

  // The parent of every request's context, ended when the loop ends; the threads the Handler
  // runs on.
  base::Context requests = base::Context::Background();
  base::CancelFunc end_requests;
  std::unique_ptr<base::http::WorkerPool> pool;

  bool OnShell() const { return std::this_thread::get_id() == thread.load(); }

  bool Post(std::function<void()> fn) {
    std::lock_guard lock(post_mu);
    if (!running) return false;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    return true;
  }

  // Runs `fn` now on the shell's thread, else carries it there.
  void OnShellThread(std::function<void()> fn) {
    if (OnShell())
      fn();
    else
      Post(std::move(fn));
  }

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

// The read end of an answer's pipe, as WebKit reads it. WebKit cancels its read when the page
// lets go of the answer (an aborted fetch, a page going away) and closes the stream when it is
// done with it; either calls `gone`, which ends the request's context at once, also while the
// handler is not writing.
struct TarvoPipeStream {
  GUnixInputStream parent;
  base::CancelFunc* gone;
  GCancellable* watched;
  gulong watch;
};
struct TarvoPipeStreamClass {
  GUnixInputStreamClass parent;
};

G_DEFINE_TYPE(TarvoPipeStream, tarvo_pipe_stream, G_TYPE_UNIX_INPUT_STREAM)

void TarvoPipeStreamGone(TarvoPipeStream* self) {
  if (self->gone) (*self->gone)();
}

void tarvo_pipe_stream_init(TarvoPipeStream* self) {
  self->gone = nullptr;
  self->watched = nullptr;
  self->watch = 0;
}

void TarvoPipeStreamReadAsync(GInputStream* stream, void* buffer, gsize count, int priority,
                              GCancellable* cancellable, GAsyncReadyCallback callback,
                              gpointer data) {
  auto* self = reinterpret_cast<TarvoPipeStream*>(stream);
  if (cancellable && !self->watched) {
    self->watched = G_CANCELLABLE(g_object_ref(cancellable));
    self->watch = g_cancellable_connect(cancellable, G_CALLBACK(+[](GCancellable*, gpointer s) {
                                          TarvoPipeStreamGone(static_cast<TarvoPipeStream*>(s));
                                        }),
                                        self, nullptr);
  }
  G_INPUT_STREAM_CLASS(tarvo_pipe_stream_parent_class)
      ->read_async(stream, buffer, count, priority, cancellable, callback, data);
}

gboolean TarvoPipeStreamClose(GInputStream* stream, GCancellable* cancellable, GError** error) {
  TarvoPipeStreamGone(reinterpret_cast<TarvoPipeStream*>(stream));
  return G_INPUT_STREAM_CLASS(tarvo_pipe_stream_parent_class)->close_fn(stream, cancellable, error);
}

void TarvoPipeStreamFinalize(GObject* object) {
  auto* self = reinterpret_cast<TarvoPipeStream*>(object);
  if (self->watched) {
    g_cancellable_disconnect(self->watched, self->watch);
    g_object_unref(self->watched);
  }
  TarvoPipeStreamGone(self);
  delete self->gone;
  G_OBJECT_CLASS(tarvo_pipe_stream_parent_class)->finalize(object);
}

void tarvo_pipe_stream_class_init(TarvoPipeStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = TarvoPipeStreamFinalize;
  G_INPUT_STREAM_CLASS(klass)->read_async = TarvoPipeStreamReadAsync;
  G_INPUT_STREAM_CLASS(klass)->close_fn = TarvoPipeStreamClose;
}

// A stream over the read end `fd` (which it owns) that calls `gone` as described above.
GInputStream* NewPipeStream(int fd, base::CancelFunc gone) {
  auto* self = static_cast<TarvoPipeStream*>(
      g_object_new(tarvo_pipe_stream_get_type(), "fd", fd, "close-fd", TRUE, nullptr));
  self->gone = new base::CancelFunc(std::move(gone));
  return G_INPUT_STREAM(self);
}

// One request answered by the Handler on a worker thread. The answer goes through a pipe: the
// read end is handed to WebKit with the response (on the shell's thread), the write end is
// written here. The write end is non-blocking, so a full pipe is waited on together with the
// request's context; the page letting go (see TarvoPipeStream) ends that context, and a write to a
// pipe nobody reads any more fails with EPIPE.
class Exchange final : public base::http::ResponseWriter {
 public:
  Exchange(Application::Impl* app, WebKitURISchemeRequest* request, GInputStream* body, int wfd,
           bool head, base::Context ctx, base::CancelFunc cancel)
      : app_(app),
        request_(request),
        body_(body),
        wfd_(wfd),
        head_(head),
        ctx_(std::move(ctx)),
        cancel_(std::move(cancel)) {
    wake_.WakeWhenDone(ctx_);
  }

  ~Exchange() override {
    Close();
    // Only when the answer was never handed over; then this runs on the shell's thread.
    if (body_) g_object_unref(body_);
    if (request_) g_object_unref(request_);
  }

  void Start(int status, base::http::Headers headers) override {
    if (started_) return;
    started_ = true;
    gint64 length = -1;
    if (!head_) {
      auto text = base::http::HeaderValue(headers, "Content-Length");
      gint64 n = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
      if (!text.empty() && ec == std::errc() && end == text.data() + text.size() && n >= 0)
        length = n;
    }
    WebKitURISchemeRequest* request = std::exchange(request_, nullptr);
    GInputStream* body = std::exchange(body_, nullptr);
    bool posted = app_->Post([request, body, status, length, headers = std::move(headers)] {
      WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, length);
      webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
      SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      for (const auto& [name, value] : headers) {
        soup_message_headers_append(h, name.c_str(), value.c_str());
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
          webkit_uri_scheme_response_set_content_type(response, value.c_str());
      }
      webkit_uri_scheme_response_set_http_headers(response, h);  // takes the headers
      webkit_uri_scheme_request_finish_with_response(request, response);
      g_object_unref(response);
      g_object_unref(body);
      g_object_unref(request);
    });
    // The loop is over: nobody reads the answer. (The two references are let go with the
    // process.)
    if (!posted) gone_ = true;
  }

  bool Write(std::string_view bytes) override {
    if (!started_) Start(200, {});
    if (gone_ || finished_) return false;
    while (!bytes.empty()) {
      ssize_t n = ::write(wfd_, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        pollfd fds[2] = {{wfd_, POLLOUT, 0}, {wake_.Get(), POLLIN, 0}};
        if (::poll(fds, wake_.Valid() ? 2 : 1, -1) < 0 && errno != EINTR) break;
        if (fds[1].revents != 0) {  // the request's context ended
          gone_ = true;
          return false;
        }
        continue;  // room, or an error the next write reports
      }
      break;  // EPIPE: the page stopped reading
    }
    if (!bytes.empty()) {
      gone_ = true;
      cancel_();
      return false;
    }
    return true;
  }

  void Finish() override {
    if (finished_) return;
    if (!started_) Start(200, {});
    finished_ = true;
    Close();
    cancel_();
  }

  // After the handler returned: answer for it when it did not.
  void Done() {
    if (!started_) {
      static constexpr std::string_view kBody = "500 internal server error\n";
      Start(500, {{"Content-Type", "text/plain; charset=utf-8"},
                  {"Content-Length", std::to_string(kBody.size())}});
      Write(kBody);
    }
    Finish();
  }

 private:
  void Close() {
    if (wfd_ >= 0) ::close(wfd_);
    wfd_ = -1;
  }

  Application::Impl* app_;
  WebKitURISchemeRequest* request_;  // until handed over with the response
  GInputStream* body_;               // the pipe's read end, until handed over
  int wfd_;
  bool head_;
  base::WakeFd wake_;  // readable once the request's context ended (when it could be made)
  base::Context ctx_;
  base::CancelFunc cancel_;
  bool started_ = false;
  bool finished_ = false;
  bool gone_ = false;
};

void Refuse(WebKitURISchemeRequest* request, const char* why) {
  GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, why);
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
}

// The target of a request ("/path?query") from its whole address ("tarvo://app/path?query#x").
std::string_view TargetOf(std::string_view uri) {
  uri = uri.substr(0, uri.find('#'));
  auto scheme = uri.find("://");
  if (scheme == std::string_view::npos) return "/";
  auto slash = uri.find('/', scheme + 3);
  if (slash == std::string_view::npos) return "/";
  return uri.substr(slash);
}

void Handle(Application::Impl* app, WebKitURISchemeRequest* request) {
  base::http::Request req;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  req.method = method ? method : "GET";
  std::string_view target = TargetOf(webkit_uri_scheme_request_get_uri(request));
  auto question = target.find('?');
  req.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) req.query = std::string(target.substr(question + 1));
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        h,
        +[](const char* name, const char* value, gpointer out) {
          static_cast<base::http::Headers*>(out)->emplace_back(name, value);
        },
        &req.headers);
  }
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
    req.body = ReadAll(body);
    g_object_unref(body);
  }

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Refuse(request, "no pipe for the answer");
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  auto [ctx, cancel] = base::WithCancel(app->requests);
  GInputStream* in = NewPipeStream(fds[0], cancel);
  req.ctx = ctx;
  auto exchange =
      std::make_shared<Exchange>(app, WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), in, fds[1],
                                 req.method == "HEAD", std::move(ctx), std::move(cancel));
  const base::http::Handler* handler = &app->options.Handler;
  bool ran = app->pool->Run([exchange, handler, req = std::move(req)]() mutable {
    try {
      (*handler)(req, *exchange);
    } catch (...) {
      // Answered as a handler that gave no answer.
    }
    exchange->Done();
  });
  if (!ran) Refuse(request, "the application is closing");
}

void OnSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
  Application::Impl* app = current.load();
  if (app && app->options.Handler && app->pool) return Handle(app, request);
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
  impl_->app->OnShellThread([w = impl_.get(), t = std::string(title)] {
    if (w->window) gtk_window_set_title(w->window, t.c_str());
  });
}

void Window::SetZoom(double zoom) {
  impl_->app->OnShellThread([w = impl_.get(), zoom] {
    if (w->window) webkit_web_view_set_zoom_level(w->view, zoom > 0 ? zoom : 1);
  });
}

void Window::Close() {
  impl_->app->OnShellThread([w = impl_.get()] {
    if (w->window) gtk_window_close(w->window);
  });
}

void Window::OnClosing(std::function<bool()> closing) {
  impl_->closing = std::move(closing);
}

bool Window::Showing() const {
  return impl_->window != nullptr;
}

namespace {

// A folder dialog in progress; ends once, by the person's answer or by being dismissed.
struct FolderDialog {
  GtkFileChooserNative* dialog = nullptr;
  Window::FolderChosen chosen;
  bool ended = false;

  void End(std::string path) {
    if (ended) return;
    ended = true;
    auto chosen_now = std::move(chosen);
    gtk_native_dialog_hide(GTK_NATIVE_DIALOG(dialog));
    g_object_unref(dialog);
    dialog = nullptr;
    chosen_now(std::move(path));
  }
};

}  // namespace

std::function<void()> Window::ChooseFolder(const std::string& title, const std::string& startingAt,
                                           FolderChosen chosen) {
  if (!impl_->window) {
    chosen(base::Fail("the window is closed"));
    return [] {};
  }
  auto state = std::make_shared<FolderDialog>();
  state->chosen = std::move(chosen);
  state->dialog = gtk_file_chooser_native_new(
      title.c_str(), impl_->window, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Choose", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(state->dialog), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(state->dialog), FALSE);
  if (!startingAt.empty()) {
    GFile* at = g_file_new_for_path(startingAt.c_str());
    // A folder that is not there leaves the dialog where it would open anyway.
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(state->dialog), at, nullptr);
    g_object_unref(at);
  }
  g_signal_connect_data(
      state->dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, int response, gpointer data) {
        auto& s = **static_cast<std::shared_ptr<FolderDialog>*>(data);
        std::string path;
        if (response == GTK_RESPONSE_ACCEPT) {
          if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(d))) {
            if (char* p = g_file_get_path(file)) {
              path = p;
              g_free(p);
            }
            g_object_unref(file);
          }
        }
        s.End(std::move(path));
      }),
      new std::shared_ptr<FolderDialog>(state),
      +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<FolderDialog>*>(data); },
      GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(state->dialog));
  return [state] { state->End(""); };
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
  impl_->thread.store(std::this_thread::get_id());
  {
    std::lock_guard lock(impl_->post_mu);
    impl_->running = true;
  }
  auto [requests, end_requests] = base::WithCancel(base::Context::Background());
  impl_->requests = requests;
  impl_->end_requests = end_requests;
  if (impl_->options.Handler) impl_->pool = std::make_unique<base::http::WorkerPool>();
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
  // End every request still running and wait for the handler to return from each; what they
  // posted (their answers) runs in the drain below, while the views still exist.
  impl_->end_requests();
  if (impl_->pool) impl_->pool->Close();
  current.store(nullptr);
  {
    std::lock_guard lock(impl_->post_mu);
    impl_->running = false;
  }
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  for (auto& w : impl_->windows)
    if (w->impl_->window) gtk_window_destroy(w->impl_->window);
  // Let the toolkit finish what destroying the windows queued.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  impl_->pool.reset();
  g_object_unref(impl_->app);
  impl_->app = nullptr;
  if (status != 0) return base::Failf("the window's event loop ended with status {}", status);
  return base::Ok();
}

Window& Application::Open(const WindowOptions& options) {
  auto impl = std::make_unique<Window::Impl>();
  impl->app = impl_.get();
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

bool Application::Post(std::function<void()> fn) {
  return impl_->Post(std::move(fn));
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
