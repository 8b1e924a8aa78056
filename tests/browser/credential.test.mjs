// The browser mode's pass never leaves its origin. The real program serves a small vault; the
// page opened at the printed address trades its one-time secret and shows the vault; then, in
// the same browser (same cookie jar, same history), a page served by another program on another
// local port is visited and makes requests to its own server. That server must receive nothing
// of tarvo's: no cookie, no session or secret field, not the secret or the session anywhere in
// what it is sent. The used address, opened again, lets nobody in; the fresh one printed after the
// trade does.
//
// Environment: TARVO (the program).
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { homeIn, launch } from './serving.mjs';

const tarvo = process.env.TARVO;
const vaultName = 'Pass';

let work;
let program;
let browser;
let other;
let out = '';
let err = '';
const received = []; // every request the other server got: its line and its fields

function waitFor(what, check, ms) {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const tick = () => {
      const v = check();
      if (v) return resolve(v);
      if (program.exitCode !== null || program.signalCode !== null)
        return reject(new Error(`the program ended while waiting for ${what}\n${err}`));
      if (Date.now() - started > ms) return reject(new Error(`no ${what} in ${ms} ms\n${out}`));
      setTimeout(tick, 50);
    };
    tick();
  });
}

// Another program on this machine that serves a page, which asks its own server for more (a
// script's fetch, a picture, a form post), as any local web application does.
function startOther() {
  const page = `<!doctype html><title>other</title>
<img src="/picture.png">
<script>
  fetch('/data', { credentials: 'include' }).then(() => { document.title = 'fetched'; });
</script>`;
  other = createServer((req, res) => {
    received.push({ line: `${req.method} ${req.url}`, headers: req.headers });
    res.setHeader('Content-Type', req.url === '/' ? 'text/html' : 'text/plain');
    res.end(req.url === '/' ? page : 'ok');
  });
  return new Promise((resolve) => other.listen(0, '127.0.0.1', () => resolve(other.address().port)));
}

before(async () => {
  assert.ok(tarvo, 'TARVO must be set');
  work = mkdtempSync(join(tmpdir(), 'tarvo-pass-'));
  const folder = join(work, 'notes');
  mkdirSync(folder);
  writeFileSync(join(folder, 'one.md'), '# One\n');
  writeFileSync(
    join(work, 'vaults.json'),
    JSON.stringify({ vaults: [{ id: '01HZX3J4Q5R6S7T8V9W0XYZDDD', name: vaultName, path: folder }] }),
  );
  browser = await launch();
});

after(async () => {
  await browser?.close();
  other?.close();
  if (program && program.exitCode === null && program.signalCode === null) program.kill('SIGKILL');
  if (work) rmSync(work, { recursive: true, force: true });
});

test('a page served by another local port receives no credential of tarvo', async () => {
  const env = homeIn(work);
  program = spawn(
    tarvo,
    ['-registry', join(work, 'vaults.json'), '-index', join(work, 'index.db'), '-vault', vaultName,
     '-no-mcp', '-serve', '127.0.0.1:0'],
    { env, stdio: ['ignore', 'pipe', 'pipe'] },
  );
  program.stdout.setEncoding('utf8').on('data', (d) => (out += d));
  program.stderr.setEncoding('utf8').on('data', (d) => (err += d));
  const printed = /^open (http:\/\/127\.0\.0\.1:\d+\/#secret=([A-Za-z0-9_-]{43})) in a browser$/gm;
  const first = await waitFor('the address to open', () => [...out.matchAll(printed)][0], 30_000);
  const [url, secret] = [first[1], first[2]];
  const otherPort = await startOther();

  // One browser, one cookie jar: the person's.
  const context = await browser.newContext();
  const page = await context.newPage();
  let session = '';
  page.on('request', (r) => {
    const s = r.headers()['tarvo-session'];
    if (s) session = s;
  });
  await page.goto(url);
  await page.locator('h1', { hasText: vaultName }).waitFor({ timeout: 30_000 });
  assert.equal(new URL(page.url()).hash, '', 'the secret stays in the address bar');
  assert.match(session, /^[A-Za-z0-9_-]{43}$/, 'the page calls with a session');
  assert.deepEqual(await context.cookies(), [], 'tarvo set a cookie');
  // A reload keeps the tab's session.
  await page.reload();
  await page.locator('h1', { hasText: vaultName }).waitFor({ timeout: 30_000 });

  // The other program's page, in the same browser, as the person might visit it.
  const visit = await context.newPage();
  await visit.goto(`http://127.0.0.1:${otherPort}/`);
  await visit.waitForFunction(() => document.title === 'fetched', null, { timeout: 15_000 });
  await visit.evaluate(() => {
    const f = document.createElement('form');
    f.method = 'POST';
    f.action = '/form';
    document.body.append(f);
    f.submit();
  });
  await visit.waitForURL(/\/form$/, { timeout: 15_000 });
  assert.equal(await visit.evaluate(() => sessionStorage.length), 0, 'the session is readable there');

  const lines = received.map((r) => r.line);
  for (const want of ['GET /', 'GET /picture.png', 'GET /data', 'POST /form'])
    assert.ok(lines.includes(want), `the other server never got ${want}: ${lines.join(', ')}`);
  for (const r of received) {
    const text = JSON.stringify(r);
    assert.equal(r.headers.cookie, undefined, `${r.line} came with a cookie: ${r.headers.cookie}`);
    assert.equal(r.headers['tarvo-session'], undefined, `${r.line} came with the session`);
    assert.equal(r.headers['tarvo-secret'], undefined, `${r.line} came with the secret`);
    assert.ok(!text.includes(session), `${r.line} carried the session: ${text}`);
    assert.ok(!text.includes(secret), `${r.line} carried the secret: ${text}`);
  }

  // The printed address was good for one trade: opened again it lets nobody in.
  const again = await context.newPage();
  await again.goto(url);
  await again.locator('.no-pass', { hasText: 'used already' }).waitFor({ timeout: 15_000 });
  // The fresh address printed after the trade lets the next page in.
  const fresh = await waitFor('a fresh address', () => [...out.matchAll(printed)][1], 10_000);
  assert.notEqual(fresh[2], secret);
  const next = await context.newPage();
  await next.goto(fresh[1]);
  await next.locator('h1', { hasText: vaultName }).waitFor({ timeout: 30_000 });

  program.kill('SIGTERM');
  const end = await new Promise((resolve) =>
    program.on('exit', (code, signal) => resolve({ code, signal })),
  );
  assert.deepEqual(end, { code: 0, signal: null }, `stderr:\n${err}`);
});
