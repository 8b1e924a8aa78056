// Measures the vault service of the real program in browser mode, through the Connect client
// for Node, over a copy of the generated 10,000-note vault:
//   1. Write of a 10 KB note, one after another, as the page saves (a new heading each time, and
//      words typed under one heading): the time from request to answer, and (on every fifth
//      write) the time until the index names the heading the write added;
//   2. the same writes through plain HTTP/1.1 with JSON bodies (node:http, one kept-alive
//      connection): what the program itself takes, without the Connect client's share;
//   3. renaming a note that 200 notes link to: the time until the answer (every link repaired
//      on disk) and until the index agrees (the renamed note is found by its new name, not by
//      its old one, and its neighbourhood holds all 200 notes).
// Prints medians and 99th percentiles. Run through bench/vault-rpc/run.
//
// Environment: TARVO (the program), TARVO_BENCH_VAULT (the generated vault, copied first).
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';

import { Program, Seat, lay, register, workspace } from './harness.mjs';

const source = process.env.TARVO_BENCH_VAULT;
const writes = Number(process.env.TARVO_BENCH_WRITES ?? 400);
const renames = Number(process.env.TARVO_BENCH_RENAMES ?? 6);
const linking = 200;

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil(q * s.length) - 1)];
};
const ms = (x) => `${x.toFixed(2)} ms`;
const line = (what, xs) =>
  console.log(
    `${what.padEnd(48)} median ${ms(quantile(xs, 0.5))}  p99 ${ms(quantile(xs, 0.99))}  (n=${xs.length})`,
  );

async function until(check, limit = 60_000) {
  const start = performance.now();
  while (!(await check())) {
    if (performance.now() - start > limit) throw new Error('gave up waiting');
  }
  return performance.now();
}

const work = workspace('bench');
const vault = join(work.dir, 'vault');
let program;
try {
  execFileSync('cp', ['-r', source, vault]);
  const links = {};
  for (let i = 0; i < linking; i++)
    links[`bench-links/Linker ${String(i).padStart(3, '0')}.md`] =
      `---\ntitle: Linker ${i}\nlinks:\n  - to: "[[Target note]]"\n    role: jump\n---\n` +
      `# Linker ${i}\n\nThis one points at [[Target note]] and at [[Target note#Middle|its middle]].\n`;
  lay(vault, {
    ...links,
    'bench-links/Target note.md':
      '---\ntitle: Target note\n---\n# Target note\n\n## Middle\n\nLinked from 200 notes.\n',
    'bench-links/Bench write.md': '---\ntitle: Bench write\n---\nNothing yet.\n',
  });
  register(work, vault, 'Bench');

  let t0 = performance.now();
  program = await Program.start(work, { vault: 'Bench' });
  await program.ready(600_000);
  console.log(`first scan of ${10000 + linking + 2} notes: ${ms(performance.now() - t0)}`);
  const rpc = program.rpc;

  // 1. Write of a 10 KB note.
  const words = 'river stone garden letter morning journey market theory method memory'.split(' ');
  const filler = Array.from({ length: 2000 }, (_, i) => words[(i * 7) % words.length])
    .join(' ')
    .slice(0, 10_000);
  const path = 'bench-links/Bench write.md';
  let seen = await rpc.read({ path });
  seen = { prose: seen.body, at: seen.at };
  const answered = [];
  const indexed = [];
  let atOnce = 0; // the index named it at the first look after the answer
  // As an editor saves: one write every 150 ms, so the folder follower's refresh of the
  // previous write (50 ms after it) is over; then back to back.
  // A hundred writes of bodyOf(k) through `client`, which keeps the fingerprint of the note as
  // it last wrote it, one every `pace` ms (0: back to back); each from request to answer.
  const timedWrites = async (client, bodyOf, pace) => {
    const took = [];
    for (let k = 0; k < 100; k++) {
      const body = bodyOf(k);
      if (pace) await new Promise((r) => setTimeout(r, pace));
      const start = performance.now();
      const w = await client.write(body);
      took.push(performance.now() - start);
      if (w.changed || w.refusal !== undefined) throw new Error(`write ${k}: ${JSON.stringify(w)}`);
      client.seen = { prose: body, at: w.at };
    }
    return took;
  };
  const connect = { seen, write: (body) => rpc.write({ path, body, seen: connect.seen }) };
  line(
    'Write 10 KB, one every 150 ms: request to answer',
    await timedWrites(connect, (k) => `## Spaced${k}\n\n${filler}\n`, 150),
  );
  // Words typed at the end of the note and its heading left alone, as most of an editor's
  // saves are.
  let tail = '';
  line(
    'Write 10 KB, words typed, one every 150 ms: request to answer',
    await timedWrites(
      connect,
      (k) => {
        tail += ` ${words[k % words.length]}`;
        return `## Typed\n\n${filler}${tail}\n`;
      },
      150,
    ),
  );
  seen = connect.seen;
  // What the round trip itself costs: reading the same note back.
  const reads = [];
  for (let k = 0; k < 200; k++) {
    const start = performance.now();
    await rpc.read({ path });
    reads.push(performance.now() - start);
  }
  line('Read 10 KB (the round trip alone)', reads);
  for (let k = 0; k < writes; k++) {
    const mark = `Benchmark${k}x${Math.random().toString(36).slice(2, 8)}`;
    const body = `## ${mark}\n\n${filler}\n`;
    const start = performance.now();
    const w = await rpc.write({ path, body, seen });
    const got = performance.now();
    if (w.changed || w.refusal !== undefined) throw new Error(`write ${k}: ${JSON.stringify(w)}`);
    answered.push(got - start);
    seen = { prose: body, at: w.at };
    if (k % 5 === 0) {
      let looks = 0;
      const done = await until(async () => {
        looks += 1;
        return (await rpc.names({ query: mark, limit: 5 })).found.some(
          (f) => f.note?.path === path,
        );
      });
      indexed.push(done - start);
      if (looks === 1) atOnce += 1;
    }
  }
  line('Write 10 KB, back to back: request to answer', answered);
  line('Write 10 KB: request to index naming it', indexed);
  console.log(
    `  the index named the new heading at the first look after the answer: ${atOnce} of ${indexed.length}`,
  );

  // 2. The same writes through a plain client: the Connect protocol's JSON form by hand.
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const plain = (method, message) =>
    new Promise((resolve, reject) => {
      const data = JSON.stringify(message);
      const req = http.request(
        {
          host: '127.0.0.1',
          port: program.port,
          path: `/tarvo.v1.VaultService/${method}`,
          method: 'POST',
          agent,
          headers: {
            'Content-Type': 'application/json',
            'Content-Length': Buffer.byteLength(data),
            'Tarvo-Session': program.session,
          },
        },
        (res) => {
          let text = '';
          res.setEncoding('utf8');
          res.on('data', (d) => (text += d));
          res.on('end', () =>
            res.statusCode === 200
              ? resolve(JSON.parse(text))
              : reject(new Error(`${method}: ${res.statusCode} ${text}`)),
          );
        },
      );
      req.on('error', reject);
      req.end(data);
    });
  const read = await plain('Read', { path });
  const direct = {
    seen: { prose: read.body ?? '', at: read.at },
    write: (body) => plain('Write', { path, body, seen: direct.seen }),
  };
  for (const pace of [150, 0]) {
    line(
      `Plain HTTP, ${pace ? 'one every 150 ms' : 'back to back'}: request to answer`,
      await timedWrites(direct, (k) => `## Plain${pace}x${k}\n\n${filler}\n`, pace),
    );
  }
  agent.destroy();

  // 3. Renaming a note that 200 notes link to, back and forth.
  const repaired = [];
  const agreed = [];
  let from = 'bench-links/Target note.md';
  let oldTitle = 'Target note';
  for (let k = 0; k < renames; k++) {
    const title = k % 2 === 0 ? 'Renamed target' : 'Target note';
    const start = performance.now();
    const r = await rpc.rename({ path: from, title });
    const got = performance.now();
    if (r.refusal !== undefined || r.changed || r.moved?.repaired.length !== linking)
      throw new Error(
        `rename ${k}: ${r.refusal} ${r.changed} ${r.moved?.repaired.length} repaired`,
      );
    const to = r.path;
    for (let i = 0; i < linking; i += 37) {
      const text = readFileSync(
        join(vault, `bench-links/Linker ${String(i).padStart(3, '0')}.md`),
        'utf8',
      );
      if (!text.includes(`[[${title}]]`) || text.includes(`[[${oldTitle}`))
        throw new Error(`Linker ${i} not repaired`);
    }
    const done = await until(async () => {
      const [now, was, around] = await Promise.all([
        rpc.names({ query: title, limit: 20 }),
        rpc.names({ query: oldTitle, limit: 20 }),
        rpc.neighbourhood({ path: to }),
      ]);
      return (
        now.found.some((f) => f.note?.path === to && !f.heading) &&
        !was.found.some((f) => f.note?.path === from) &&
        around.related.filter((s) => s.seat === Seat.JUMP).length === linking
      );
    });
    repaired.push(got - start);
    agreed.push(done - start);
    from = to;
    oldTitle = title;
  }
  line(`Rename linked by ${linking}: request to answer`, repaired);
  line(`Rename linked by ${linking}: request to index agreeing`, agreed);
  await program.stop();
} finally {
  await program?.kill();
  work.remove();
}
