// Several writers on the same notes at once: four RPC clients, each on a connection of its own,
// and an outside editor (this test, writing the files directly the way a careful editor does:
// read, write a temporary file beside the note, make sure the note did not change meanwhile,
// rename over it). Each appends lines of its own with read-modify-write; the clients send what
// they saw and, told `changed`, read again and retry. At the end every line whose write was
// answered is in its note, and so is every line of the outside editor. The one exception is a
// client line answered while the outside editor was between its read and its rename of that
// note: that editor can overwrite it without knowing (its lost update, not the program's), so
// those windows are recorded and such lines are left out of the count.
//
// Two sharper cases follow: an outside edit made to land while a large write is in flight, and
// two notes that link to each other renamed at the same moment.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { open, readFile, rename, stat, unlink } from 'node:fs/promises';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';

import { Program, lay, register, sleep, split, workspace } from './harness.mjs';

const notes = ['Shared 1.md', 'Shared 2.md', 'Shared 3.md'];
const clients = 4;
const perClient = 24;
const outsideLines = 60;
const pairs = 12;

let work;
let vault;
let program;
const fronts = {};

before(async () => {
  work = workspace('concurrent');
  vault = join(work.dir, 'vault');
  notes.forEach((n, i) => {
    fronts[n] = `---\ntitle: ${n.slice(0, -3)}\nid: 01HZW${String(i).padStart(21, '0')}\n---\n`;
    lay(vault, { [n]: `${fronts[n]}Lines:\n` });
  });
  for (let i = 0; i < pairs; i++)
    for (const [me, other] of [
      ['A', 'B'],
      ['B', 'A'],
    ])
      lay(vault, {
        [`pairs/Pair ${i} ${me}.md`]:
          `---\ntitle: Pair ${i} ${me}\nlinks:\n  - to: "[[Pair ${i} ${other}]]"\n    role: jump\n---\n` +
          `Over to [[Pair ${i} ${other}]].\n`,
      });
  register(work, vault, 'Shared');
  program = await Program.start(work, { vault: 'Shared' });
  await program.ready();
});

after(async () => {
  await program?.kill();
  work?.remove();
});

const pick = (list) => list[Math.floor(Math.random() * list.length)];

async function client(c, answered, tally) {
  const rpc = program.client();
  for (let k = 0; k < perClient; k++) {
    const path = pick(notes);
    const line = `client ${c} line ${k}`;
    for (;;) {
      const was = await rpc.read({ path });
      assert.equal(was.refusal, undefined);
      const sent = performance.now();
      const w = await rpc.write({
        path,
        body: `${was.body}${line}\n`,
        seen: { prose: was.body, at: was.at },
      });
      assert.equal(w.refusal, undefined);
      if (w.changed) {
        tally.retries += 1;
        continue;
      }
      answered.push({ path, line, sent, acked: performance.now() });
      break;
    }
  }
}

// The outside editor: appends only over a note that did not change since it was read.
async function editor(written, windows, tally) {
  for (let k = 0; k < outsideLines; k++) {
    const path = pick(notes);
    const file = join(vault, path);
    const line = `outside line ${k}`;
    for (;;) {
      const start = performance.now();
      const before = await readFile(file);
      const was = await stat(file, { bigint: true });
      const temp = join(vault, `.${path}.editor-${k}`);
      const f = await open(temp, 'w', 0o644);
      await f.writeFile(Buffer.concat([before, Buffer.from(`${line}\n`)]));
      await f.sync();
      await f.close();
      const now = await stat(file, { bigint: true });
      const again = await readFile(file);
      if (now.ino !== was.ino || now.mtimeNs !== was.mtimeNs || !again.equals(before)) {
        await unlink(temp);
        tally.retries += 1;
        continue;
      }
      await rename(temp, file);
      windows.push({ path, start, end: performance.now() });
      written.push({ path, line });
      break;
    }
    await sleep(Math.random() * 2);
  }
}

test('no answered write is lost among four RPC clients and an outside editor on the same notes', async (t) => {
  const answered = [];
  const written = [];
  const windows = [];
  const tally = { retries: 0 };
  const outside = { retries: 0 };
  await Promise.all([
    ...Array.from({ length: clients }, (_, c) => client(c, answered, tally)),
    editor(written, windows, outside),
  ]);

  const files = Object.fromEntries(
    await Promise.all(notes.map(async (n) => [n, await readFile(join(vault, n), 'utf8')])),
  );
  const lines = Object.fromEntries(notes.map((n) => [n, split(files[n]).body.split('\n')]));
  // A client line answered while the outside editor was inside its read-to-rename window of
  // the same note may have been overwritten by that editor.
  const exposed = (a) =>
    windows.some((w) => w.path === a.path && a.sent < w.end && a.acked > w.start);
  const excused = answered.filter(exposed);
  const lost = answered.filter((a) => !exposed(a) && !lines[a.path].includes(a.line));
  const lostOutside = written.filter((o) => !lines[o.path].includes(o.line));
  t.diagnostic(
    `${answered.length} client lines answered (${tally.retries} retries after "changed"), ` +
      `${written.length} outside lines (${outside.retries} retries); ` +
      `${excused.length} client lines left out as inside an outside editor's window`,
  );

  for (const n of notes) {
    assert.ok(files[n].startsWith(fronts[n]), `${n}: the frontmatter is as it was`);
    const body = lines[n];
    assert.equal(body[0], 'Lines:', `${n}: the first line is as it was`);
    const seen = body.filter((l) => l);
    assert.equal(new Set(seen).size, seen.length, `${n}: no line twice`);
  }
  assert.deepEqual(
    lost.map((a) => `${a.path}: ${a.line}`),
    [],
    'answered client lines lost',
  );
  assert.deepEqual(
    lostOutside.map((o) => `${o.path}: ${o.line}`),
    [],
    'outside lines lost',
  );

  // The service reads what lies on disk.
  for (const n of notes)
    assert.equal((await program.rpc.read({ path: n })).body, split(files[n]).body);
});

// The same race made likely: a large write is sent, and the outside editor renames its version
// in while the program may be between reading the note and replacing it. Whatever the order,
// the outside editor's line must stay: the program either wrote first (and the editor appended
// to that) or must find the note changed.
test('an outside edit landing while a large write is in flight is never overwritten', async (t) => {
  const path = 'Shared 1.md';
  const file = join(vault, path);
  const rpc = program.client();
  const big = `${'filler '.repeat(80_000)}\n`;
  const outcomes = { written: 0, changed: 0 };
  const lost = [];
  for (let k = 0; k < 24; k++) {
    const was = await rpc.read({ path });
    const writing = rpc.write({
      path,
      body: `Lines:\nbig ${k}\n${big}`,
      seen: { prose: was.body, at: was.at },
    });
    await sleep(k % 8);
    const before = await readFile(file);
    const temp = join(vault, `.${path}.racer-${k}`);
    const f = await open(temp, 'w', 0o644);
    await f.writeFile(Buffer.concat([before, Buffer.from(`racer ${k}\n`)]));
    await f.close();
    if (!(await readFile(file)).equals(before)) {
      await unlink(temp); // the program's write came first: nothing raced
    } else {
      await rename(temp, file);
      const w = await writing;
      outcomes[w.changed ? 'changed' : 'written'] += 1;
      if (!(await readFile(file, 'utf8')).includes(`racer ${k}\n`)) lost.push(`racer ${k}`);
    }
    await writing;
    // Back to a small note for the next trial.
    const now = await rpc.read({ path });
    await rpc.write({ path, body: 'Lines:\n', seen: { prose: now.body, at: now.at } });
  }
  t.diagnostic(`${outcomes.written} writes answered as written, ${outcomes.changed} as changed`);
  assert.deepEqual(lost, [], 'outside lines overwritten by a write that read the note before them');
});

// Two notes that link to each other, renamed at the same moment by two clients: each rename
// must repair the link in the other note, wherever that note has moved to meanwhile.
test('two notes that link to each other, renamed at once, keep their links to each other', async () => {
  const a = program.client();
  const b = program.client();
  const broken = [];
  await Promise.all(
    Array.from({ length: pairs }, async (_, i) => {
      const [ra, rb] = await Promise.all([
        a.rename({ path: `pairs/Pair ${i} A.md`, title: `Pair ${i} Alpha` }),
        b.rename({ path: `pairs/Pair ${i} B.md`, title: `Pair ${i} Beta` }),
      ]);
      for (const [r, other] of [
        [ra, `Pair ${i} Beta`],
        [rb, `Pair ${i} Alpha`],
      ]) {
        assert.equal(r.refusal, undefined);
        const text = await readFile(join(vault, r.path), 'utf8');
        const to = [...text.matchAll(/\[\[([^\]]*)\]\]/g)].map((m) => m[1]);
        if (to.some((name) => name !== other)) broken.push(`${r.path} links to ${to.join(', ')}`);
      }
    }),
  );
  assert.deepEqual(broken, [], 'links left on a name their note no longer has');
});
