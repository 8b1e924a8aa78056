// Shows the built page in Chromium and saves screenshots, for looking at it by eye.
//
//   node tools/look.mjs DIST OUT_DIR [--live]
//
// Serves DIST with the program's Content-Security-Policy from a small loopback server. Without
// --live the RPC calls fail (the page must say calmly that the service cannot be reached); with
// it the server answers VaultService.State and VaultService.Tasks with a sample vault. Writes
// light.png and dark.png into OUT_DIR and prints what the browser console reported.
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';

import { chromium } from 'playwright-core';

const [dist, out, flag] = process.argv.slice(2);
if (!dist || !out) {
  console.error('usage: node tools/look.mjs DIST OUT_DIR [--live]');
  process.exit(2);
}
const live = flag === '--live';

const csp =
  "default-src 'self'; img-src 'self' blob:; style-src 'self' 'unsafe-inline'; font-src 'self'; " +
  "connect-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

const state = {
  name: 'Field notes',
  path: '/home/ada/Documents/Field notes',
  ready: true,
  chunks: '1840',
  embedded: '1210',
  embedding: true,
};
const tasks = {
  tasks: [
    { id: '1', doing: 'Embedding', about: 'notes and books', done: '1210', total: '1840', counting: 'COUNTING_THINGS' },
    { id: '2', doing: 'Downloading', about: 'all-MiniLM-L6-v2/model.onnx', done: '9437184', total: '90405214', counting: 'COUNTING_BYTES' },
    { id: '3', doing: 'Recognising', about: 'scans/letters-1921.pdf', failed: 'the page-layout model could not be loaded: file is truncated' },
    { id: '4', doing: 'Watching', about: 'the vault folder' },
  ],
};

function envelope(flags, json) {
  const body = Buffer.from(JSON.stringify(json));
  const head = Buffer.alloc(5);
  head[0] = flags;
  head.writeUInt32BE(body.length, 1);
  return Buffer.concat([head, body]);
}

const server = createServer(async (req, res) => {
  res.setHeader('Content-Security-Policy', csp);
  const url = new URL(req.url, 'http://x');
  if (url.pathname.startsWith('/tarvo.v1.')) {
    if (!live) {
      res.writeHead(503, { 'Content-Type': 'application/json' });
      return res.end(JSON.stringify({ code: 'unavailable', message: 'the vault service is not running' }));
    }
    if (url.pathname === '/tarvo.v1.VaultService/State') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      return res.end(JSON.stringify(state));
    }
    if (url.pathname === '/tarvo.v1.VaultService/Tasks') {
      res.writeHead(200, { 'Content-Type': 'application/connect+json' });
      res.write(envelope(0, tasks));
      return; // held open, as the program does
    }
    res.writeHead(404);
    return res.end();
  }
  const path = normalize(url.pathname === '/' ? '/index.html' : url.pathname);
  try {
    const bytes = await readFile(join(dist, path));
    res.writeHead(200, { 'Content-Type': types[extname(path)] ?? 'application/octet-stream' });
    res.end(bytes);
  } catch {
    res.writeHead(404);
    res.end('not found');
  }
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${server.address().port}/`;

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
  for (const colorScheme of ['light', 'dark']) {
    const page = await browser.newPage({ viewport: { width: 900, height: 640 }, colorScheme });
    page.on('console', (m) => console.log(`${colorScheme} console ${m.type()}: ${m.text()}`));
    page.on('pageerror', (e) => console.log(`${colorScheme} page error: ${e.message}`));
    page.on('request', (r) => {
      if (!r.url().startsWith(base)) console.log(`${colorScheme} outside request: ${r.url()}`);
    });
    await page.goto(base);
    await page.waitForTimeout(live ? 800 : 2500);
    await page.screenshot({ path: join(out, `${colorScheme}.png`) });
    await page.close();
  }
} finally {
  await browser.close();
  server.close();
  server.closeAllConnections();
}
