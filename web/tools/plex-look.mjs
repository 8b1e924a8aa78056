// Shows the plex in Chromium against the real program, for looking at it by eye and timing it.
//
//   node tools/plex-look.mjs TARVO OUT_DIR
//
// Makes a small vault whose notes have parents, children, jumps and siblings (and one note with
// 500 children), starts TARVO on it in browser mode, builds a page that holds only a plex tab
// from this checkout's sources, and lets Chromium load that page in place of the program's own
// (the RPC calls still reach the program). Writes screenshots in light and dark at 1280×860 and
// 800×600, one of a drag in progress, and prints how long a 500-note neighbourhood takes to draw.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { svelte } from '@sveltejs/vite-plugin-svelte';
import { chromium } from 'playwright-core';
import { build } from 'vite';
import assert from 'node:assert/strict';

import { homeIn } from '../../tests/browser/home.mjs';

const [tarvo, out] = process.argv.slice(2);
if (!tarvo || !out) {
  console.error('usage: node tools/plex-look.mjs TARVO OUT_DIR');
  process.exit(2);
}
const web = join(dirname(fileURLToPath(import.meta.url)), '..');
const work = mkdtempSync(join(tmpdir(), 'plex-look-'));
mkdirSync(out, { recursive: true });

// The vault.
function note(file, title, links = [], body = '') {
  const lines = ['---', `title: ${JSON.stringify(title)}`];
  if (links.length) {
    lines.push('links:');
    for (const [to, role, label] of links) {
      lines.push(`  - to: ${JSON.stringify(to)}`, `    role: ${role}`);
      if (label) lines.push(`    label: ${JSON.stringify(label)}`);
    }
  }
  lines.push('---', '', body || `Notes on ${title.toLowerCase()}.`, '');
  const path = join(work, 'vault', file);
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, lines.join('\n'));
}
note('geo/geography.md', 'Geography');
note('geo/water.md', 'Water');
note('rivers.md', 'Rivers', [
  ['Geography', 'parent', 'part of'],
  ['Water', 'parent'],
  ['Bridges', 'jump', 'crossed by'],
  ['Floods', 'jump'],
]);
for (const [t, label] of [
  ['Rhine', 'example'],
  ['Danube', ''],
  ['Nile', 'longest'],
  ['Amazon', ''],
  ['Mekong', ''],
  ['Yangtze', ''],
  ['Mississippi and its many tributaries across the plains', ''],
])
  note(`rivers/${t.split(' ')[0].toLowerCase()}.md`, t, [['Rivers', 'parent', label]]);
for (const t of ['Mountains', 'Deserts', 'Coasts', 'Forests', 'Climate zones of the world'])
  note(`geo/${t.split(' ')[0].toLowerCase()}.md`, t, [['Geography', 'parent']]);
for (const t of ['Rain', 'Ice', 'Groundwater']) note(`water/${t.toLowerCase()}.md`, t, [['Water', 'parent']]);
note('bridges.md', 'Bridges');
note('floods.md', 'Floods');
// A crowded note: more of every seat than a small pane holds.
const crowdParents = Array.from({ length: 14 }, (_, i) => `Crowd parent ${i + 1}`);
note('crowd.md', 'Crowd', [
  ...crowdParents.map((p) => [p, 'parent']),
  ...Array.from({ length: 30 }, (_, i) => [`Crowd jump ${i + 1}`, 'jump']),
]);
// Links name notes by their file names.
crowdParents.forEach((p, i) => {
  note(`crowd/${p}.md`, p);
  for (let k = 1; k <= 10; k++) note(`crowd/s${i + 1}-${k}.md`, `Sibling ${i + 1}.${k}`, [[p, 'parent']]);
});
for (let i = 1; i <= 30; i++) note(`crowd/Crowd jump ${i}.md`, `Crowd jump ${i}`);
for (let i = 1; i <= 60; i++) note(`crowd/c${i}.md`, `Crowd child ${i}`, [['Crowd', 'parent']]);
// 500 children under one note.
note('hub.md', 'Hub');
for (let i = 1; i <= 500; i++) note(`hub/${String(i).padStart(3, '0')}.md`, `Item ${i}`, [['Hub', 'parent']]);

writeFileSync(
  join(work, 'vaults.json'),
  JSON.stringify({ vaults: [{ id: '01HZX3J4Q5R6S7T8V9W0XYZPLX', name: 'Look', path: join(work, 'vault') }] }),
);
writeFileSync(join(work, 'tarvo.json'), JSON.stringify({ indexing: { embedding: { indexing: { use: '' } } } }));

// The page: this checkout's plex in a page of its own.
const entry = `
import { mount } from 'svelte';
import '/src/app.css';
import Plex from '/src/plex/Plex.svelte';
import { plexStore } from '/src/plex/plex.ts';
import { connectServices } from '/src/lib/client.ts';
import { enter, withSession } from '/src/lib/session.ts';
import { Seat } from '/src/gen/tarvo/v1/vault_pb.ts';

const session = await enter({ location, history, storage: sessionStorage, fetch: fetch.bind(window) });
const { vault } = connectServices(withSession(session, fetch.bind(window)));
const plex = plexStore(vault);
const calls = [];
const seat = { parent: Seat.PARENT, child: Seat.CHILD, jump: Seat.JUMP };
const opposite = { parent: Seat.CHILD, child: Seat.PARENT, jump: Seat.JUMP };
window.__look = { plex, calls };
mount(Plex, {
  target: document.getElementById('app'),
  props: {
    plex,
    onOpen: (path, beside) => calls.push(['open', path, beside]),
    onMenu: (path, at) => calls.push(['menu', path, at]),
    onJoin: async (from, to, s) => {
      calls.push(['join', from, to, s]);
      await vault.join({ path: from, link: { to, seat: seat[s] } });
    },
    onCreate: async (from, relation) => {
      calls.push(['create', from, relation]);
      const folder = from.includes('/') ? from.slice(0, from.lastIndexOf('/')) : '';
      await vault.create({ title: 'Untitled note ' + calls.length, folder, links: [{ to: from, seat: opposite[relation] }] });
    },
  },
});
`;
const dist = join(work, 'page');
await build({
  root: web,
  configFile: false,
  logLevel: 'warn',
  plugins: [
    svelte(),
    {
      name: 'plex-look-entry',
      resolveId: (id) => (id === 'plex-look-entry' ? '\0plex-look-entry' : undefined),
      load: (id) => (id === '\0plex-look-entry' ? entry : undefined),
    },
  ],
  build: {
    outDir: dist,
    emptyOutDir: true,
    target: 'es2022',
    cssTarget: ['chrome123', 'safari18'],
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      input: { look: 'plex-look-entry' },
      output: { entryFileNames: 'look.js', assetFileNames: 'look[extname]' },
    },
  },
});
const startPage = `<!doctype html><html lang="en"><head><meta charset="utf-8">
<meta name="color-scheme" content="light dark"><title>plex</title>
<link rel="stylesheet" href="/plex-look/look.css"></head>
<body style="margin:0"><div id="app" style="position:fixed;inset:0"></div>
<script type="module" src="/plex-look/look.js"></script></body></html>`;
const csp =
  "default-src 'self'; img-src 'self' blob:; style-src 'self' 'unsafe-inline'; font-src 'self'; " +
  "connect-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";

// The program.
const env = homeIn(work);
mkdirSync(join(env.XDG_CONFIG_HOME, 'tarvo'), { recursive: true });
writeFileSync(join(env.XDG_CONFIG_HOME, 'tarvo', 'tarvo.json'), readFileSync(join(work, 'tarvo.json')));
let said = '';
const program = spawn(
  tarvo,
  ['-registry', join(work, 'vaults.json'), '-index', join(work, 'index.db'), '-vault', 'Look',
    '-serve', '127.0.0.1:0', '-mcp-addr', '127.0.0.1:0'],
  { env, stdio: ['ignore', 'pipe', 'pipe'] },
);
program.stdout.setEncoding('utf8').on('data', (d) => (said += d));
program.stderr.setEncoding('utf8').on('data', (d) => (said += d));
const printed = /^open (http:\/\/127\.0\.0\.1:\d+\/)#secret=\S+ in a browser$/m;
const started = Date.now();
while (!printed.test(said) || !/Look: \d+ notes/.test(said)) {
  if (program.exitCode !== null) throw new Error(`the program ended:\n${said}`);
  if (Date.now() - started > 60_000) throw new Error(`the program did not get ready:\n${said}`);
  await new Promise((r) => setTimeout(r, 100));
}
const address = said.match(printed)[0].slice('open '.length, -' in a browser'.length);
const origin = said.match(printed)[1];

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
const settle = (page) => page.waitForTimeout(700); // the travel's 420 ms, and some

async function open(viewport, colorScheme) {
  const page = await browser.newPage({ viewport, colorScheme });
  page.on('console', (m) => m.type() !== 'debug' && console.log(`console ${m.type()}: ${m.text()}`));
  page.on('pageerror', (e) => console.log(`page error: ${e.message}`));
  await page.route(origin, (r) =>
    r.fulfill({ status: 200, headers: { 'Content-Type': 'text/html', 'Content-Security-Policy': csp }, body: startPage }),
  );
  await page.route(`${origin}plex-look/**`, (r) => {
    const file = new URL(r.request().url()).pathname.slice('/plex-look/'.length);
    const type = file.endsWith('.css') ? 'text/css' : 'text/javascript';
    r.fulfill({ status: 200, headers: { 'Content-Type': type }, body: readFileSync(join(dist, file)) });
  });
  await page.goto(address);
  await page.waitForFunction(() => window.__look);
  return page;
}

async function travel(page, path) {
  await page.evaluate((p) => window.__look.plex.travel(p), path);
  await settle(page);
}

try {
  // The session is traded once: one page, resized and recoloured between pictures.
  const page = await open({ width: 1280, height: 860 }, 'light');
  for (const [w, h] of [[1280, 860], [800, 600]]) {
    await page.setViewportSize({ width: w, height: h });
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      for (const path of ['rivers.md', 'crowd.md']) {
        await travel(page, path);
        await page.screenshot({ path: join(out, `${path.slice(0, -3)}-${w}x${h}-${scheme}.png`) });
      }
    }
  }

  // A drag in progress: from the note in focus up into empty space, and onto a node.
  await page.setViewportSize({ width: 1280, height: 860 });
  await page.emulateMedia({ colorScheme: 'light' });
  await travel(page, 'rivers.md');
  const focus = await page.locator('g.node.focus .box').boundingBox();
  const cx = focus.x + focus.width / 2;
  const cy = focus.y + focus.height / 2;
  await page.mouse.move(cx, cy);
  await page.mouse.down();
  await page.mouse.move(cx - 60, cy - 160, { steps: 5 });
  await page.screenshot({ path: join(out, 'drag-create.png') });
  const bridge = await page.locator('g.node.jump', { hasText: 'Bridges' }).locator('.box').boundingBox();
  await page.mouse.move(bridge.x + 20, bridge.y + 10, { steps: 5 });
  await page.screenshot({ path: join(out, 'drag-join.png') });
  await page.keyboard.press('Escape');
  await page.mouse.up();
  // Keyboard: into the graph, an arrow up, the focus ring.
  await page.locator('g.node.focus').focus();
  await page.keyboard.press('ArrowUp');
  await page.screenshot({ path: join(out, 'keys.png') });
  await page.keyboard.press('Shift+Enter'); // open
  await page.keyboard.press('Shift+Alt+Enter'); // open beside
  await page.keyboard.press('Shift+F10'); // menu
  await page.locator('g.node.child', { hasText: 'Danube' }).click({ button: 'right' });

  // A drop on another node joins: Amazon up onto Geography makes Geography its parent, and the
  // plex then shows Amazon.
  const amazon = await page.locator('g.node.child', { hasText: 'Amazon' }).locator('.box').boundingBox();
  const geo = await page.locator('g.node.parent', { hasText: 'Geography' }).locator('.box').boundingBox();
  await page.mouse.move(amazon.x + 40, amazon.y + 15);
  await page.mouse.down();
  await page.mouse.move(geo.x + 40, geo.y + 15, { steps: 8 });
  await page.mouse.up();
  await page.waitForTimeout(2500); // the program sees its own write and indexes it
  await page.evaluate(() => window.__look.plex.changed());
  await settle(page);
  await page.screenshot({ path: join(out, 'after-join.png') });
  assert.equal(await page.locator('g.node.focus .name').textContent(), 'Amazon');
  assert.deepEqual((await page.locator('g.node.parent .name').allTextContents()).sort(), ['Geography', 'Rivers']);

  // The speed of a 500-note neighbourhood: from the answer to the first frame drawn, and the
  // longest task the page ran meanwhile (the travel's motion included). Five runs: the machine
  // is shared, so the median says more than any one.
  const runs = [];
  for (let i = 0; i < 5; i++) {
    await travel(page, 'rivers.md');
    runs.push(
      await page.evaluate(async () => {
        const tasks = [];
        const watch = new PerformanceObserver((l) => tasks.push(...l.getEntries().map((e) => e.duration)));
        watch.observe({ type: 'longtask' });
        const asked = performance.now();
        await window.__look.plex.travel('hub.md');
        const answered = performance.now();
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const drawn = performance.now();
        await new Promise((r) => setTimeout(r, 600));
        watch.disconnect();
        return { ask: answered - asked, draw: drawn - answered, longest: Math.max(0, ...tasks) };
      }),
    );
  }
  const median = (k) => runs.map((r) => r[k]).sort((a, b) => a - b)[2].toFixed(1);
  const most = (k) => Math.max(...runs.map((r) => r[k])).toFixed(1);
  console.log(
    `500 children, 5 runs: asking ${median('ask')} ms (most ${most('ask')}), answer to first frame ` +
      `${median('draw')} ms (most ${most('draw')}), longest task ${median('longest')} ms (most ${most('longest')}); ` +
      `${await page.locator('g.node').count()} nodes drawn, "${await page.locator('.lines p').textContent()}"`,
  );
  await page.screenshot({ path: join(out, 'hub-1280x860-light.png') });

  // Motion: midway through a travel the notes are between their places; with less motion asked
  // for, the first frame after the answer is the last.
  const placeOf = () => page.evaluate(() => document.querySelector('g.node.focus')?.getAttribute('transform'));
  for (const reducedMotion of ['no-preference', 'reduce']) {
    await page.emulateMedia({ reducedMotion });
    await travel(page, 'rivers.md');
    await page.evaluate(async () => {
      await window.__look.plex.travel('geo/water.md');
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    });
    const early = await page.evaluate(() =>
      [...document.querySelectorAll('g.node')].find((g) => g.textContent.includes('Water'))?.getAttribute('transform'),
    );
    if (reducedMotion === 'no-preference') await page.screenshot({ path: join(out, 'travel-midway.png') });
    await settle(page);
    const settled = await placeOf();
    console.log(`${reducedMotion}: Water at ${early} soon after the answer, at ${settled} when settled`);
    if (reducedMotion === 'reduce') assert.equal(early, settled, 'with less motion the travel jumps');
    else assert.notEqual(early, settled, 'the travel moves');
  }
  await page.emulateMedia({ reducedMotion: 'no-preference' });

  // A press on the knob makes an untitled child, then the plex shows the note again.
  await travel(page, 'bridges.md');
  const knob = await page.locator('g.node.focus .knob circle').boundingBox();
  await page.mouse.click(knob.x + knob.width / 2, knob.y + knob.height / 2);
  await page.waitForTimeout(2500); // the program sees its own write and indexes it
  await travel(page, 'bridges.md');
  await page.screenshot({ path: join(out, 'after-create.png') });
  const calls = await page.evaluate(() => window.__look.calls);
  console.log('calls:', JSON.stringify(calls));
  // What the keys, the clicks and the drags asked of the workspace (the drag let go with Escape
  // asked nothing).
  assert.deepEqual(
    calls.map((c) => c.slice(0, 4).filter((x) => typeof x !== 'object')),
    [
      ['open', 'geo/geography.md', false],
      ['open', 'geo/geography.md', true],
      ['menu', 'geo/geography.md'],
      ['menu', 'rivers/danube.md'],
      ['join', 'rivers/amazon.md', 'geo/geography.md', 'parent'],
      ['create', 'bridges.md', 'child'],
    ],
  );
  assert.match(await page.locator('g.node.child .name').first().textContent(), /^Untitled note/);
} finally {
  await browser.close();
  program.kill('SIGTERM');
  await new Promise((r) => program.on('exit', r));
  rmSync(work, { recursive: true, force: true });
}
