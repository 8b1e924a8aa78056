// A window whose page exercises the shell's request path end to end: it posts a body with
// header fields and reads the echo, reads a stream of three messages written 200 ms apart, and
// aborts a stream that would never end, then asks whether its handler saw it go. The page posts
// what it found to "/report", which is printed on the standard output as "report: <json>".
// Used by stream_e2e_test.sh on a virtual display.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "app/shell/shell.hpp"
#include "base/context.hpp"
#include "base/sync.hpp"

namespace {

using namespace tarvo;
namespace http = base::http;
using namespace std::chrono_literals;

constexpr std::string_view kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>stream check</title>
<style>body { font: 28px sans-serif; margin: 24px; background: #fff; color: #111 }
li { margin: 6px 0 }</style></head>
<body><h1>Streams through the shell</h1><ul id="out"></ul>
<script>
const out = document.getElementById('out');
const say = (t) => { const li = document.createElement('li'); li.textContent = t; out.appendChild(li); };
async function main() {
  const report = {};
  const echo = await fetch('/echo', { method: 'POST', body: 'ping from the page',
    headers: { 'Content-Type': 'text/plain', 'X-Check': 'yes' } });
  report.echo = await echo.text();
  report.echoType = echo.headers.get('Content-Type');
  report.echoHeader = echo.headers.get('X-Echo');
  say('echo: ' + report.echo);

  const stream = await fetch('/stream');
  const reader = stream.body.getReader();
  const decoder = new TextDecoder();
  report.reads = [];
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    const text = decoder.decode(value, { stream: true });
    report.reads.push(text);
    say('streamed: ' + text.trim());
  }

  const abort = new AbortController();
  const forever = await fetch('/forever', { signal: abort.signal });
  const first = await forever.body.getReader().read();
  report.foreverFirst = decoder.decode(first.value);
  abort.abort();
  report.aborted = await (await fetch('/aborted')).text();
  say('aborted stream: ' + report.aborted);

  const missing = await fetch('/missing');
  report.missing = missing.status;
  await fetch('/report', { method: 'POST', body: JSON.stringify(report),
    headers: { 'Content-Type': 'application/json' } });
  say('done');
}
main().catch((e) => fetch('/report', { method: 'POST', body: JSON.stringify({ error: String(e) }) }));
</script></body></html>
)";

void Text(http::ResponseWriter& w, int status, std::string_view body, http::Headers extra = {}) {
  extra.emplace_back("Content-Type", "text/plain; charset=utf-8");
  extra.emplace_back("Content-Length", std::to_string(body.size()));
  w.Start(status, std::move(extra));
  w.Write(body);
  w.Finish();
}

}  // namespace

int main() {
  base::Event forever_ended;
  http::Handler handler = [&](const http::Request& r, http::ResponseWriter& w) {
    if (r.path == "/") {
      w.Start(200, {{"Content-Type", "text/html; charset=utf-8"}});
      w.Write(kPage);
      w.Finish();
    } else if (r.path == "/echo" && r.method == "POST") {
      Text(w, 200,
           fmt::format("{} ({}, {})", r.body, r.Header("X-Check"), r.Header("Content-Type")),
           {{"X-Echo", "echoed"}});
    } else if (r.path == "/stream") {
      w.Start(200, {{"Content-Type", "text/plain; charset=utf-8"}});
      for (int i = 1; i <= 3; ++i) {
        if (!w.Write(fmt::format("message {}\n", i))) return;
        if (i < 3 && !r.ctx.Sleep(200ms)) return;
      }
      w.Finish();
    } else if (r.path == "/forever") {
      w.Start(200, {{"Content-Type", "text/plain; charset=utf-8"}});
      w.Write("first\n");
      // Writes nothing more: only the page letting go can end this.
      while (r.ctx.Sleep(1h)) {
      }
      if (r.ctx.Done()) forever_ended.Fire();
    } else if (r.path == "/aborted") {
      auto [ctx, cancel] = base::WithTimeout(r.ctx, 5s);
      Text(w, 200, forever_ended.Wait(ctx) ? "ended" : "still running");
    } else if (r.path == "/report" && r.method == "POST") {
      fmt::print("report: {}\n", r.body);
      std::fflush(stdout);
      Text(w, 200, "thanks");
    } else {
      Text(w, 404, "not here");
    }
  };
  tarvo::app::shell::Application app({.Name = "stream check", .Handler = handler});
  auto status = app.Run([](tarvo::app::shell::Application& a) {
    a.Open({.Title = "stream check", .Width = 900, .Height = 600, .Zoom = 1, .Address = "/"});
  });
  if (!status) {
    fmt::print(stderr, "stream check: {}\n", status.error().Message());
    return 1;
  }
  return 0;
}
