// The desktop shell: a GTK application whose windows each hold one web view, and whose web views
// load their pages from an in-process asset handler through the "tarvo" URI scheme (pages are
// addressed as "tarvo://app/<path>"). The scheme is secure and CORS-enabled, so pages may use
// fetch() and module scripts on it.
//
// Requests are answered one of two ways. A `Handler` (the program's HTTP handler shape) runs
// each request on a thread of a worker pool, off the shell's thread, with the request's method,
// header fields and body; its answer is streamed to the web view through a pipe as the handler
// writes it, so a server stream arrives message by message. A page that stops reading (an
// aborted fetch, a page going away) ends the request's context. An `Assets` function instead
// answers each request whole, on the shell's thread (for tiny fixed pages).
//
// Threads: Run takes over the calling thread (the process's main thread) as the shell's own
// thread. The Assets function, the closing hooks, the quit question and ChooseFolder run on that
// thread. Post, Quit, AskToQuit and the Window operations SetTitle, SetZoom and Close may be
// called from any thread while the Application exists: from other threads they are carried
// over to the shell's thread (and dropped once Run has ended). Only one Application may run at a
// time in a process.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/http/handler.hpp"

namespace tarvo::app::shell {

using Header = std::pair<std::string, std::string>;

// One request of a web view.
struct Request {
  std::string Method;  // "GET", "POST", ...
  std::string Uri;     // the whole address, "tarvo://app/path?query"
  std::string Path;    // "/path"
  std::vector<Header> Headers;
  std::string Body;
};

struct Response {
  int Status = 200;
  std::vector<Header> Headers;  // "Content-Type" belongs here
  std::string Body;
};

// Answers every request of every web view of the application, on the shell's thread.
using AssetHandler = std::function<Response(const Request&)>;

struct WindowOptions {
  std::string Title;
  int Width = 1280;
  int Height = 860;
  double Zoom = 1;            // how large the page is drawn, 1 being as designed
  std::string Address = "/";  // the path of the first page
};

class Application;

// A window with its web view. Owned by its Application; its operations are no-ops once the
// window is gone. Shell thread only.
class Window {
 public:
  ~Window();
  // Any thread.
  void SetTitle(std::string_view title);
  void SetZoom(double zoom);
  // Asks the window to close, as the person closing it would: the closing hook decides. Any
  // thread.
  void Close();
  // Called on the shell's thread when the window is about to close; returning false keeps it
  // open. Set it before Run's loop could close the window (in `started`).
  void OnClosing(std::function<bool()> closing);
  // False once the window is gone. Shell thread.
  bool Showing() const;

  // Puts up a modal dialog over this window that chooses one folder (files cannot be chosen),
  // titled `title`, opened at `startingAt` when that is not empty. `chosen` runs on the shell's
  // thread once the dialog ends, with the folder's path, or with an empty path when the person
  // cancelled or the dialog was dismissed; with an error when the window is gone. The function
  // returned dismisses the dialog (call it on the shell's thread; it does nothing once the
  // dialog ended). Shell thread.
  using FolderChosen = std::function<void(base::Result<std::string>)>;
  std::function<void()> ChooseFolder(const std::string& title, const std::string& startingAt,
                                     FolderChosen chosen);

  struct Impl;

 private:
  friend class Application;
  explicit Window(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class Application {
 public:
  struct Options {
    std::string Name = "tarvo";          // the application's name, as people see it
    std::string Id = "org.tarvo.Tarvo";  // its identity on the desktop (not unique per run)
    // Answers every request off the shell's thread, streaming; takes precedence over Assets.
    base::http::Handler Handler;
    AssetHandler Assets;  // without it or a Handler every request fails as not found
    // Asked before the application quits on a request (Ctrl+Q, SIGTERM, SIGINT, SIGHUP,
    // AskToQuit); false keeps it running. Absent: always yes.
    std::function<bool()> MayQuit;
  };

  explicit Application(Options options);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs the event loop on the calling thread until the application quits: after its last
  // window closed, or on Quit. `started` runs once the toolkit is up and opens the windows.
  // Fails when no display can be opened, without running anything. Once the loop ended, every
  // request still running gets its context ended, and Run waits for the Handler to return from
  // each.
  base::Status Run(std::function<void(Application&)> started);

  // Opens a window (shell thread, while Run runs).
  Window& Open(const WindowOptions& options);

  // Runs `fn` on the shell's thread soon; false (and `fn` is dropped) when Run is not running.
  bool Post(std::function<void()> fn);
  // Ends the event loop, whatever MayQuit would say.
  void Quit();
  // Quits when MayQuit allows it.
  void AskToQuit();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvo::app::shell
