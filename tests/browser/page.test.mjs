// The real program in browser mode, its page opened in Chromium: the page names the vault, shows
// the task "Reading the vault" while the first scan runs, and turns Ready when it is done; the
// program then ends with status 0 on SIGTERM.
//
// Environment: TARVO (the program), TARVO_MAKE_VAULT (scripts/make-vault), TARVO_SHOTS (the
// folder the screenshots go to).
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { homeIn, launch } from './serving.mjs';

const tarvo = process.env.TARVO;
const makeVault = process.env.TARVO_MAKE_VAULT;
const shots = process.env.TARVO_SHOTS ?? tmpdir();
const notes = 3000;
const vaultName = 'Gen';

let work;
let program;
let browser;
let out = '';
let err = '';

// Records, from the page's first script on, every moment the page's DOM changed: whether the
// task list held "Reading the vault", whether the badge said Ready, and what the list said. A
// mutation observer sees states a poll could miss between two looks.
function watchPage() {
  const seen = { reading: 0, ready: 0, log: [] };
  window.__seen = seen;
  const look = () => {
    const now = performance.now();
    const rows = [...document.querySelectorAll('aside.work li .doing')].map((e) =>
      e.textContent.trim(),
    );
    const badge = document.querySelector('header .readiness')?.textContent.trim() ?? '';
    const reading = rows.includes('Reading the vault');
    const ready = badge === 'Ready';
    if (reading && !seen.reading) seen.reading = now;
    if (ready && !seen.ready) seen.ready = now;
    const line = `${badge} | ${rows.join(', ')}`;
    if (seen.log.at(-1) !== line) seen.log.push(line);
  };
  new MutationObserver(look).observe(document, {
    subtree: true,
    childList: true,
    characterData: true,
    attributes: true,
  });
}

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

before(async () => {
  assert.ok(tarvo && makeVault, 'TARVO and TARVO_MAKE_VAULT must be set');
  work = mkdtempSync(join(tmpdir(), 'tarvo-browser-'));
  mkdirSync(shots, { recursive: true });
  const folder = join(work, 'gen');
  execFileSync(makeVault, [folder, '--notes', String(notes)], { stdio: 'ignore' });
  writeFileSync(
    join(work, 'vaults.json'),
    JSON.stringify({
      vaults: [{ id: '01HZX3J4Q5R6S7T8V9W0XYZCCC', name: vaultName, path: folder }],
    }),
  );
  // The browser first: its start-up must not eat into the scan the page is to watch.
  browser = await launch();
});

after(async () => {
  await browser?.close();
  if (program && program.exitCode === null && program.signalCode === null) program.kill('SIGKILL');
  if (work) rmSync(work, { recursive: true, force: true });
});

test('the page follows the first scan to Ready, and SIGTERM ends the program', async () => {
  const env = homeIn(work);
  // No sentence encoder: the list of background work empties once the vault is read.
  writeFileSync(
    join(work, 'tarvo.json'),
    JSON.stringify({ indexing: { embedding: { indexing: { use: '' } } } }),
  );
  const started = Date.now();
  program = spawn(
    tarvo,
    [
      '-registry', join(work, 'vaults.json'),
      '-index', join(work, 'index.db'),
      '-vault', vaultName,
      '-serve', '127.0.0.1:0',
      '-mcp-addr', '127.0.0.1:0',
    ],
    { env, stdio: ['ignore', 'pipe', 'pipe'] },
  );
  program.stdout.setEncoding('utf8').on('data', (d) => (out += d));
  program.stderr.setEncoding('utf8').on('data', (d) => (err += d));
  const exited = new Promise((resolve) =>
    program.on('exit', (code, signal) => resolve({ code, signal })),
  );

  const printed = /^open (http:\/\/127\.0\.0\.1:\d+\/#secret=[A-Za-z0-9_-]{43}) in a browser$/m;
  const url = await waitFor('address to open', () => printed.exec(out)?.[1], 30_000);

  const page = await browser.newPage({ viewport: { width: 1000, height: 700 } });
  await page.addInitScript(watchPage);
  await page.goto(url);
  const shown = Date.now();
  assert.equal(new URL(page.url()).hash, '', 'the secret stays in the address bar');

  await page.locator('h1', { hasText: vaultName }).waitFor({ timeout: 15_000 });
  if (await page.evaluate(() => window.__seen.reading && !window.__seen.ready))
    await page.screenshot({ path: join(shots, 'browser-reading.png') });

  await page.waitForFunction(() => window.__seen.ready, null, { timeout: 120_000 });
  // The badge may turn before the task stream says the walk is over: wait for the list to empty
  // (a notice that is no work, such as searching by words alone, may stay).
  await page.waitForFunction(() => !document.querySelector('aside.work li:not(.idle)'), null, {
    timeout: 15_000,
  });
  const ready = Date.now();
  await page.screenshot({ path: join(shots, 'browser.png') });

  const seen = await page.evaluate(() => window.__seen);
  console.log(`page shown after ${shown - started} ms; Ready after ${ready - started} ms`);
  console.log(`what the page went through:\n  ${seen.log.join('\n  ')}`);
  // Either the page caught the scan running, and the task came before Ready, or the scan was
  // over before the page first drew: then the list must be empty, checked above.
  if (seen.reading) assert.ok(seen.reading < seen.ready, 'the task showed only after Ready');
  else console.log('the scan ended before the page drew; only Ready and an empty list were seen');
  assert.equal(await page.locator('header .readiness').textContent(), 'Ready');
  assert.match(out, new RegExp(`^${vaultName}: ${notes} notes$`, 'm'));

  program.kill('SIGTERM');
  const timer = setTimeout(() => program.kill('SIGKILL'), 15_000);
  const end = await exited;
  clearTimeout(timer);
  assert.deepEqual(end, { code: 0, signal: null }, `stderr:\n${err}`);
  assert.ok(!err.includes(new URL(url).hash.slice('#secret='.length)), 'the secret is on stderr');
});
