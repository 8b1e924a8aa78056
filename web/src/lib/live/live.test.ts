import { create, type MessageInitShape } from '@bufbuild/protobuf';
import { Code, ConnectError, createRouterTransport } from '@connectrpc/connect';
import { get } from 'svelte/store';
import { describe, expect, it } from 'vitest';

import {
  ChangesResponseSchema,
  FocusResponseSchema,
  FollowResponseSchema,
  StateResponseSchema,
  TasksResponseSchema,
  VaultService,
} from '../../gen/tarvo/v1/vault_pb';
import { services } from '../client';
import type { Went } from '../note/machine';
import { flush, manualClock, until } from '../testing';
import { overlays } from './editing';
import { live, type FocusMove } from './live';
import type { Timers } from './timers';

type State = MessageInitShape<typeof StateResponseSchema>;

// A stream the test feeds message by message; `fail` ends it with an error.
function feed<T>() {
  const queue: (T | Error)[] = [];
  let wake = () => {};
  return {
    push(m: T | Error) {
      queue.push(m);
      wake();
    },
    async *serve(signal: AbortSignal): AsyncGenerator<T> {
      while (!signal.aborted) {
        while (queue.length) {
          const m = queue.shift()!;
          if (m instanceof Error) throw m;
          yield m;
        }
        await new Promise<void>((r) => {
          wake = r;
          signal.addEventListener('abort', () => r(), { once: true });
        });
      }
    },
  };
}

function program(states: State[], openings: (string | undefined)[]) {
  const calls = { state: 0, opening: 0 };
  // Changes and focus arrive on the page's one followed stream.
  const followed = feed<MessageInitShape<typeof FollowResponseSchema>>();
  const changes = {
    push: (m: MessageInitShape<typeof ChangesResponseSchema> | Error) =>
      followed.push(m instanceof Error ? m : { what: { case: 'changes', value: m } }),
  };
  const focus = {
    push: (m: MessageInitShape<typeof FocusResponseSchema> | Error) =>
      followed.push(m instanceof Error ? m : { what: { case: 'focus', value: m } }),
  };
  const tasks = feed<MessageInitShape<typeof TasksResponseSchema>>();
  const transport = createRouterTransport(({ service }) => {
    service(VaultService, {
      state: () => states[Math.min(calls.state++, states.length - 1)],
      opening() {
        const p = openings[Math.min(calls.opening++, openings.length - 1)];
        return p ? { note: { path: p, title: p.replace('.md', '') } } : {};
      },
      follow: (_r, ctx) => followed.serve(ctx.signal),
      tasks: (_r, ctx) => tasks.serve(ctx.signal),
    });
  });
  return { services: services(transport), calls, changes, focus, tasks };
}

const ready: State = { name: 'Notes', path: '/v/notes', ready: true };

async function started(p: ReturnType<typeof program>, reload = () => {}) {
  const clock = manualClock();
  const l = live(p.services, { wait: clock.wait, reload });
  const told: [string[] | undefined, Went[]][] = [];
  l.onChanges((paths, renames) => told.push([paths, renames]));
  l.start();
  return { l, told, clock };
}

describe('the start wait', () => {
  it('asks every 100 ms until there is an opening note, then tells that everything changed', async () => {
    const p = program([{ name: 'Notes', path: '/v/notes' }], [undefined, undefined, 'start.md']);
    const { l, told, clock } = await started(p);
    expect(get(l.view).waiting).toBe(true);
    expect([await clock.tick(), await clock.tick()]).toEqual([100, 100]);
    await until(() => get(l.view).read);
    expect(get(l.view)).toMatchObject({ waiting: false, opening: { path: 'start.md' }, firstPath: '/v/notes' });
    expect(told).toEqual([[undefined, []]]);
    expect(p.calls).toEqual({ state: 3, opening: 3 });
    l.stop();
  });

  it('asks for the opening note after the vault says it is read, so a scan ending meanwhile still gives it', async () => {
    // The scan ends while State is being answered: an opening asked beside it finds no note yet.
    let scanned = false;
    let asked: () => void = () => {};
    const openingAsked = new Promise<void>((r) => (asked = r));
    const transport = createRouterTransport(({ service }) => {
      service(VaultService, {
        state: async () => {
          await Promise.race([openingAsked, new Promise((r) => setTimeout(r, 20))]);
          scanned = true;
          return ready;
        },
        opening() {
          asked();
          return scanned ? { note: { path: 'home.md', title: 'home' } } : {};
        },
        follow: (_r, ctx) => feed<MessageInitShape<typeof FollowResponseSchema>>().serve(ctx.signal),
        tasks: (_r, ctx) => feed<MessageInitShape<typeof TasksResponseSchema>>().serve(ctx.signal),
      });
    });
    const l = live(services(transport), { wait: manualClock().wait });
    l.start();
    await until(() => get(l.view).read);
    expect(get(l.view).opening).toMatchObject({ path: 'home.md' });
    l.stop();
  });

  it('ends at a ready vault without an opening note, telling nothing', async () => {
    const p = program([ready], [undefined]);
    const { l, told } = await started(p);
    await until(() => get(l.view).read);
    expect(told).toEqual([]);
    expect(p.calls.state).toBe(1);
    l.stop();
  });

  it('ends with the failure as the window text', async () => {
    const transport = createRouterTransport(({ service }) => {
      service(VaultService, {
        state: () => {
          throw new ConnectError('connection refused', Code.Unavailable);
        },
        opening: () => ({}),
      });
    });
    const l = live(services(transport), { wait: manualClock().wait });
    l.start();
    await until(() => get(l.view).failure !== undefined);
    expect(get(l.view)).toMatchObject({ waiting: false, read: false, failure: 'connection refused' });
    l.stop();
  });
});

describe('following the vault', () => {
  it('tells changes and renames, asks State again, and Opening when the opening note moved', async () => {
    const p = program([ready], ['start.md']);
    const { l, told } = await started(p);
    await until(() => get(l.view).read);
    p.changes.push({}); // the stream's first message: nothing
    p.changes.push({ paths: ['a.md'] });
    await until(() => told.length === 2);
    expect(told[1]).toEqual([['a.md'], []]);
    await until(() => p.calls.state === 2);
    p.changes.push({ renamed: [{ from: 'start.md', to: 'begin.md' }] });
    await until(() => p.calls.opening === 2);
    expect(told[2]).toEqual([[], [{ from: 'start.md', to: 'begin.md' }]]);
    l.stop();
  });

  it('reloads the page when another vault is shown, and tells everything when it is the same', async () => {
    const p = program([ready, ready, { ...ready, path: '/v/other' }], ['start.md']);
    let reloads = 0;
    const { l, told } = await started(p, () => reloads++);
    await until(() => get(l.view).read);
    p.changes.push({ reload: true });
    await until(() => told.length === 2);
    expect(told[1]).toEqual([undefined, []]);
    p.changes.push({ reload: true });
    await until(() => reloads === 1);
    expect(told).toHaveLength(2);
    l.stop();
  });

  it('tells everything after the changes stream was down, and shows the lost warning meanwhile', async () => {
    const p = program([ready], ['start.md']);
    const { l, told, clock } = await started(p);
    await until(() => get(l.view).read);
    p.changes.push(new ConnectError('stream broke', Code.Unavailable));
    await until(() => get(l.view).lost !== undefined);
    expect(get(l.view).lost).toBe('stream broke');
    expect(await clock.tick()).toBe(1000);
    await until(() => get(l.view).lost === undefined);
    p.changes.push({});
    await until(() => told.length === 2);
    expect(told[1]).toEqual([undefined, []]);
    l.stop();
  });

  it('sends focus to the graph or to a document with the stretches of positive length', async () => {
    const p = program([ready], ['start.md']);
    const { l } = await started(p);
    const moves: FocusMove[] = [];
    l.onFocus((m) => moves.push(m));
    await until(() => get(l.view).read);
    p.focus.push({});
    p.focus.push({ path: 'a.md', start: 4, length: 0 });
    p.focus.push({ path: 'b.pdf', start: 10, length: 5, also: [{ start: 30, length: 0 }, { start: 40, length: 2 }] });
    await until(() => moves.length === 2);
    expect(moves).toEqual([
      { kind: 'travel', path: 'a.md' },
      { kind: 'document', path: 'b.pdf', stretches: [{ start: 10, length: 5 }, { start: 40, length: 2 }] },
    ]);
    l.stop();
  });

  it('keeps the task notices, adds words only, and asks State again when the list empties', async () => {
    const p = program([{ ...ready, chunks: 3n }], ['start.md']);
    const { l } = await started(p);
    await until(() => get(l.view).read);
    p.tasks.push({ tasks: [] });
    p.tasks.push({ tasks: [{ id: 'scan', doing: 'Reading the vault' }] });
    await until(() => get(l.notices).length === 2);
    expect(get(l.notices).map((n) => n.id)).toEqual(['scan', 'wordsOnly']);
    const asked = p.calls.state;
    p.tasks.push(create(TasksResponseSchema, {}));
    await until(() => p.calls.state === asked + 1);
    await flush();
    expect(p.calls.state).toBe(asked + 1);
    l.stop();
  });
});

describe('live edits', () => {
  function manualTimers() {
    let now = 0;
    const due = new Map<number, { at: number; run: () => void }>();
    let n = 0;
    const timers: Timers = {
      set: (run, ms) => (due.set(++n, { at: now + ms, run }), n),
      clear: (h) => void due.delete(h as number),
      now: () => now,
    };
    const advance = (ms: number) => {
      now += ms;
      for (const [h, t] of [...due]) if (t.at <= now) (due.delete(h), t.run());
    };
    return { timers, advance };
  }
  const edit = { change: 'c1', path: 'a.md', from: 2, to: 5, text: 'new', done: false };

  it.each([
    ['an unfinished edit is abandoned after 15 s', [], 14999, 1],
    ['a done edit waits 4 s for its text', [{ ...edit, done: true }], 3999, 1],
    ['a done edit whose text arrived goes after 0.9 s', [{ ...edit, done: true }, 'replaced'], 899, 1],
  ] as const)('%s', (_, then, stays, more) => {
    const { timers, advance } = manualTimers();
    const o = overlays(timers);
    o.message({ change: '', path: '', from: 0, to: 0, text: '', done: false });
    o.message(edit);
    for (const t of then) t === 'replaced' ? o.replaced('a.md') : o.message(t);
    advance(stays);
    expect(get(o.overlays).get('a.md')).toMatchObject({ id: 'c1', from: 2, to: 5, text: 'new' });
    advance(more);
    expect(get(o.overlays).size).toBe(0);
  });

  it('keeps the 15 s while the text of an unfinished edit arrives', () => {
    const { timers, advance } = manualTimers();
    const o = overlays(timers);
    o.message(edit);
    o.replaced('a.md');
    advance(900);
    expect(get(o.overlays).size).toBe(1);
  });
});
