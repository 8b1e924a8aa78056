// Serving is the one request handler behind every way the interface reaches the program (the
// window's in-process scheme, the loopback server of the browser mode): it routes the four RPC
// services, the document assets, the start page and the page files, and puts the page's
// Content-Security-Policy on every answer.
//
// Routing keeps no state: the handler is safe to call from any number of threads, as long as
// the handlers it was given are.
#pragma once

#include <string_view>

#include "base/http/handler.hpp"

namespace tarvo::adapter::webui {

// The Content-Security-Policy every answer carries. Page pictures are fetched with the page's
// session and shown from blob: addresses, so images may come from those too.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' blob:; style-src 'self' 'unsafe-inline'; font-src 'self'; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";

// What Serving hands requests to. A handler left empty is stood in for: a service by one with
// nothing registered (every known method answers the Connect error "unimplemented"), `Asset` by
// 404, `Window` by the page files (the start page as it was built), `Pages` by 404.
struct Routes {
  base::http::Handler VaultsService;  // "/tarvo.v1.VaultsService/..."
  base::http::Handler VaultService;   // "/tarvo.v1.VaultService/..."
  base::http::Handler AgentService;   // "/tarvo.v1.AgentService/..."
  base::http::Handler ThemeService;   // "/tarvo.v1.ThemeService/..."
  base::http::Handler Asset;          // "/assets/..." (the path as sent, still escaped)
  base::http::Handler Window;         // the start page: "", "/" and "/index.html"
  base::http::Handler Pages;          // every other path
};

base::http::Handler Serving(Routes routes);

}  // namespace tarvo::adapter::webui
