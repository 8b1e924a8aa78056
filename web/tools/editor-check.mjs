// The note editor in Chromium: the text the person ends up with is exactly the note with their
// changes (line ends, a byte-order mark, blanks, tabs, NBSPs and surrogate pairs untouched),
// whether they type, tick a task box or grow a table; outside changes keep the cursor and stay
// out of the undo history; pictures come only from the page's own origin.
//
//   node --test tools/editor-check.mjs
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { openHarness } from './editor-page.mjs';

const CRLF = '\r\n';
// Lines 0-13; line 11 ends with "\n" and line 12 with "\r\n"; no final line end.
const note = [
  '\ufeff# Title  ',
  '',
  'Some\ttext with\u00a0nbsp and 😀 pairs.  ',
  '',
  '- [ ] first task',
  '- [x] done task',
  '',
  '| a | b |',
  '|---|---|',
  '| 1 | 2 |',
  '',
].join(CRLF) + CRLF + 'last line\nmixed end\r\nno final newline';

let h;
let page;
before(async () => {
  h = await openHarness();
  page = h.page;
});
after(() => h?.close());

const open = (text) => page.evaluate((t) => window.harness.open(t), text);
const text = () => page.evaluate(() => window.harness.editor.text());
const told = () => page.evaluate(() => window.harness.texts);
const goTo = (line) => page.evaluate((n) => window.harness.editor.goToLine(n), line);
// Takes the keyboard away from the editor, so every line shows rendered.
const blur = () => page.evaluate(() => document.activeElement.blur());

test('opening a note changes nothing', async () => {
  await open(note);
  assert.equal(await text(), note);
  assert.deepEqual(await told(), []);
});

test('typing, ticking a task and growing a table change only what the person touched', async () => {
  await open(note);
  // Type at the end of line 2 and press Enter: the new line ends as the note's lines do.
  await goTo(2);
  await page.keyboard.press('End');
  await page.keyboard.type(' More');
  await page.keyboard.press('Enter');
  await page.keyboard.type('Added 😀');
  let want = note.replace('pairs.  \r\n', 'pairs.   More\r\nAdded 😀\r\n');
  assert.equal(await text(), want);

  // Type into the line that ends with a lone "\n": its end stays.
  await goTo(12);
  await page.keyboard.press('End');
  await page.keyboard.type('!');
  want = want.replace('last line\n', 'last line!\n');
  assert.equal(await text(), want);

  await blur();
  await page.locator('.tv-task').first().click();
  want = want.replace('- [ ] first task', '- [x] first task');
  assert.equal(await text(), want);
  await page.locator('.tv-task').nth(1).click();
  want = want.replace('- [x] done task', '- [ ] done task');
  assert.equal(await text(), want);

  await blur();
  await page.getByRole('button', { name: 'Add a column' }).click();
  want = want.replace('| a | b |\r\n|---|---|\r\n| 1 | 2 |', '| a | b |   |\r\n|---|---| --- |\r\n| 1 | 2 |   |');
  assert.equal(await text(), want);
  await blur();
  await page.getByRole('button', { name: 'Add a row' }).click();
  // The cursor lands in the new row's first cell.
  await page.keyboard.type('x');
  want = want.replace('| 1 | 2 |   |\r\n', '| 1 | 2 |   |\r\n| x |  |  |\r\n');
  assert.equal(await text(), want);

  const texts = await told();
  assert.equal(texts.at(-1), want);
  assert.ok(texts.every((t) => !t.includes('\r\r') && t.startsWith('\ufeff')));
});

test('a change from outside keeps the cursor, tells no one and is not undone', async () => {
  await open('first\r\nsecond line\r\nthird');
  await goTo(1);
  await page.keyboard.press('End');
  await page.keyboard.type('!');
  const before = (await told()).length;
  await page.evaluate(() => window.harness.editor.replace('first\r\nsecond line!\r\nthird, changed'));
  assert.equal((await told()).length, before);
  // Undo takes back the person's keys, not the outside change.
  for (let i = 0; i < 3; i++) await page.keyboard.press('Control+z');
  assert.equal(await text(), 'first\r\nsecond line\r\nthird, changed');
  // A longer line above: the cursor stays at its line and column ("second line|").
  await page.evaluate(() => window.harness.editor.replace('a much longer first line\r\nsecond line\r\nthird, changed'));
  await page.keyboard.type('?');
  assert.equal(await text(), 'a much longer first line\r\nsecond line?\r\nthird, changed');
});

test('Mod-s saves, and goToLine puts the line at the top with the cursor at its start', async () => {
  const long = Array.from({ length: 300 }, (_, i) => `line ${i}`).join('\n');
  await open(long);
  await goTo(200);
  await page.keyboard.press('Control+s');
  assert.equal(await page.evaluate(() => window.harness.saves), 1);
  await page.keyboard.type('>');
  assert.ok((await text()).includes('\n>line 200\n'));
  const gap = await page.evaluate(() => {
    const line = [...document.querySelectorAll('.cm-line')].find((l) => l.textContent === '>line 200');
    return line.getBoundingClientRect().top - document.querySelector('.cm-scroller').getBoundingClientRect().top;
  });
  assert.ok(gap >= 0 && gap < 60, `line 200 is ${gap}px below the top`);
});

test('the rendering: heading sizes, hidden marks, placeholder, focus ring', async () => {
  await open('# h1\n## h2\n### h3\n#### h4\n##### h5\n###### h6\nplain **strong** and `code`');
  await blur();
  const look = await page.evaluate(() => {
    const size = (el) => parseFloat(getComputedStyle(el).fontSize);
    const lines = [...document.querySelectorAll('.cm-line')];
    const base = size(lines[6]);
    return {
      base,
      ratios: lines.slice(0, 6).map((l) => Math.round((size(l) / base) * 100) / 100),
      shown: lines.map((l) => l.textContent),
      lineHeight: parseFloat(getComputedStyle(lines[6]).lineHeight) / base,
    };
  });
  assert.deepEqual(look.ratios, [1.75, 1.5, 1.3, 1.15, 1.05, 1]);
  assert.deepEqual(look.shown, ['h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'plain strong and code']);
  assert.ok(look.base >= 16 && look.base <= 17);
  assert.ok(Math.abs(look.lineHeight - 1.6) < 0.05);
  // On the line being edited the marks show as written.
  await goTo(6);
  await page.waitForFunction(() => document.querySelectorAll('.cm-line')[6].textContent === 'plain **strong** and `code`');
  const ring = await page.evaluate(() => getComputedStyle(document.querySelector('.cm-editor')).outlineStyle);
  assert.equal(ring, 'solid');

  await open('');
  assert.equal(await page.locator('.cm-placeholder').textContent(), 'Write');
});

test('pictures come from the page’s own origin only, else a dashed box', async () => {
  const asked = [];
  page.on('request', (r) => asked.push(r.url()));
  await open('![here](/picture.png)\n\n![away](https://example.org/x.png)\n\n![beside](pictures/x.png)\n\n![gone](/nothing.png)');
  await blur();
  await page.waitForFunction(() => document.querySelectorAll('.tv-missing').length === 3);
  const shown = await page.evaluate(() =>
    [...document.querySelectorAll('.tv-picture')].map((p) => (p.querySelector('img')?.naturalWidth ?? 0) + ':' + p.textContent),
  );
  assert.deepEqual(shown, ['2:', '0:away', '0:beside', '0:gone']);
  assert.ok(asked.every((u) => u.startsWith(h.origin)), asked.join(' '));
});

test('an agent’s live change is highlighted at its offsets in the note’s text', async () => {
  await open('one\r\ntwo\r\nthree 😀 four');
  await blur();
  const from = 'one\r\ntwo\r\nthree '.length;
  await page.evaluate((f) => window.harness.editor.live({ from: f, to: f + 2, text: 'x' }), from);
  assert.equal(await page.locator('.tv-live').textContent(), '😀');
  await page.evaluate(() => window.harness.editor.live(undefined));
  assert.equal(await page.locator('.tv-live').count(), 0);
  await page.evaluate(() => window.harness.editor.live({ from: 3, to: 3, text: 'x' }));
  assert.equal(await page.locator('.tv-live-point').count(), 1);
});

test('the arrows go into a table, which shows as written until the cursor leaves it', async () => {
  await open('intro\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nafter');
  await goTo(1);
  const grids = () => page.locator('.tv-table').count();
  await page.waitForFunction(() => document.querySelectorAll('.tv-table').length === 1);
  await page.keyboard.press('ArrowDown');
  await page.waitForFunction(() => document.querySelectorAll('.tv-table').length === 0);
  await page.keyboard.type('x');
  assert.equal(await text(), 'intro\n\nx| a | b |\n|---|---|\n| 1 | 2 |\n\nafter');
  await page.keyboard.press('Backspace');
  for (let i = 0; i < 4; i++) await page.keyboard.press('ArrowDown');
  await page.waitForFunction(() => document.querySelectorAll('.tv-table').length === 1);
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowUp');
  assert.equal(await grids(), 0);
  await page.keyboard.type('y');
  assert.equal(await text(), 'intro\n\n| a | b |\n|---|---|\ny| 1 | 2 |\n\nafter');
});

test('a table far down a long note is drawn once the parse reaches it', async () => {
  await open('words\n\n'.repeat(20000) + '| far | away |\n|---|---|\n| 1 | 2 |\n');
  await page.evaluate(() => window.harness.editor.goToLine(40002));
  await blur();
  await page.waitForFunction(() => document.querySelectorAll('.tv-table').length === 1, null, { timeout: 10000 });
});

test('no errors on the page', () => assert.deepEqual(h.problems.filter((p) => !p.includes('404')), []));
