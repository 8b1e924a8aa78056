// Builds the editor's harness page (src/editor/harness) into a temporary folder, serves it from
// a loopback server under the program's Content-Security-Policy, and opens it in Debian's
// Chromium. Shared by tools/editor-check.mjs and tools/editor-bench.mjs.
import { mkdtempSync, rmSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';
import { build } from 'vite';

const web = join(dirname(fileURLToPath(import.meta.url)), '..');
const csp =
  "default-src 'self'; img-src 'self' blob:; style-src 'self' 'unsafe-inline'; font-src 'self'; " +
  "connect-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.svg': 'image/svg+xml' };

// A 2×2 PNG, served at /picture.png so a same-origin picture can be shown.
const png = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGNgYPj/n4GBgYGBgYGBAQAd/gP9xJ+3ZgAAAABJRU5ErkJggg==',
  'base64',
);

export async function openHarness({ width = 1000, height = 800, minify = true } = {}) {
  const out = mkdtempSync(join(tmpdir(), 'editor-harness-'));
  await build({
    root: web,
    configFile: false,
    logLevel: 'error',
    base: '/',
    build: {
      outDir: out,
      emptyOutDir: true,
      target: 'es2022',
      minify,
      rolldownOptions: { input: join(web, 'src/editor/harness/index.html') },
    },
  });
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (path === '/picture.png') {
      res.writeHead(200, { 'Content-Type': 'image/png', 'Content-Security-Policy': csp });
      return res.end(png);
    }
    const file = path === '/' ? 'src/editor/harness/index.html' : normalize(path).replace(/^\/+/, '');
    try {
      const body = await readFile(join(out, file));
      res.writeHead(200, { 'Content-Type': types[extname(file)] ?? 'application/octet-stream', 'Content-Security-Policy': csp });
      res.end(body);
    } catch {
      res.writeHead(404, { 'Content-Security-Policy': csp });
      res.end('not found');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const page = await browser.newPage({ viewport: { width, height } });
  const problems = [];
  page.on('console', (m) => m.type() === 'error' && problems.push(m.text()));
  page.on('pageerror', (e) => problems.push(String(e)));
  const origin = `http://127.0.0.1:${server.address().port}`;
  await page.goto(origin + '/');
  await page.waitForFunction(() => window.harness);
  return {
    page,
    origin,
    problems,
    async close() {
      await browser.close();
      server.close();
      rmSync(out, { recursive: true, force: true });
    },
  };
}
