// The window's workspace in Chromium, through the real program in browser mode, on a small real
// vault: notes opened, typed into and autosaved (checked on disk byte for byte), a file changed
// by another program while a tab is unsaved, renaming and removing from the command palette, the
// search palette's three bands, a drag in the plex that makes a child note, and the flush round
// that writes an unsaved tab when the program is told to stop.
//
// Environment: TARVO (the program), TARVO_ENCODERS (the generated test encoders), TARVO_SHOTS
// (the folder the screenshots go to).
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { launch, start } from './serving.mjs';

const tarvo = process.env.TARVO;
const encoders = process.env.TARVO_ENCODERS;
const shots = process.env.TARVO_SHOTS ?? tmpdir();

let work;
let folder;
let program;
let exited;
let browser;
let page;
let said = { out: '', err: '' };

// A note with every way of ending a line a person's file may have: a byte-order mark, CRLF,
// blanks at line ends, a tab, and no newline at the very end.
const crlf = '\uFEFF# Line ends\r\n\r\nfirst line  \r\nsecond\tline\r\n\r\nlast words';

const notes = {
  'Home.md': '# Home\n\nWhere the vault begins.\n',
  'Tea.md': '---\nlinks:\n  - to: Home\n    role: parent\n---\n# Tea\n\nGreen tea and oolong leaves.\n',
  'Linker.md': '# Linker\n\nSee [[Tea]] for more.\n',
  'Crlf.md': crlf,
  'Doomed.md': '# Doomed\n\nThis note goes to the trash.\n',
  'Clash.md': '# Clash\n\nThe first version.\n',
};

const disk = (name) => readFileSync(join(folder, name), 'utf8');

async function until(what, check, ms = 15_000) {
  const started = Date.now();
  for (;;) {
    const v = await check();
    if (v) return v;
    if (program.exitCode !== null || program.signalCode !== null)
      throw new Error(`the program ended while waiting for ${what}\n${said.err}`);
    if (Date.now() - started > ms) throw new Error(`no ${what} in ${ms} ms\n${said.err}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

before(async () => {
  assert.ok(tarvo && encoders, 'TARVO and TARVO_ENCODERS must be set');
  work = mkdtempSync(join(tmpdir(), 'tarvo-workspace-'));
  mkdirSync(shots, { recursive: true });
  folder = join(work, 'notes');
  mkdirSync(folder);
  for (const [name, text] of Object.entries(notes)) writeFileSync(join(folder, name), text);
  // The note touched last is read first, and the vault opens with the first note it stored. A
  // minute ahead: the clock's milliseconds here can lie behind the nanoseconds of a note just
  // written, which then counts as the newer one.
  const now = Date.now() / 1000 + 60;
  utimesSync(join(folder, 'Home.md'), now, now);
  writeFileSync(
    join(work, 'vaults.json'),
    JSON.stringify({ vaults: [{ id: '01HZX3J4Q5R6S7T8V9W0XYZWSP', name: 'Desk', path: folder }] }),
  );
  // The generated 32-wide encoder: random weights, so meaning is only roughly meaning, but the
  // whole way from a question to vectors and back is the real one.
  writeFileSync(
    join(work, 'tarvo.json'),
    JSON.stringify({
      indexing: {
        embedding: {
          model: { name: 'minilm-test', dimensions: 32, max_tokens: 128, pooling: 'mean' },
          indexing: {
            use: 'local',
            local: { name: 'minilm-test', dir: join(encoders, 'minilm'), file: 'onnx/model.onnx', download: false },
          },
        },
      },
    }),
  );
  const started = start(tarvo, work, ['-registry', join(work, 'vaults.json'), '-index', join(work, 'index.db'),
    '-vault', 'Desk', '-serve', '127.0.0.1:0', '-mcp-addr', '127.0.0.1:0']);
  ({ child: program, said, exited } = started);
  const printed = /^open (http:\/\/127\.0\.0\.1:\d+\/#secret=[A-Za-z0-9_-]{43}) in a browser$/m;
  const url = await until('the address to open', () => printed.exec(said.out)?.[1], 30_000);

  browser = await launch();
  page = await browser.newPage({ viewport: { width: 1280, height: 860 } });
  page.on('pageerror', (e) => (said.err += `page: ${e.message}\n`));
  await page.goto(url);
  await page.locator('.readiness', { hasText: 'Ready' }).waitFor({ timeout: 60_000 });
});

after(async () => {
  await browser?.close();
  if (program && program.exitCode === null && program.signalCode === null) program.kill('SIGKILL');
  if (work) rmSync(work, { recursive: true, force: true });
});

const palette = () => page.locator('[role=dialog] [role=combobox]');
const band = (title) => page.locator('[role=listbox] section', { has: page.locator('h3', { hasText: title }) });

// The same view in the dark, then at 800×600, for looking at.
async function darkAndSmall(name) {
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.screenshot({ path: join(shots, `${name}-dark.png`) });
  await page.setViewportSize({ width: 800, height: 600 });
  await page.screenshot({ path: join(shots, `${name}-dark-small.png`) });
  await page.setViewportSize({ width: 1280, height: 860 });
  await page.emulateMedia({ colorScheme: 'light' });
}

// Opens a note through the search palette by its name (Shift+Enter: the second action, "Open
// the note").
async function openNote(name) {
  await page.keyboard.press('Control+k');
  await palette().fill(name);
  await band('Names').locator('[role=option]', { hasText: name }).first().waitFor();
  await page.keyboard.press('Shift+Enter');
  const tab = page.locator('[role=tabpanel]:not([hidden]) .cm-content');
  await tab.waitFor();
  await page.locator('[role=tab][aria-selected=true]', { hasText: name }).first().waitFor();
  return tab;
}

test('the window starts with the plex on the opening note beside a blank tab', async () => {
  await page.locator('[role=group][aria-label="Notes around Home"]').waitFor();
  await page.locator('text=What goes in this tab').waitFor();
  await page.screenshot({ path: join(shots, 'workspace-start.png') });
});

test('the palettes open and close by their keys, and search finds by names, words and meaning', async () => {
  await page.keyboard.press('Control+k');
  await palette().waitFor();
  await page.keyboard.press('Control+k');
  await palette().waitFor({ state: 'detached' });
  await page.keyboard.press('Control+k');
  await page.keyboard.press('Control+p');
  await page.locator('[role=dialog] h3', { hasText: 'This window' }).waitFor();
  await page.keyboard.press('Escape');

  await page.keyboard.press('Control+k');
  await palette().fill('oolong');
  await band('Text').locator('[role=option]', { hasText: 'Tea' }).first().waitFor();
  await palette().fill('Linker');
  await band('Names').locator('[role=option]', { hasText: 'Linker' }).first().waitFor();
  // The vectors are made in the background: ask again until the meaning band answers.
  await until('an answer by meaning', async () => {
    await palette().fill('');
    await palette().fill('Green tea and oolong leaves');
    await page.waitForTimeout(400);
    return (await band('Meaning').locator('[role=option]').count()) > 0;
  }, 60_000);
  await page.screenshot({ path: join(shots, 'workspace-palette.png') });
  await page.keyboard.press('Escape');
  await palette().waitFor({ state: 'detached' });
});

test('typing into a note autosaves it, and only the bytes typed change', async () => {
  const editor = await openNote('Line ends');
  // The end of "second\tline".
  await editor.locator('.cm-line', { hasText: 'second' }).click();
  await page.keyboard.press('End');
  await page.keyboard.type(' and more');
  const want = crlf.replace('second\tline', 'second\tline and more');
  await until('the autosave', () => disk('Crlf.md') === want);
  assert.equal(readFileSync(join(folder, 'Crlf.md')).toString('latin1').startsWith('\xEF\xBB\xBF# Line ends\r\n'), true);
  await page.screenshot({ path: join(shots, 'workspace-note.png') });
  await darkAndSmall('workspace-note');

  const tea = await openNote('Tea');
  await tea.locator('.cm-line', { hasText: 'oolong' }).click();
  await page.keyboard.press('End');
  await page.keyboard.type(' Also matcha.');
  await until('the autosave', () => disk('Tea.md').includes('oolong leaves. Also matcha.\n'));
  assert.ok(disk('Tea.md').startsWith('---\nlinks:\n  - to: Home\n    role: parent\n---\n'));
});

test('a file changed by another program stops saving until the person answers', async () => {
  const editor = await openNote('Clash');
  const line = editor.locator('.cm-line', { hasText: 'first version' });
  for (const answer of ['Keep mine', "Take the file's"]) {
    await line.click();
    await page.keyboard.press('End');
    await page.keyboard.type(' Mine.');
    const theirs = `# Clash\n\nTheir version (${answer}).\n`;
    writeFileSync(join(folder, 'Clash.md'), theirs);
    const stopped = page.locator('[role=alert]', { hasText: 'The file changed on disk, so this note stopped saving.' });
    await stopped.waitFor();
    if (answer === 'Keep mine') await page.screenshot({ path: join(shots, 'workspace-overtaken.png') });
    await stopped.getByRole('button', { name: answer }).click();
    if (answer === 'Keep mine') {
      await until('the kept text on disk', () => disk('Clash.md').includes('first version. Mine.'));
    } else {
      await until("the file's text in the editor", async () => (await editor.textContent()).includes('Their version'));
      assert.equal(disk('Clash.md'), theirs);
      // Back to a text that has the line the first round typed into.
      await editor.locator('.cm-line', { hasText: 'Their version' }).waitFor();
    }
    await stopped.waitFor({ state: 'detached' });
    writeFileSync(join(folder, 'Clash.md'), notes['Clash.md']);
    await until('the note read again', async () => (await editor.textContent()).includes('The first version.'));
  }
});

test('renaming from the command palette repairs the links to the note', async () => {
  await openNote('Tea');
  await page.keyboard.press('Control+p');
  await palette().fill('change title');
  await page.keyboard.press('Enter');
  await palette().fill('Green tea');
  await page.locator('[role=option]', { hasText: 'Call it \u201cGreen tea\u201d' }).waitFor();
  await page.keyboard.press('Enter');
  await until('the repaired link', () => disk('Linker.md').includes('[[Green tea]]'));
  await page.locator('header', { hasText: 'These notes linked by the name it had' }).waitFor();
});

test('removing a note puts it in the trash', async () => {
  await openNote('Doomed');
  await page.keyboard.press('Control+p');
  await palette().fill('remove');
  await page.keyboard.press('Enter');
  await page.locator('[role=option]', { hasText: 'Remove \u201cDoomed\u201d' }).click();
  await until('the note in the trash', () => !existsSync(join(folder, 'Doomed.md')));
  const trash = readdirSync(join(folder, '.trash'), { recursive: true });
  assert.ok(trash.some((f) => String(f).endsWith('Doomed.md')), `trash holds ${trash}`);
  await page.locator('header', { hasText: 'The note is in the trash, at' }).waitFor();
});

test('a drag down from a note in the plex makes a child note of it', async () => {
  await page.locator('[role=tab]', { hasText: 'Plex' }).first().click();
  const home = page.locator('g.node.focus');
  await home.waitFor();
  const box = await home.boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 1; i <= 10; i++) await page.mouse.move(x + 2, y + i * 14);
  await page.screenshot({ path: join(shots, 'workspace-plex-drag.png') });
  await page.mouse.up();
  await until('the child note', () => existsSync(join(folder, 'Untitled note.md')));
  assert.match(disk('Untitled note.md'), /links:\n\s+- to: Home\n\s+role: parent\n/);
  await page.locator('g.node.child', { hasText: 'Untitled note' }).waitFor();
  await page.screenshot({ path: join(shots, 'workspace-plex.png') });
  await darkAndSmall('workspace-plex');
});

test('told to stop, the program waits for the unsaved tab to be written', async () => {
  const editor = await openNote('Home');
  await editor.locator('.cm-line', { hasText: 'Where the vault begins' }).click();
  await page.keyboard.press('End');
  await page.keyboard.type(' Last words.');
  await page.screenshot({ path: join(shots, 'workspace-before-stop.png') });
  program.kill('SIGTERM');
  const end = await exited;
  assert.deepEqual(end, { code: 0, signal: null }, `stderr:\n${said.err}`);
  assert.equal(disk('Home.md'), '# Home\n\nWhere the vault begins. Last words.\n');
});
