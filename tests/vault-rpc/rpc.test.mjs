// Every method of the vault service, called with the Connect client for Node on the real
// program in browser mode over a small vault of real files: what each answers, what it leaves
// on disk, what it refuses (with the file system untouched), the conflict with another program
// that wrote between a read and a write, the live streams seen by two listeners at once, and
// the flush asked of every page before the program ends.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, symlinkSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { Code, ConnectError } from '@connectrpc/connect';

import {
  Naming,
  Owed,
  Program,
  Refusal,
  Seat,
  eventually,
  exists,
  fingerprintOf,
  frontmatter,
  lay,
  listen,
  register,
  snapshot,
  split,
  workspace,
} from './harness.mjs';

const id = (n) => `01HZ${String(n).padStart(22, '0')}`;
const fm = (n, title, links = []) =>
  [
    '---',
    `title: ${title}`,
    `id: ${id(n)}`,
    ...(links.length ? ['links:'] : []),
    ...links.flatMap(([to, role]) => [`  - to: "[[${to}]]"`, `    role: ${role}`]),
    '---',
    '',
  ].join('\n');

const files = {
  // Titled by its file name alone: a rename writes nothing into it.
  'Plans.md': 'Plans are made here.\n\n## Steps\n\nOne, then two.\n',
  'Diary.md':
    fm(1, 'Diary', [['Plans', 'jump']]) +
    '# Diary\n\nToday I looked at [[Plans]] and [[Plans#Steps|the steps]].\n',
  'Parent.md':
    fm(2, 'Parent', [
      ['Kid A', 'child'],
      ['Kid B', 'child'],
    ]) + 'The parent.\n',
  'Kid A.md': fm(3, 'Kid A', [['Parent', 'parent']]) + 'First child.\n',
  'Kid B.md': fm(4, 'Kid B') + 'Second child.\n',
  'Kid C.md': fm(5, 'Kid C') + 'Nobody links here yet.\n',
  // A frontmatter with a comment, a list and a key order of its own: a write keeps all of it.
  'Keep.md':
    '---\n# kept as written\ntitle: Keep\ntags: [a, b]\nid: 01HZ0000000000000000000006\n---\nOld body\n',
  'Conflict.md': fm(7, 'Conflict') + 'The page read this.\n',
  'Doomed.md': fm(8, 'Doomed') + 'To the trash.\n',
  'Gone.md': fm(9, 'Gone') + 'Destroyed for good.\n',
  'Linker.md': fm(10, 'Linker', [['Doomed', 'jump']]) + 'See [[Doomed]] and [[Gone]].\n',
  'Broken.md': '---\ntitle: [unclosed\n---\nBody.\n',
  'Latin1.md': Buffer.from([0x63, 0x61, 0x66, 0xe9, 0x0a]),
  'Occupant.md': fm(11, 'Occupant') + 'I was here first.\n',
  'Mover.md': 'A note that wants the occupied name.\n',
  'Titled.md': fm(12, 'Titled') + 'A note titled in its frontmatter.\n',
  'Pending.md': fm(13, 'Pending') + 'Before the last edit.\n',
};

const vaultID = '01HZX3J4Q5R6S7T8V9W0XYZRPC';
let work;
let vault;
let outside;
let program;

before(async () => {
  work = workspace('rpc');
  vault = join(work.dir, 'vault');
  outside = join(work.dir, 'outside');
  lay(vault, files);
  lay(vault, { '.tarvo/config.json': `{\n  "v": 1,\n  "id": "${vaultID}"\n}\n` });
  lay(outside, { 'secret.md': "Not the vault's to give.\n" });
  // A folder inside the vault that leads out of it.
  symlinkSync(outside, join(vault, 'escape'));
  register(work, vault, 'Notes', vaultID);
  program = await Program.start(work, { vault: 'Notes' });
  await program.ready();
});

after(async () => {
  await program?.kill();
  work?.remove();
});

const read = (p) => readFileSync(join(vault, p), 'utf8');
const rpc = () => program.rpc;

// The Connect error code a call fails with (or "ok" when it answers).
async function codeOf(call) {
  try {
    await call;
    return 'ok';
  } catch (e) {
    return Code[ConnectError.from(e).code];
  }
}

describe('reading', () => {
  test('State names the shown vault and says it is ready; Opening gives one of its notes', async () => {
    const s = await rpc().state({});
    assert.equal(s.name, 'Notes');
    assert.equal(s.path, vault);
    assert.equal(s.ready, true);
    assert.equal(s.failed, '');
    const o = await rpc().opening({});
    assert.ok(o.note, 'an opening note');
    assert.ok(exists(join(vault, o.note.path)), `${o.note.path} is a note of the vault`);
  });

  test('Read gives the body below the frontmatter and the fingerprint of the file read', async () => {
    const r = await rpc().read({ path: 'Keep.md' });
    assert.equal(r.body, 'Old body\n');
    assert.equal(r.refusal, undefined);
    const disk = fingerprintOf(join(vault, 'Keep.md'));
    assert.equal(r.at?.path, 'Keep.md');
    assert.equal(r.at?.size, disk.size);
    assert.equal(r.at?.mtime, disk.mtime);
  });

  test('Read refuses what it cannot give, without a fingerprint', async () => {
    for (const [path, refusal] of [
      ['Nobody.md', Refusal.MISSING],
      ['Broken.md', Refusal.UNREADABLE],
      ['Latin1.md', Refusal.NOT_TEXT],
    ]) {
      const r = await rpc().read({ path });
      assert.equal(r.refusal, refusal, path);
      assert.equal(r.at, undefined, path);
    }
  });

  test('Read never hands out a file outside the vault', async () => {
    for (const path of ['../outside/secret.md', 'escape/secret.md', join(outside, 'secret.md')]) {
      const r = await rpc().read({ path });
      assert.equal(r.refusal, Refusal.NOT_A_NOTE, `${path}: refused`);
      assert.equal(r.body, '', `${path} gave away: ${r.body}`);
      assert.equal(r.at, undefined);
    }
  });

  test('Neighbourhood seats parents, children and siblings, never the note itself', async () => {
    const n = await rpc().neighbourhood({ path: 'Kid A.md' });
    assert.equal(n.focus?.path, 'Kid A.md');
    assert.equal(n.focus?.title, 'Kid A');
    assert.equal(n.focus?.identifier, id(3));
    const seats = n.related.map((s) => [s.note?.path, Seat[s.seat], s.through]);
    assert.deepEqual(seats, [
      ['Parent.md', 'PARENT', ''],
      ['Kid B.md', 'SIBLING', 'Parent.md'],
    ]);
    const none = await rpc().neighbourhood({ path: 'Nobody.md' });
    assert.equal(none.related.length, 0);
  });

  test('Names finds notes by title and by heading', async () => {
    const byTitle = await rpc().names({ query: 'Parent', limit: 0 });
    assert.ok(byTitle.found.some((f) => f.note?.path === 'Parent.md' && !f.heading));
    const byHeading = await rpc().names({ query: 'Steps', limit: 5 });
    const h = byHeading.found.find((f) => f.note?.path === 'Plans.md');
    assert.equal(h?.heading?.text, 'Steps');
  });
});

describe('writing', () => {
  test('Write replaces the body, keeps every byte of the frontmatter, and the index follows', async () => {
    const was = await rpc().read({ path: 'Keep.md' });
    const body = 'New body\n\n## Zebra crossing\n\nStriped.\n';
    const w = await rpc().write({
      path: 'Keep.md',
      body,
      seen: { prose: was.body, at: was.at },
    });
    assert.equal(w.changed, false);
    assert.equal(w.refusal, undefined);
    assert.equal(read('Keep.md'), split(files['Keep.md']).front + body);
    const disk = fingerprintOf(join(vault, 'Keep.md'));
    assert.deepEqual([w.at?.path, w.at?.size, w.at?.mtime], ['Keep.md', disk.size, disk.mtime]);
    await eventually('the new heading in the index', async () => {
      const found = await rpc().names({ query: 'Zebra', limit: 5 });
      return found.found.some(
        (f) => f.note?.path === 'Keep.md' && f.heading?.text === 'Zebra crossing',
      );
    });
    assert.equal((await rpc().read({ path: 'Keep.md' })).body, body);
  });

  test('Write without what was seen makes a missing note holding just the body', async () => {
    const w = await rpc().write({ path: 'Fresh/Start.md', body: 'Just this.\n' });
    assert.equal(w.refusal, undefined);
    assert.equal(read('Fresh/Start.md'), 'Just this.\n');
  });

  test('a note another program wrote since the page read it is reported, and neither version is lost', async () => {
    const seen = await rpc().read({ path: 'Conflict.md' });
    const theirs = split(files['Conflict.md']).front + 'Another program wrote this, longer.\n';
    writeFileSync(join(vault, 'Conflict.md'), theirs);
    const w = await rpc().write({
      path: 'Conflict.md',
      body: 'The page typed this.\n',
      seen: { prose: seen.body, at: seen.at },
    });
    assert.equal(w.changed, true);
    assert.equal(w.at, undefined);
    assert.equal(read('Conflict.md'), theirs, "the other program's text stays");

    // The page reads again and writes over what it now has seen.
    const again = await rpc().read({ path: 'Conflict.md' });
    assert.equal(again.body, 'Another program wrote this, longer.\n');
    const ours = again.body + 'The page typed this.\n';
    const w2 = await rpc().write({
      path: 'Conflict.md',
      body: ours,
      seen: { prose: again.body, at: again.at },
    });
    assert.equal(w2.changed, false);
    assert.equal(read('Conflict.md'), split(files['Conflict.md']).front + ours);

    // A file only touched since (its text what the page saw) is no conflict.
    const t = new Date(Date.now() + 5000);
    utimesSync(join(vault, 'Conflict.md'), t, t);
    const w3 = await rpc().write({
      path: 'Conflict.md',
      body: 'Third.\n',
      seen: { prose: ours, at: w2.at },
    });
    assert.equal(w3.changed, false);
    assert.equal(split(read('Conflict.md')).body, 'Third.\n');
  });

  test('Create writes a note with its identity and links, and Join adds one more', async () => {
    const c = await rpc().create({
      title: 'Kid D',
      folder: '',
      links: [{ to: 'Parent.md', seat: Seat.PARENT, label: 'mother' }],
    });
    assert.equal(c.refusal, undefined);
    assert.equal(c.path, 'Kid D.md');
    const made = frontmatter(split(read('Kid D.md')).front);
    assert.match(made.id, /^[0-9A-HJKMNP-TV-Z]{26}$/);
    assert.deepEqual(made.links, [{ to: 'Parent', role: 'parent' }]);

    const q = await rpc().create({ title: 'What now?', folder: 'Questions' });
    assert.equal(q.path, 'Questions/What now-.md');
    assert.match(split(read('Questions/What now-.md')).body, /^# What now\?\n/);

    const j = await rpc().join({ path: 'Kid C.md', link: { to: 'Kid D.md', seat: Seat.JUMP } });
    assert.equal(j.refusal, undefined);
    assert.equal(j.changed, false);
    const kidC = split(read('Kid C.md'));
    assert.deepEqual(frontmatter(kidC.front).links, [{ to: 'Kid D', role: 'jump' }]);
    assert.equal(kidC.body, 'Nobody links here yet.\n');

    const d = await rpc().neighbourhood({ path: 'Kid D.md' });
    const seats = Object.fromEntries(d.related.map((s) => [s.note?.path, Seat[s.seat]]));
    assert.equal(seats['Parent.md'], 'PARENT');
    assert.equal(seats['Kid C.md'], 'JUMP');
    assert.equal(seats['Kid A.md'], 'SIBLING');
    assert.equal(d.related.find((s) => s.note?.path === 'Parent.md')?.label, 'mother');
  });

  test('Rename moves the file to the new name and repairs the links that reached it', async () => {
    const r = await rpc().rename({ path: 'Plans.md', title: 'Goals' });
    assert.equal(r.refusal, undefined);
    assert.equal(r.changed, false);
    assert.equal(r.path, 'Goals.md');
    assert.equal(r.title, 'Goals');
    assert.equal(r.by, Naming.FILENAME);
    assert.equal(r.moved?.from, 'Plans.md');
    assert.equal(r.moved?.to, 'Goals.md');
    assert.deepEqual(r.moved?.repaired, ['Diary.md']);
    assert.ok(!exists(join(vault, 'Plans.md')));
    assert.equal(
      read('Goals.md'),
      files['Plans.md'],
      'a note titled by its file name is not written',
    );
    assert.equal(
      read('Diary.md'),
      fm(1, 'Diary', [['Goals', 'jump']]) +
        '# Diary\n\nToday I looked at [[Goals]] and [[Goals#Steps|the steps]].\n',
    );
    const n = await rpc().neighbourhood({ path: 'Diary.md' });
    assert.deepEqual(
      n.related.map((s) => [s.note?.path, Seat[s.seat]]),
      [['Goals.md', 'JUMP']],
    );

    // A title kept in the frontmatter is rewritten there, and only there.
    const t = await rpc().rename({ path: 'Titled.md', title: 'Retitled' });
    assert.equal(t.by, Naming.FRONTMATTER);
    assert.equal(t.path, 'Retitled.md');
    assert.equal(
      read('Retitled.md'),
      files['Titled.md'].replace('title: Titled', 'title: Retitled'),
    );
  });

  test("Remove puts a note into the vault's trash, destroy deletes it; both name the notes left dangling", async () => {
    const r = await rpc().remove({ path: 'Doomed.md', destroy: false });
    assert.equal(r.refusal, undefined);
    assert.equal(r.trashed, '.trash/Doomed.md');
    assert.deepEqual([...new Set(r.dangling)], ['Linker.md']);
    assert.ok(!exists(join(vault, 'Doomed.md')));
    assert.equal(read('.trash/Doomed.md'), files['Doomed.md']);
    assert.equal((await rpc().read({ path: 'Doomed.md' })).refusal, Refusal.MISSING);

    const d = await rpc().remove({ path: 'Gone.md', destroy: true });
    assert.equal(d.trashed, '');
    assert.deepEqual([...new Set(d.dangling)], ['Linker.md']);
    assert.ok(!exists(join(vault, 'Gone.md')));
    assert.ok(!exists(join(vault, '.trash/Gone.md')));
    assert.equal(read('Linker.md'), files['Linker.md'], 'the links are left as written');
    const n = await rpc().neighbourhood({ path: 'Linker.md' });
    assert.equal(n.related.length, 0);
  });
});

describe('refusals', () => {
  // Everything of the work folder but the index, the program's home, and what the program
  // keeps in the vault's own folder beside its configuration.
  const disk = () =>
    snapshot(
      work.dir,
      (p) =>
        /^(index\.db|home|config|cache|data)(\/|$|-)/.test(p) ||
        (p.startsWith('vault/.tarvo/') && p !== 'vault/.tarvo/config.json'),
    );

  test('what the service refuses leaves every file as it was', async () => {
    const before = disk();
    const write =
      (path, body = 'Mine.\n') =>
      () =>
        rpc().write({ path, body });
    const create =
      (title, folder = '', links = []) =>
      () =>
        rpc().create({ title, folder, links });
    const link = (path, to, seat) => () => rpc().join({ path, link: { to, seat } });
    const rename = (path, title) => () => rpc().rename({ path, title });
    const remove = (path, destroy) => () => rpc().remove({ path, destroy });
    const { NOT_A_NOTE, BODY_REFUSED, TOO_LARGE, UNNAMEABLE, OCCUPIED, MISSING } = Refusal;
    const invalid = 'InvalidArgument';
    // [what, call, the refusal or Connect code expected (or a list of those accepted)]
    const cases = [
      ['write outside the vault', write('../outside/secret.md'), NOT_A_NOTE],
      ['write through a link out of the vault', write('escape/secret.md'), NOT_A_NOTE],
      ['write an absolute path', write(join(outside, 'secret.md')), NOT_A_NOTE],
      ["write into the program's folder", write('.tarvo/x.md'), NOT_A_NOTE],
      ['write into the trash', write('.trash/Doomed.md'), NOT_A_NOTE],
      ['write a file that is no note', write('notes.txt'), NOT_A_NOTE],
      [
        'write a body with a frontmatter',
        write('Kid B.md', '---\ntitle: In\n---\nBody.\n'),
        BODY_REFUSED,
      ],
      [
        'write one after a BOM',
        write('Kid B.md', '\ufeff---\r\ntitle: x\r\n---\r\n'),
        BODY_REFUSED,
      ],
      ['write a body over 1 MiB', write('Kid B.md', 'x'.repeat(1048577)), TOO_LARGE],
      ['create a title that names nothing', create('...'), UNNAMEABLE],
      ['create a title of two lines', create('Two\nlines'), UNNAMEABLE],
      ['create over a note', create('Kid B'), OCCUPIED],
      ['create outside the vault', create('Escaped', '../outside'), NOT_A_NOTE],
      [
        'create with a sibling link',
        create('Sib', '', [{ to: 'Kid B.md', seat: Seat.SIBLING }]),
        invalid,
      ],
      ['create with a link to nothing', create('Sib', '', [{ to: '', seat: Seat.CHILD }]), invalid],
      ['join with a sibling link', link('Kid B.md', 'Kid C.md', Seat.SIBLING), invalid],
      ['join with no seat', link('Kid B.md', 'Kid C.md', Seat.UNSPECIFIED), invalid],
      ['join a missing note', link('Nobody.md', 'Kid C.md', Seat.JUMP), MISSING],
      ['rename onto another note', rename('Mover.md', 'Occupant'), OCCUPIED],
      ['rename to a title that names nothing', rename('Kid B.md', '...'), UNNAMEABLE],
      ['rename a missing note', rename('Nobody.md', 'Somebody'), MISSING],
      ['remove a missing note', remove('Nobody.md', false), MISSING],
      ['remove outside the vault', remove('../outside/secret.md', true), NOT_A_NOTE],
      // Not a note this vault holds; that no note is there is an answer as good.
      [
        "remove the program's configuration",
        remove('.tarvo/config.json', true),
        [NOT_A_NOTE, MISSING],
      ],
    ];
    const wrong = [];
    for (const [what, call, expected] of cases) {
      let got;
      try {
        const r = await call();
        got = r.refusal === undefined ? 'no refusal' : Refusal[r.refusal];
      } catch (e) {
        const err = ConnectError.from(e);
        got = `${Code[err.code]}: ${err.rawMessage}`;
      }
      const wants = [expected].flat().map((e) => (typeof e === 'string' ? e : Refusal[e]));
      if (!wants.some((w) => got === w || got.startsWith(`${w}: `)))
        wrong.push(`${what}: expected ${wants.join(' or ')}, got ${got}`);
    }
    assert.deepEqual(disk(), before, 'the files are as they were');
    assert.deepEqual(wrong, [], 'every refusal as expected');
  });
});

describe('streams', () => {
  test('Changes tells two listeners at once of a file another program wrote and of a rename', async () => {
    const stop = new AbortController();
    const a = [];
    const b = [];
    const ends = [
      listen(program.client().changes({}, { signal: stop.signal }), a),
      listen(program.client({ useBinaryFormat: false }).changes({}, { signal: stop.signal }), b),
    ];
    try {
      await eventually('both streams to stand', () => a.length && b.length);
      for (const got of [a, b]) {
        assert.deepEqual(
          [got[0].paths, got[0].reload, got[0].renamed],
          [[], false, []],
          'an empty first message',
        );
      }
      writeFileSync(join(vault, 'Outside.md'), 'Written by another program.\n');
      for (const [name, got] of [
        ['first', a],
        ['second', b],
      ])
        await eventually(`the ${name} listener to hear of Outside.md`, () =>
          got.some((m) => m.reload || m.paths.includes('Outside.md')),
        );

      const r = await rpc().rename({ path: 'Outside.md', title: 'Inside' });
      assert.equal(r.path, 'Inside.md');
      for (const [name, got] of [
        ['first', a],
        ['second', b],
      ])
        await eventually(`the ${name} listener to hear of the rename`, () =>
          got.some((m) => m.renamed.some((w) => w.from === 'Outside.md' && w.to === 'Inside.md')),
        );
    } finally {
      stop.abort();
      await Promise.all(ends);
    }
  });

  test('Editing stands with an empty first message', async () => {
    const stop = new AbortController();
    const got = [];
    const end = listen(program.client().editing({}, { signal: stop.signal }), got);
    await eventually('the first message', () => got.length);
    stop.abort();
    await end;
    const m = got[0];
    assert.deepEqual([m.change, m.path, m.from, m.to, m.text, m.done], ['', '', 0, 0, '', false]);
  });

  test('Quitting gives each page a token of its own; Flushed takes any token', async () => {
    const stop = new AbortController();
    const a = [];
    const b = [];
    const ends = [
      listen(program.client().quitting({}, { signal: stop.signal }), a),
      listen(program.client().quitting({}, { signal: stop.signal }), b),
    ];
    await eventually('both tokens', () => a.length && b.length);
    stop.abort();
    await Promise.all(ends);
    assert.equal(a[0].flush, false);
    assert.equal(b[0].flush, false);
    assert.ok(a[0].token && b[0].token);
    assert.notEqual(a[0].token, b[0].token);
    // A token the service never gave, or of a page that left, changes nothing.
    await rpc().flushed({ token: 'never-given', owed: Owed.WRITTEN });
    await rpc().flushed({ token: a[0].token, owed: Owed.ASKING });
  });
});

// Last: it ends the program.
describe('ending', () => {
  test('on SIGTERM each page is asked to flush, its last edit lands, and the program ends with 0', async () => {
    const seen = await rpc().read({ path: 'Pending.md' });
    const pages = [program.client(), program.client()];
    const got = [[], []];
    const flushed = [false, false];
    const streams = pages.map((page, i) =>
      (async () => {
        try {
          for await (const m of page.quitting({})) {
            got[i].push(m);
            if (!m.flush) continue;
            // The first page still owes its last edit; the second owes nothing.
            if (i === 0)
              await page.write({
                path: 'Pending.md',
                body: 'The last edit, written on the way out.\n',
                seen: { prose: seen.body, at: seen.at },
              });
            await page.flushed({ token: m.token, owed: Owed.WRITTEN });
            flushed[i] = true;
          }
        } catch (e) {
          return e;
        }
        return null;
      })(),
    );
    await eventually('both tokens', () => got[0].length && got[1].length);
    const end = await program.stop(10_000);
    const errors = await Promise.all(streams);
    assert.deepEqual(
      got.map((g) => g.map((m) => m.flush)),
      [
        [false, true],
        [false, true],
      ],
      `each page is asked to flush once (stream ends: ${errors.map(String).join('; ')})`,
    );
    assert.deepEqual(flushed, [true, true]);
    assert.equal(split(read('Pending.md')).body, 'The last edit, written on the way out.\n');
    assert.deepEqual([end.code, end.signal], [0, null], program.err);
    assert.ok(end.ms < 5000, `ended ${end.ms} ms after SIGTERM`);
  });
});
