// The real program killed with SIGKILL at random moments while many writes, renames, creations
// and new links run at once, then started again, round after round. After every kill the files
// must hold no torn note: each note is wholly one version that was sent (or the one it had), its
// frontmatter whole, found once, at a path its titles give; a write or rename that was answered
// has landed. After every restart the index must answer the files as they are. Links must stay
// consistent: a link reaches a note, or is one of the dangling links the vault began with, or
// reaches the old name of a note whose rename the kill interrupted (counted, and reported by
// the last check, since nothing repairs those).
//
// Environment: TARVO; TARVO_CRASH_ROUNDS (10), TARVO_CRASH_SEED (random; printed).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';

import {
  Program,
  Seat,
  frontmatter,
  lay,
  notesOnDisk,
  proseLinks,
  register,
  split,
  strayTemporaries,
  workspace,
} from './harness.mjs';

const rounds = Number(process.env.TARVO_CRASH_ROUNDS ?? 10);
const seed = Number(process.env.TARVO_CRASH_SEED ?? Math.floor(Math.random() * 1e9));
const workers = 8;

// A small seeded generator (mulberry32), so that a failing run can be repeated.
let state = seed >>> 0;
function random() {
  state = (state + 0x6d2b79f5) >>> 0;
  let t = state;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = (list) => list[Math.floor(random() * list.length)];
const between = (lo, hi) => lo + Math.floor(random() * (hi - lo + 1));

const WORDS =
  'river stone garden letter morning journey market theory method memory reading thought question answer'.split(
    ' ',
  );
const filler = (bytes) => {
  let s = '';
  while (s.length < bytes) s += pick(WORDS) + (random() < 0.1 ? '.\n' : ' ');
  return s + '\n';
};
const basename = (path) => path.split('/').pop().replace(/\.md$/, '');
const folderOf = (path) => (path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : '');
const joined = (folder, name) => (folder ? `${folder}/${name}.md` : `${name}.md`);
// A body with its wiki links blanked: a repair re-aims links and changes nothing else.
const unlinked = (body) => body.replace(/\[\[[^\]]*\]\]/g, '[[]]');

let work;
let vault;
const notes = new Map(); // identity → what is known of that note
const names = new Map(); // a name a note once had → {id, acked: whether its rename was answered}
let serial = 0;
let hub; // the identity of Note 00

function ulid() {
  serial += 1;
  return `01HZC${String(serial).padStart(21, '0')}`;
}

before(() => {
  work = workspace('crash');
  vault = join(work.dir, 'vault');
  const folders = ['', 'area', 'area/deep'];
  const count = 48;
  const titles = Array.from({ length: count }, (_, i) => `Note ${String(i).padStart(2, '0')}`);
  const files = {};
  for (let i = 0; i < count; i++) {
    const id = ulid();
    if (i === 0) hub = id;
    const path = joined(folders[i % 3], titles[i]);
    const links = [];
    for (let k = between(1, 2); k > 0; k--)
      links.push([
        pick(titles.filter((t) => t !== titles[i])),
        pick(['parent', 'child', 'jump', 'ref']),
      ]);
    const front = [
      '---',
      `title: ${titles[i]}`,
      `id: ${id}`,
      'links:',
      ...links.flatMap(([to, role]) => [`  - to: "[[${to}]]"`, `    role: ${role}`]),
      '---',
      '',
    ].join('\n');
    // Note 00 is the hub most notes reach, so that renaming it repairs many notes.
    const prose = [
      i > 0 && random() < 0.6 ? 'Back to [[Note 00]].' : '',
      `See [[${pick(titles)}]] and [[${pick(titles)}#Part|a part]].`,
      random() < 0.3 ? `Also [[Nowhere ${i}]], which is not written yet.` : '',
    ].join(' ');
    const body = `# ${titles[i]}\n\n${prose}\n\n${filler(between(500, 6000))}`;
    files[path] = front + body;
    notes.set(id, {
      id,
      folder: folders[i % 3],
      path,
      title: titles[i],
      titles: new Set([titles[i]]),
      first: unlinked(body),
      bodies: new Set(),
    });
  }
  lay(vault, files);
  register(work, vault, 'Crash');
});

after(() => work?.remove());

// The index of the restarted program against the files: every note reads as it lies on disk,
// its title finds it by name, no name finds a note that is gone, and its neighbourhood seats
// exactly what the frontmatters say.
async function agrees(program, when) {
  const disk = notesOnDisk(vault);
  const byName = new Map([...disk.keys()].map((p) => [basename(p), p]));
  const fronts = new Map([...disk].map(([p, text]) => [p, frontmatter(split(text).front ?? '')]));
  // A note made by Create keeps its title in its file name.
  const titleOf = (p) => fronts.get(p).title ?? basename(p);
  const mirrored = { parent: 'child', child: 'parent', jump: 'jump' };
  const rpc = program.rpc;
  for (const [path, text] of disk) {
    const where = `${when}, ${path}`;
    const r = await rpc.read({ path });
    assert.equal(r.refusal, undefined, `${where}: read refused`);
    assert.equal(r.body, split(text).body, `${where}: the body read is the one on disk`);

    const title = titleOf(path);
    const found = await rpc.names({ query: title, limit: 200 });
    assert.ok(
      found.found.some((f) => f.note?.path === path),
      `${where}: its title ${title} finds it`,
    );
    for (const f of found.found)
      assert.ok(
        disk.has(f.note?.path),
        `${where}: the name ${title} finds ${f.note?.path}, which is gone`,
      );

    const n = await rpc.neighbourhood({ path });
    const seated = new Map(n.related.map((s) => [s.note?.path, s]));
    const mine = fronts.get(path).links;
    for (const s of n.related) {
      const other = s.note?.path;
      const seat = Seat[s.seat].toLowerCase();
      if (seat === 'sibling') {
        assert.equal(
          Seat[seated.get(s.through)?.seat],
          'PARENT',
          `${where}: ${other} is a sibling through a parent`,
        );
        continue;
      }
      const written =
        mine.some((l) => l.role === seat && byName.get(l.to) === other) ||
        (fronts.get(other)?.links ?? []).some(
          (l) => mirrored[l.role] === seat && byName.get(l.to) === path,
        );
      assert.ok(written, `${where}: ${other} is seated as ${seat}, but no frontmatter says so`);
    }
    for (const l of mine) {
      const other = byName.get(l.to);
      if (mirrored[l.role] && other && other !== path)
        assert.ok(
          seated.has(other),
          `${where}: its ${l.role} ${other} is not in its neighbourhood`,
        );
    }
  }
}

// The files after a kill, against what was sent and what was answered.
function intact(round, ops) {
  const disk = notesOnDisk(vault);
  const ids = new Map();
  const wrote = new Map(); // identity → bodies sent this round
  const wroteAcked = new Set();
  const renamed = new Map(); // identity → the answered rename
  for (const op of ops) {
    if (op.kind === 'write') {
      if (!wrote.has(op.id)) wrote.set(op.id, new Set());
      wrote.get(op.id).add(op.body);
      if (op.acked && !op.answer?.changed) wroteAcked.add(op.id);
    }
    if (op.kind === 'rename' && op.acked) renamed.set(op.id, op);
  }
  for (const [path, text] of disk) {
    const where = `round ${round}, ${path}`;
    const { front, body } = split(text);
    assert.ok(front, `${where}: its frontmatter is whole`);
    for (const line of front.split('\n').slice(1, -2))
      assert.match(
        line,
        /^(title|id|links): ?.*$|^ {2}- to: .+$|^ {4}(role|label): .+$/,
        `${where}: a torn frontmatter line`,
      );
    const f = frontmatter(front);
    f.title ??= basename(path);
    assert.match(f.id ?? '', /^[0-9A-HJKMNP-TV-Z]{26}$/, `${where}: an identity`);
    assert.ok(!ids.has(f.id), `${where}: the note ${f.id} is also at ${ids.get(f.id)}`);
    ids.set(f.id, path);

    let note = notes.get(f.id);
    if (!note) {
      // A note made this round: its title is one that was asked for.
      const made = ops.find((op) => op.kind === 'create' && op.title === f.title);
      assert.ok(made, `${where}: a note nobody made (${f.title})`);
      note = {
        id: f.id,
        folder: folderOf(path),
        path,
        title: f.title,
        titles: new Set([f.title]),
        first: unlinked(body),
        bodies: new Set(),
      };
      notes.set(f.id, note);
    }
    assert.ok(note.titles.has(f.title), `${where}: the title ${f.title} was never given`);
    assert.ok(
      [...note.titles].some((t) => joined(note.folder, t) === path),
      `${where}: no title the note had gives this path`,
    );
    assert.ok(
      note.bodies.has(body) || unlinked(body) === note.first,
      `${where}: a body that was never sent (torn?)`,
    );
    if (wroteAcked.has(f.id))
      assert.ok(
        wrote.get(f.id).has(body),
        `${where}: an answered write of this round is not there`,
      );
    const r = renamed.get(f.id);
    if (r) {
      assert.equal(path, r.answer.path, `${where}: an answered rename is not there`);
      assert.equal(f.title, r.title, `${where}: an answered rename's title is not there`);
    }
  }
  for (const note of notes.values())
    assert.ok(ids.has(note.id), `round ${round}: the note ${note.id} (${note.path}) is lost`);
  for (const op of ops)
    if (op.kind === 'create' && op.acked && op.answer.path)
      assert.ok(
        disk.has(op.answer.path),
        `round ${round}: the answered creation of ${op.answer.path} is lost`,
      );

  // Where every note is now; the names they left.
  for (const note of notes.values()) {
    const path = ids.get(note.id);
    if (path !== note.path)
      names.set(basename(note.path), { id: note.id, acked: renamed.has(note.id) });
    note.path = path;
    note.title = frontmatter(split(disk.get(path)).front).title ?? basename(path);
  }

  return dangling(`round ${round}`);
}

// Links: each reaches a note, or was dangling from the start, or reaches a name its note left
// in a rename the kill cut short; these last are returned.
function dangling(when) {
  const disk = notesOnDisk(vault);
  const here = new Set([...disk.keys()].map(basename));
  const left = [];
  for (const [path, text] of disk) {
    const { front, body } = split(text);
    for (const to of [...frontmatter(front).links.map((l) => l.to), ...proseLinks(body)]) {
      if (here.has(to) || /^Nowhere \d+$/.test(to)) continue;
      const old = names.get(to);
      assert.ok(old, `${when}, ${path}: a link to ${to}, a name no note ever had`);
      assert.ok(
        !old.acked,
        `${when}, ${path}: the link to ${to} was not repaired by its answered rename`,
      );
      left.push(`${path} → ${to} (the note is now ${notes.get(old.id).path})`);
    }
  }
  return left;
}

// One round: start, check the index, fire operations from several clients until the kill.
async function round(r) {
  const program = await Program.start(work, { vault: 'Crash' });
  await program.ready();
  await agrees(program, `after restart ${r}`);

  const all = [...notes.values()];
  // Notes renamed in one round never link to each other: two such renames at once are a race of
  // their own (see concurrent.test.mjs), and this test is about the kill.
  const disk = notesOnDisk(vault);
  const reaches = (a, b) => {
    const { front, body } = split(disk.get(a.path));
    return [...frontmatter(front).links.map((l) => l.to), ...proseLinks(body)].includes(
      basename(b.path),
    );
  };
  const moving = new Set(r % 2 === 1 ? [hub] : []);
  while (moving.size < 4) {
    const n = pick(all);
    if (![...moving].some((id) => reaches(n, notes.get(id)) || reaches(notes.get(id), n)))
      moving.add(n.id);
  }
  const staying = all.filter((n) => !moving.has(n.id));
  const renames = [...moving].map((id, k) => ({
    kind: 'rename',
    id,
    title: `${basename(notes.get(id).path).replace(/ n\d+x\d+$/, '')} n${r}x${k}`,
  }));
  for (const op of renames) notes.get(op.id).titles.add(op.title);

  const ops = [];
  let k = 0;
  const next = () => {
    k += 1;
    if (renames.length && random() < 0.25) return renames.shift();
    const x = random();
    const note = pick(staying);
    if (x < 0.75) {
      const body = `Round ${r}, write ${k} of ${note.id}.\n\n${filler(between(1000, 20000))}`;
      note.bodies.add(body);
      return { kind: 'write', id: note.id, path: note.path, body, seen: random() < 0.5 };
    }
    if (x < 0.88) {
      const to = pick(staying.filter((n) => n !== note));
      return { kind: 'join', id: note.id, path: note.path, to: to.path };
    }
    return { kind: 'create', title: `Made c${r}x${k}`, folder: note.folder, to: note.path };
  };
  const run = async (op, client) => {
    op.sent = Date.now();
    if (op.kind === 'write') {
      let seen;
      if (op.seen) {
        const was = await client.read({ path: op.path });
        seen = { prose: was.body, at: was.at };
      }
      op.answer = await client.write({ path: op.path, body: op.body, seen });
    } else if (op.kind === 'rename') {
      op.answer = await client.rename({ path: notes.get(op.id).path, title: op.title });
    } else if (op.kind === 'join') {
      op.answer = await client.join({ path: op.path, link: { to: op.to, seat: Seat.JUMP } });
    } else {
      op.answer = await client.create({
        title: op.title,
        folder: op.folder,
        links: [{ to: op.to, seat: Seat.CHILD }],
      });
    }
    op.acked = Date.now();
    assert.equal(
      op.answer.refusal,
      undefined,
      `${op.kind} of ${op.path ?? op.title} refused: ${op.answer.refusal}`,
    );
  };
  const failures = [];
  let killed = false;
  const firing = Array.from({ length: workers }, async () => {
    const client = program.client();
    while (!killed) {
      const op = next();
      ops.push(op);
      try {
        await run(op, client);
      } catch (e) {
        if (!killed) failures.push(e); // a call cut by the kill is expected
      }
    }
  });
  const delay = between(10, 300);
  setTimeout(() => {
    killed = true;
    program.child.kill('SIGKILL');
  }, delay);
  await program.exited;
  await Promise.all(firing);
  assert.deepEqual(failures.map(String), [], `round ${r}: calls failed before the kill`);

  const left = intact(r, ops);
  return {
    delay,
    sent: ops.length,
    answered: ops.filter((o) => o.acked).length,
    renamed: ops.filter((o) => o.kind === 'rename' && o.acked).length,
    left,
    strays: strayTemporaries(vault).length,
  };
}

test(`notes survive SIGKILL at random moments (${rounds} rounds, seed ${seed})`, async (t) => {
  for (let r = 1; r <= rounds; r++) {
    const got = await round(r);
    t.diagnostic(
      `round ${r}: killed after ${got.delay} ms; ${got.answered} of ${got.sent} calls answered, ` +
        `${got.renamed} renames answered, ${got.left.length} links now on a name an interrupted rename left, ` +
        `${got.strays} temporary files left`,
    );
  }
  const program = await Program.start(work, { vault: 'Crash' });
  await program.ready();
  await agrees(program, 'after the last restart');
  const end = await program.stop();
  assert.deepEqual([end.code, end.signal], [0, null], program.err);
});

test('a rename cut short by the kill leaves no link behind on the old name', () => {
  assert.deepEqual(dangling('at the end'), [], 'links still on a name their note left');
});
