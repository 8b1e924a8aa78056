// Measures the page as a person meets it (see run). Every figure is a median of several tries.
import { spawn } from 'node:child_process';
import { cpSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { chromium } from 'playwright-core';

const tarvo = process.env.TARVO;
const source = process.env.TARVO_BENCH_VAULT;
const built = process.env.TARVO_INTERFACE;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(1)} ms`;

const work = mkdtempSync(join(tmpdir(), 'tarvo-interface-bench-'));
const folder = join(work, 'vault');
cpSync(source, folder, { recursive: true });
// A 100 KB note of ordinary prose with headings, lists and a table now and then.
const para = 'The river ran under the old bridge, and the light on the water changed with the hour. ';
let big = '# A long note\n\n';
for (let i = 0; big.length < 100_000; i++) {
  big += i % 12 === 0 ? `## Part ${i / 12 + 1}\n\n` : '';
  big += i % 7 === 0 ? `- item ${i}\n- item ${i + 1}\n\n` : `${para.repeat(3)}\n\n`;
}
writeFileSync(join(folder, 'Long note.md'), big);
writeFileSync(join(work, 'vaults.json'), JSON.stringify({ vaults: [{ id: '01HZX3J4Q5R6S7T8V9W0XYZBEN', name: 'Bench', path: folder }] }));
writeFileSync(join(work, 'tarvo.json'), JSON.stringify({ indexing: { embedding: { indexing: { use: '' } } } }));

const env = { ...process.env, HOME: join(work, 'home'), XDG_CONFIG_HOME: join(work, 'config'), XDG_CACHE_HOME: join(work, 'cache') };
delete env.DISPLAY;
delete env.WAYLAND_DISPLAY;
mkdirSync(env.HOME, { recursive: true });
const program = spawn(tarvo, ['-registry', join(work, 'vaults.json'), '-index', join(work, 'index.db'), '-vault', 'Bench',
  '-serve', '127.0.0.1:0', '-mcp-addr', '127.0.0.1:0'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
let out = '';
program.stdout.setEncoding('utf8').on('data', (d) => (out += d));
const printed = /^open (http:\/\/127\.0\.0\.1:\d+\/#secret=[A-Za-z0-9_-]{43}) in a browser$/m;
while (!printed.test(out)) await new Promise((r) => setTimeout(r, 50));
const address = printed.exec(out)[1];

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu', '--no-first-run'] });
const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
let page = await context.newPage();

// Records when the workspace first shows, from the page's first script on.
function watchFirst() {
  new MutationObserver((_, o) => {
    if (document.querySelector('main.window .readiness')) {
      window.__shown = performance.now();
      o.disconnect();
    }
  }).observe(document, { subtree: true, childList: true });
}
await context.addInitScript(watchFirst);
await page.goto(address);
await page.locator('.readiness', { hasText: 'Ready' }).waitFor({ timeout: 300_000 });

// First paint of the workspace after the page loaded: reloads of the page (its session kept).
const firsts = [];
for (let i = 0; i < 7; i++) {
  await page.reload();
  await page.waitForFunction(() => window.__shown !== undefined);
  // From the start of the page's load (its address asked) to the workspace in the document.
  firsts.push(await page.evaluate(() => window.__shown));
}
await page.locator('.readiness', { hasText: 'Ready' }).waitFor();

const field = page.locator('[role=dialog] [role=combobox]');

// The search palette: from the last keystroke to the three bands drawn with their answers.
async function bands(word) {
  await page.keyboard.press('Control+k');
  await field.waitFor();
  await field.fill(word.slice(0, -1));
  await page.evaluate(() => {
    window.__typed = undefined;
    window.__answered = undefined;
    const answered = () => {
      const sections = [...document.querySelectorAll('[role=listbox] section')];
      return sections.length >= 3 && sections.slice(0, 3).every((s) => s.querySelector('[role=option], p'));
    };
    document.querySelector('[role=dialog] [role=combobox]').addEventListener('input', () => {
      window.__typed = performance.now();
      const o = new MutationObserver(() => {
        if (answered()) {
          requestAnimationFrame(() => (window.__answered = performance.now()));
          o.disconnect();
        }
      });
      o.observe(document.querySelector('[role=dialog]'), { subtree: true, childList: true, characterData: true });
    }, { once: true });
  });
  await page.keyboard.type(word.slice(-1));
  await page.waitForFunction(() => window.__answered !== undefined, null, { timeout: 10_000 });
  const t = await page.evaluate(() => window.__answered - window.__typed);
  await page.keyboard.press('Escape');
  return t;
}
const words = ['river', 'bridge', 'light', 'water', 'hour', 'note', 'Poll', 'window', 'change'];
const palette = [];
for (const w of words) palette.push(await bands(w));

// Opening a note tab: from choosing it in the palette to its text shown.
async function open(name) {
  await page.keyboard.press('Control+k');
  await field.fill(name);
  await page.locator('[role=listbox] [role=option]').first().waitFor();
  const started = await page.evaluate(() => performance.now());
  await page.keyboard.press('Shift+Enter');
  await page.waitForFunction((n) => [...document.querySelectorAll('[role=tabpanel]:not([hidden]) .cm-content')].some((e) => e.textContent.length > 0)
    && [...document.querySelectorAll('[role=tab][aria-selected=true]')].some((t) => t.textContent.includes(n)), name);
  return (await page.evaluate(() => performance.now())) - started;
}
const names = readdirSync(folder).filter((f) => f.endsWith('.md')).slice(0, 8).map((f) => f.slice(0, -3));
const opens = [];
for (const n of names) opens.push(await open(n));

// Keypress to paint in the 100 KB note.
await open('Long note');
await page.locator('[role=tabpanel]:not([hidden]) .cm-line').nth(3).click();
await page.evaluate(() => {
  window.__latencies = [];
  document.addEventListener('keydown', (e) => {
    const t0 = e.timeStamp;
    requestAnimationFrame(() => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => window.__latencies.push(performance.now() - t0);
      ch.port2.postMessage(0);
    });
  }, true);
});
for (let i = 0; i < 60; i++) {
  await page.keyboard.press(i % 10 === 9 ? 'Space' : 'KeyA');
  await page.waitForFunction((n) => window.__latencies.length > n, i);
  await page.waitForTimeout(20);
}
const keys = await page.evaluate(() => window.__latencies);

// What the page loads: the entry script and style, and the editor's part, loaded when a note opens.
const files = readdirSync(join(built, 'built')).map((f) => ({ f, size: statSync(join(built, 'built', f)).size }));
const kb = (n) => `${(n / 1024).toFixed(0)} KB`;
const entry = files.filter((x) => /^app-.*\.(js|css)$/.test(x.f));
const editor = files.filter((x) => /^codemirror-.*\.js$/.test(x.f));
const total = files.reduce((s, x) => s + x.size, 0);

console.log(`the workspace shown, from the page's address asked (a reload): ${ms(median(firsts))} (goal ≤ 300 ms)`);
console.log(`last keystroke to the palette's three bands, 10k notes: ${ms(median(palette))} including the 120 ms wait (goal ≤ 150 ms after it: ${ms(median(palette) - 120)})`);
console.log(`opening a note tab to its text shown: first ${ms(opens[0])}, then median ${ms(median(opens.slice(1)))} (goal ≤ 50 ms)`);
console.log(`keypress to paint in a 100 KB note: median ${ms(median(keys))}, p90 ${ms([...keys].sort((a, b) => a - b)[Math.floor(keys.length * 0.9)])} (goal ≤ 16 ms)`);
console.log(`bundle: first paint loads ${entry.map((x) => `${x.f.replace(/-[^.]+/, '')} ${kb(x.size)}`).join(', ')}; the editor ${editor.map((x) => kb(x.size)).join(', ')} when a note opens; ${files.length} files, ${kb(total)} in all (language modes load on demand)`);

await browser.close();
program.kill('SIGTERM');
await new Promise((r) => program.on('exit', r));
rmSync(work, { recursive: true, force: true });
