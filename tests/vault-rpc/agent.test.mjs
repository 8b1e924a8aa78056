// Conversations with the agent through the agent service of the real program, driven by the
// Connect client for Node. The settings name a stand-in of the outside program (TARVO_STAND_IN)
// that writes the same stream of events; it records each run (its arguments, its process) in a
// folder of the test's own.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { Code, ConnectError } from '@connectrpc/connect';

import { Program, eventually, lay, listen, register, sleep, workspace } from './harness.mjs';
import { AgentService } from './gen/tarvo/v1/agent_pb.js';

const standIn = process.env.TARVO_STAND_IN;

let work;
let program;
let runs;

before(async () => {
  assert.ok(standIn, 'TARVO_STAND_IN names the stand-in agent');
  work = workspace('agent');
  runs = join(work.dir, 'runs');
  mkdirSync(runs);
  work.env.STAND_IN_RECORD = runs;
  const vault = join(work.dir, 'V');
  lay(vault, {
    'a.md': '# A\n\nAbout a.\n',
    '.tarvo/config.json': JSON.stringify({ v: 1, id: '01HZX3J4Q5R6S7T8V9W0XYZAGT' }),
  });
  register(work, vault, 'V', '01HZX3J4Q5R6S7T8V9W0XYZAGT');
  writeFileSync(
    join(work.dir, 'tarvo.json'),
    JSON.stringify({ agent: { use: 'claude', claude: { command: ['python3', standIn] } } }),
  );
  program = await Program.start(work, { args: ['-no-mcp=false', '-mcp-addr', '127.0.0.1:0'] });
  await program.ready();
});

after(async () => {
  await program?.kill();
  work?.remove();
});

const agent = () => program.client({ service: AgentService });

// Every message of one question, as [case, value].
async function ask(request, options) {
  const got = [];
  for await (const m of agent().ask(request, options)) got.push([m.step.case, m.step.value]);
  return got;
}

// The runs the stand-in recorded, oldest first.
function recorded() {
  return readdirSync(runs)
    .map((f) => JSON.parse(readFileSync(join(runs, f), 'utf8')))
    .sort((a, b) => a.pid - b.pid);
}

const threads = () => readdirSync(`/proc/${program.child.pid}/task`).length;
// Neither running nor left unreaped by the program.
const gone = (pid) => !existsSync(`/proc/${pid}`);

test('a question streams its steps in order, and the next one resumes the conversation', async () => {
  const first = await ask({ asked: 'talk', focus: 'a.md', conversation: 'c1' });
  assert.deepEqual(
    first.map(([c]) => c).filter((c, i, all) => c !== all[i - 1]),
    ['thinking', 'said', 'doing', 'answered', 'doing', 'answered', 'said', 'stopped'],
  );
  assert.equal(first.at(-1)[1], '');
  const reads = first.filter(([c, v]) => c === 'doing' && v.tool === 'Read notes');
  assert.equal(reads.at(-1)[1].about, 'notes/a.md and 2 more');
  assert.ok(first.some(([c, v]) => c === 'doing' && v.tool === 'WebSearch'));

  const second = await ask({ asked: 'talk', focus: 'a.md', conversation: 'c1' });
  const [, run2] = recorded();
  const resumed = run2.argv[run2.argv.indexOf('--resume') + 1];
  assert.ok(resumed);
  assert.deepEqual(second[1], ['said', `Resumed ${resumed}. `]);
  assert.ok(run2.argv.some((a) => a.includes('The note in front of them is at a.md.')));
  assert.equal(run2.cwd, join(work.dir, 'V'));

  await agent().finish({ conversation: 'c1' });
  const third = await ask({ asked: 'talk', conversation: 'c1' });
  assert.deepEqual(third[1], ['said', 'Hello']);
  for (const r of recorded()) await eventually(`run ${r.pid} reaped`, () => gone(r.pid));
});

test('finishing a conversation while its agent hangs ends the stream with stopped and leaves nothing behind', async () => {
  // The server keeps the handler threads it grew; the count is taken once a first round has
  // grown them, and every round after must leave it as it was.
  let before;
  for (const round of [1, 2, 3]) {
    const got = [];
    const conversation = `c2-${round}`;
    const stream = listen(agent().ask({ asked: 'hang', conversation }), got);
    await eventually('the stand-in thinking', () => got.some((m) => m.step.case === 'thinking'));
    const run = recorded().at(-1);
    await agent().finish({ conversation });
    assert.equal(await stream, null);
    assert.deepEqual(
      [got.at(-1).step.case, got.at(-1).step.value],
      ['stopped', 'the agent was stopped before it finished'],
    );
    await eventually('the child reaped', () => gone(run.pid));
    if (round === 1) before = threads();
    else await eventually(`no thread left (${threads()} now, ${before} before)`, () => threads() <= before, 5_000);
  }

  // A window that goes away stops its question the same way.
  const controller = new AbortController();
  const left = [];
  const leaving = listen(
    agent().ask({ asked: 'hang', conversation: 'c3' }, { signal: controller.signal }),
    left,
  );
  await eventually('the stand-in thinking', () => left.some((m) => m.step.case === 'thinking'));
  const second = recorded().at(-1);
  controller.abort();
  await leaving;
  await eventually('the child reaped', () => gone(second.pid));
  await eventually(`no thread left (${threads()} now, ${before} before)`, () => threads() <= before, 5_000);
});

test('a second question of a conversation that is being answered is refused', async () => {
  const got = [];
  const running = listen(agent().ask({ asked: 'hang', conversation: 'c4' }), got);
  await eventually('the stand-in thinking', () => got.some((m) => m.step.case === 'thinking'));
  await assert.rejects(ask({ asked: 'talk', conversation: 'c4' }), (e) => {
    assert.ok(e instanceof ConnectError);
    assert.equal(e.code, Code.Internal);
    assert.match(e.message, /this conversation is being answered already/);
    return true;
  });
  await agent().finish({ conversation: 'c4' });
  await running;
  await sleep(0);
});
