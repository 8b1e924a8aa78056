// Document pages and themes in Chromium, through the real program in browser mode.
//
// Environment: TARVO (the program), TARVO_BOOKS (the fetched books: gnuplot.pdf), TARVO_SHOTS
// (the folder the screenshots go to).
import { spawn, execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { homeIn, launch } from './serving.mjs';

const tarvo = process.env.TARVO;
const books = process.env.TARVO_BOOKS;
const shots = process.env.TARVO_SHOTS ?? tmpdir();
const gnuplot = books && join(books, 'gnuplot.pdf');

let work;
let program;
let browser;
let page;
let out = '';
let err = '';

const paper = (surface) => `/* a theme of my own */\n:root {\n  --tarvo-surface: ${surface};\n}\n`;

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
  assert.ok(tarvo, 'TARVO must be set');
  assert.ok(gnuplot && existsSync(gnuplot), 'gnuplot.pdf is missing: run scripts/fetch-books');
  work = mkdtempSync(join(tmpdir(), 'tarvo-pages-'));
  mkdirSync(shots, { recursive: true });
  const folder = join(work, 'vault');
  mkdirSync(join(folder, 'books'), { recursive: true });
  copyFileSync(gnuplot, join(folder, 'books', 'gnuplot.pdf'));
  writeFileSync(join(folder, 'start.md'), '# Start\n');
  writeFileSync(
    join(work, 'vaults.json'),
    JSON.stringify({ vaults: [{ id: '01HZX3J4Q5R6S7T8V9W0XYZDDD', name: 'Books', path: folder }] }),
  );
  // Beside the vault list: the settings (wearing a theme of the person's own, in light mode)
  // and the themes folder.
  mkdirSync(join(work, 'themes'));
  writeFileSync(join(work, 'themes', 'paper.css'), paper('#fdf6e3'));
  writeFileSync(
    join(work, 'tarvo.json'),
    JSON.stringify({ appearance: { theme: 'mine:paper', mode: 'light' } }, null, 2) + '\n',
  );

  const env = homeIn(work);
  program = spawn(
    tarvo,
    ['-registry', join(work, 'vaults.json'), '-index', join(work, 'index.db'), '-vault', 'Books',
     '-serve', '127.0.0.1:0', '-mcp-addr', '127.0.0.1:0'],
    { env, stdio: ['ignore', 'pipe', 'pipe'] },
  );
  program.stdout.setEncoding('utf8').on('data', (d) => (out += d));
  program.stderr.setEncoding('utf8').on('data', (d) => (err += d));
  const printed = /^open (http:\/\/127\.0\.0\.1:\d+\/#secret=[A-Za-z0-9_-]{43}) in a browser$/m;
  const url = await waitFor('address to open', () => printed.exec(out)?.[1], 30_000);

  browser = await launch();
  page = await browser.newPage({ viewport: { width: 1000, height: 900 } });
  page.on('console', (m) => {
    if (m.type() === 'error') err += `page: ${m.text()}\n`;
  });
  await page.goto(url);
  await page.locator('h1', { hasText: 'Books' }).waitFor({ timeout: 15_000 });
});

after(async () => {
  await browser?.close();
  if (program && program.exitCode === null && program.signalCode === null) {
    program.kill('SIGTERM');
    await new Promise((r) => {
      const t = setTimeout(() => (program.kill('SIGKILL'), r()), 10_000);
      program.on('exit', () => (clearTimeout(t), r()));
    });
  }
  if (work) rmSync(work, { recursive: true, force: true });
});

// Fetches an asset from inside the page, with the page's session.
function asset(path) {
  return page.evaluate(async (path) => {
    const r = await fetch(path, {
      headers: { 'Tarvo-Session': sessionStorage.getItem('tarvo-session') ?? '' },
    });
    const type = r.headers.get('Content-Type') ?? '';
    return { status: r.status, type, body: type.startsWith('image/') ? '' : await r.text() };
  }, path);
}

test('a page of a real PDF appears as a picture', async () => {
  const shape = await asset('/assets/books%2Fgnuplot.pdf');
  assert.equal(shape.status, 200, shape.body);
  assert.equal(JSON.parse(shape.body).pages, 311);

  const drawn = await page.evaluate(async () => {
    const r = await fetch('/assets/books%2Fgnuplot.pdf/pages/11?wide=800', {
      headers: { 'Tarvo-Session': sessionStorage.getItem('tarvo-session') ?? '' },
    });
    if (!r.ok) return { status: r.status, text: await r.text() };
    const sheet = document.createElement('div');
    sheet.className = 'sheet';
    sheet.id = 'sheet';
    sheet.style.width = '800px';
    const img = document.createElement('img');
    img.src = URL.createObjectURL(await r.blob());
    sheet.append(img);
    document.querySelector('main').prepend(sheet);
    await img.decode();
    return { status: r.status, width: img.naturalWidth, height: img.naturalHeight };
  });
  assert.equal(drawn.status, 200, drawn.text);
  assert.ok(drawn.width >= 800 && drawn.width < 812, `drawn ${drawn.width} wide`);
  assert.ok(drawn.height > drawn.width, 'a portrait page');
  await page.screenshot({ path: join(shots, 'page-picture.png') });

  // A page past the end, and a width the viewer does not draw, are refused in words.
  assert.deepEqual(await asset('/assets/books%2Fgnuplot.pdf/pages/311?wide=800'), {
    status: 404, type: 'text/plain; charset=utf-8',
    body: 'no such page in this document: page 311 of 311',
  });
  assert.equal((await asset('/assets/books%2Fgnuplot.pdf/pages/3?wide=0')).status, 400);
  assert.equal((await asset('/assets/..%2Fvaults.json')).status, 404);
});

// Poppler's word boxes of a page (from 1), as fractions of the page, in reading order.
function popplerWords(pageNumber) {
  const xhtml = execFileSync('pdftotext', ['-bbox', '-f', String(pageNumber), '-l',
    String(pageNumber), gnuplot, '-'], { encoding: 'utf8' });
  const size = /<page width="([\d.]+)" height="([\d.]+)">/.exec(xhtml);
  const [w, h] = [Number(size[1]), Number(size[2])];
  const words = [];
  const re = /<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g;
  for (let m; (m = re.exec(xhtml)); )
    words.push({ minX: m[1] / w, minY: m[2] / h, maxX: m[3] / w, maxY: m[4] / h, text: m[5] });
  return words;
}

test('the marks of a stretch lie on its words', async () => {
  const answer = await asset('/assets/books%2Fgnuplot.pdf/marks?start=250000&length=120');
  assert.equal(answer.status, 200, answer.body);
  const runs = JSON.parse(answer.body).runs;
  assert.equal(runs.length, 1);
  const marks = runs[0].marks;
  assert.ok(marks.length >= 1, 'the stretch lies on some page');
  const { page: at, rects } = marks[0];
  assert.ok(rects.length >= 5, `a stretch of 120 bytes covers several words, got ${rects.length}`);

  const words = popplerWords(at + 1);
  const centre = (r) => ({ x: (r.minX + r.maxX) / 2, y: (r.minY + r.maxY) / 2 });
  const inside = (p, r, slack) =>
    p.x >= r.minX - slack && p.x <= r.maxX + slack && p.y >= r.minY - slack && p.y <= r.maxY + slack;
  // Each mark is one of poppler's words: each holds the other's centre.
  const matched = rects.map((r) =>
    words.findIndex((w) => inside(centre(r), w, 0.004) && inside(centre(w), r, 0.004)),
  );
  const missing = rects.filter((_, i) => matched[i] < 0);
  assert.deepEqual(missing, [], `marks on no word of page ${at + 1}`);
  // ... and together they are a run of words in reading order, none skipped.
  const first = matched[0];
  assert.deepEqual(matched, matched.map((_, i) => first + i), 'the marks skip or repeat words');
  console.log(`marked on page ${at + 1}: ${matched.map((i) => words[i].text).join(' ')}`);

  // The marks drawn over the picture of that page, for a look.
  await page.evaluate(async ({ at, rects }) => {
    const r = await fetch(`/assets/books%2Fgnuplot.pdf/pages/${at}?wide=800`, {
      headers: { 'Tarvo-Session': sessionStorage.getItem('tarvo-session') ?? '' },
    });
    const sheet = document.getElementById('sheet');
    const img = sheet.querySelector('img');
    img.src = URL.createObjectURL(await r.blob());
    await img.decode();
    for (const m of rects) {
      const d = document.createElement('div');
      d.className = 'mark';
      Object.assign(d.style, {
        left: `${m.minX * 100}%`, top: `${m.minY * 100}%`,
        width: `${(m.maxX - m.minX) * 100}%`, height: `${(m.maxY - m.minY) * 100}%`,
      });
      sheet.append(d);
    }
  }, { at, rects });
  await page.locator('#sheet').screenshot({ path: join(shots, 'page-marks.png') });
});

test('editing the worn theme file recolours the page without a reload', async () => {
  const surface = () =>
    page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.equal(await surface(), 'rgb(253, 246, 227)', 'the start page came dressed');
  await page.evaluate(() => (window.__stayed = true));

  writeFileSync(join(work, 'themes', 'paper.css'), paper('#203040'));
  await page.waitForFunction(
    () => getComputedStyle(document.body).backgroundColor === 'rgb(32, 48, 64)',
    null, { timeout: 10_000 },
  );
  assert.equal(await page.evaluate(() => window.__stayed), true, 'the page was reloaded');

  // A theme that tries to leave its style element stays inside it.
  writeFileSync(join(work, 'themes', 'paper.css'),
    paper('#102030') + '</style><script>window.__escaped = true</script><style>');
  await page.waitForFunction(
    () => getComputedStyle(document.body).backgroundColor === 'rgb(16, 32, 48)',
    null, { timeout: 10_000 },
  );
  await page.reload();
  await page.locator('h1', { hasText: 'Books' }).waitFor({ timeout: 15_000 });
  assert.equal(await page.evaluate(() => window.__escaped ?? false), false);
  assert.equal(await surface(), 'rgb(16, 32, 48)', 'the reloaded page came dressed');
  await page.screenshot({ path: join(shots, 'page-theme.png') });
});
