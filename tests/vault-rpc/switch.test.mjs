// Switching vaults while writers are busy: four clients keep writing notes of vault A, the
// window is switched to vault B through the vaults service, and afterwards every write that was
// answered as written is in A's files, nothing of A's was written into B, and a switch to a
// vault whose folder cannot be read leaves B shown.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { Program, VaultsService, lay, sleep, workspace } from './harness.mjs';

const writers = 4;
const ids = { A: '01HZX3J4Q5R6S7T8V9W0XYZAAA', B: '01HZX3J4Q5R6S7T8V9W0XYZBBB', C: '01HZX3J4Q5R6S7T8V9W0XYZCCC' };

let work;
let program;
const folder = (name) => join(work.dir, name);

before(async () => {
  work = workspace('switch');
  const vaults = [];
  for (const name of ['A', 'B', 'C']) {
    const notes = {};
    for (let w = 0; w < writers; w++) notes[`w${w}.md`] = `Lines of ${name}:\n`;
    notes['.tarvo/config.json'] = JSON.stringify({ v: 1, id: ids[name] });
    lay(folder(name), notes);
    vaults.push({ id: ids[name], name, path: folder(name) });
  }
  writeFileSync(work.registry, JSON.stringify({ vaults }));
  program = await Program.start(work, { vault: 'A' });
  await program.ready();
});

after(async () => {
  await program?.kill();
  work?.remove();
});

test('a switch while four clients write loses no answered write and writes nothing of A into B', async () => {
  const answered = Array.from({ length: writers }, () => []);
  let stop = false;
  const loops = Array.from({ length: writers }, async (_, w) => {
    const rpc = program.client();
    const path = `w${w}.md`;
    for (let k = 0; !stop; k++) {
      try {
        const was = await rpc.read({ path });
        if (was.refusal) continue;
        const line = `writer ${w} line ${k}`;
        const r = await rpc.write({
          path,
          body: `${was.body}${line}\n`,
          seen: { prose: was.body, at: was.at },
        });
        if (!r.changed && !r.refusal && was.body.startsWith('Lines of A:')) answered[w].push(line);
      } catch {
        // The write gate is sealed while the switch runs: unavailable, not written.
        await sleep(5);
      }
    }
  });

  await sleep(400);
  const vaults = program.client({ service: VaultsService });
  const opened = await vaults.open({ id: ids.B });
  assert.equal(opened.refusal, undefined, 'the switch to B is no refusal');
  assert.equal((await program.rpc.state({})).name, 'B');
  await sleep(400);
  stop = true;
  await Promise.all(loops);

  const total = answered.reduce((n, a) => n + a.length, 0);
  assert.ok(total > 0, 'some writes were answered before the switch');
  for (let w = 0; w < writers; w++) {
    const inA = readFileSync(join(folder('A'), `w${w}.md`), 'utf8');
    for (const line of answered[w]) assert.ok(inA.includes(`${line}\n`), `${line} is in A`);
    const inB = readFileSync(join(folder('B'), `w${w}.md`), 'utf8');
    assert.ok(!inB.includes('Lines of A'), `nothing of A's w${w}.md was written into B`);
    for (const line of answered[w]) assert.ok(!inB.includes(`${line}\n`), `${line} is not in B`);
  }
  assert.deepEqual(
    readdirSync(folder('A')).filter((f) => f.startsWith('.') && f !== '.tarvo'),
    [],
    'no temporary file is left in A',
  );
});

test('a switch to a vault whose folder went leaves the vault shown as it was', async () => {
  renameSync(folder('C'), folder('C-away'));
  const vaults = program.client({ service: VaultsService });
  const refused = await vaults.open({ id: ids.C });
  assert.equal(refused.refusal, 1 /* VAULTS_REFUSAL_UNREADABLE */);
  const state = await program.rpc.state({});
  assert.equal(state.name, 'B');
  assert.equal(existsSync(folder('C')), false);
});
