import { create } from '@bufbuild/protobuf';
import { createClient, createRouterTransport } from '@connectrpc/connect';
import { get } from 'svelte/store';
import { describe, expect, it } from 'vitest';

import { FingerprintSchema, Owed, QuittingResponseSchema, VaultService, type QuittingResponse } from '../../gen/tarvo/v1/vault_pb';
import { noteTabs, type Timers } from '../note/tabs';
import { flush, until } from '../testing';
import { answerFlushes } from './flush';

// The program's side: a Quitting stream the test feeds, Flushed answers recorded, and one note
// whose file a test may change behind the page's back.
function program() {
  const flushed: { token: string; owed: Owed }[] = [];
  const queue: QuittingResponse[] = [];
  let wake = () => {};
  let file = { body: 'one', mtime: 1n };
  let gate: Promise<void> = Promise.resolve(); // writes wait for it
  const at = () => create(FingerprintSchema, { path: 'a.md', size: BigInt(file.body.length), mtime: file.mtime });
  const transport = createRouterTransport(({ service }) => {
    service(VaultService, {
      async *quitting(_req, ctx) {
        while (!ctx.signal.aborted) {
          while (queue.length) yield queue.shift()!;
          await new Promise<void>((r) => {
            wake = r;
            ctx.signal.addEventListener('abort', () => r(), { once: true });
          });
        }
      },
      flushed(req) {
        flushed.push({ token: req.token, owed: req.owed });
        return {};
      },
      read: () => ({ body: file.body, at: at() }),
      async write(req) {
        await gate;
        if (req.seen && req.seen.prose !== file.body && req.seen.at?.mtime !== file.mtime) return { changed: true };
        file = { body: req.body, mtime: file.mtime + 1n };
        return { at: at() };
      },
    });
  });
  return {
    client: createClient(VaultService, transport),
    flushed,
    ask(token: string) {
      queue.push(create(QuittingResponseSchema, { token, flush: false }), create(QuittingResponseSchema, { token, flush: true }));
      wake();
    },
    change(body: string) {
      file = { body, mtime: file.mtime + 100n };
    },
    holdWrites() {
      let open = () => {};
      gate = new Promise((r) => (open = r));
      return () => open();
    },
    get body() {
      return file.body;
    },
  };
}

const noTimers: Timers = { set: () => 0, clear: () => {}, now: () => 0 };

async function overtakenTab() {
  const p = program();
  const tabs = noteTabs(p.client, { timers: noTimers });
  const id = tabs.open('a.md');
  await until(() => get(tabs.tab(id))?.state === 'clean');
  p.change('theirs');
  tabs.typed(id, 'mine');
  tabs.save(id);
  await until(() => get(tabs.tab(id))?.state === 'overtaken');
  const flushing = answerFlushes(p.client);
  flushing.register(tabs.holder);
  p.ask('7');
  await until(() => p.flushed.length === 1);
  return { p, tabs, id, flushing };
}

describe('flush rounds', () => {
  it("asks once for an overtaken note, then says written after take the file's and the reread", async () => {
    const { p, tabs, id, flushing } = await overtakenTab();
    expect(p.flushed).toEqual([{ token: '7', owed: Owed.ASKING }]);
    expect(get(flushing.questions)).toEqual([{ id, path: 'a.md', title: 'a' }]);
    flushing.take(id);
    await until(() => p.flushed.length === 2);
    expect(p.flushed[1]).toEqual({ token: '7', owed: Owed.WRITTEN });
    expect(get(tabs.tab(id))).toMatchObject({ state: 'clean', shown: 'theirs' });
    expect(get(flushing.questions)).toEqual([]);
    flushing.stop();
  });

  it('sends nothing more after not yet, and keeps asking', async () => {
    const { p, id, flushing } = await overtakenTab();
    flushing.later(id);
    expect(get(flushing.questions)).toEqual([]);
    await flush();
    expect(p.flushed).toEqual([{ token: '7', owed: Owed.ASKING }]);
    flushing.stop();
  });

  it('keep mine writes the note, then answers written', async () => {
    const { p, flushing, id } = await overtakenTab();
    flushing.keep(id);
    await until(() => p.flushed.length === 2);
    expect(p.flushed[1].owed).toBe(Owed.WRITTEN);
    expect(p.body).toBe('mine');
    flushing.stop();
  });

  it('writes unsaved text before answering written, and a new round forgets the old', async () => {
    const p = program();
    const tabs = noteTabs(p.client, { timers: noTimers });
    const id = tabs.open('a.md');
    await until(() => get(tabs.tab(id))?.state === 'clean');
    tabs.typed(id, 'two');
    const flushing = answerFlushes(p.client);
    flushing.register(tabs.holder);
    p.ask('1');
    await until(() => p.flushed.length === 1);
    expect(p.flushed).toEqual([{ token: '1', owed: Owed.WRITTEN }]);
    expect(p.body).toBe('two');
    expect(get(tabs.tab(id))?.state).toBe('clean'); // the tab stays open
    p.ask('2');
    await until(() => p.flushed.length === 2);
    expect(p.flushed[1]).toEqual({ token: '2', owed: Owed.WRITTEN });
    flushing.stop();
  });

  it('answers only once every tab was asked, whatever order the tabs come in', async () => {
    const p = program();
    const tabs = noteTabs(p.client, { timers: noTimers });
    const clean = tabs.open('b.md');
    const id = tabs.open('a.md');
    await until(() => get(tabs.tab(clean))?.state === 'clean' && get(tabs.tab(id))?.state === 'clean');
    tabs.typed(id, 'two');
    const release = p.holdWrites();
    const flushing = answerFlushes(p.client);
    flushing.register(tabs.holder);
    p.ask('3');
    await until(() => get(tabs.tab(id))?.state === 'saving');
    await flush();
    expect(p.flushed).toEqual([]); // the clean tab said nothing on the unsaved one's behalf
    release();
    await until(() => p.flushed.length === 1);
    expect(p.flushed).toEqual([{ token: '3', owed: Owed.WRITTEN }]);
    expect(p.body).toBe('two');
    flushing.stop();
  });

  it('waits for the write of a tab a person closed before the round', async () => {
    const p = program();
    const tabs = noteTabs(p.client, { timers: noTimers });
    const id = tabs.open('a.md');
    await until(() => get(tabs.tab(id))?.state === 'clean');
    const release = p.holdWrites();
    tabs.typed(id, 'two');
    const closed = tabs.close(id);
    const flushing = answerFlushes(p.client);
    flushing.register(tabs.holder);
    p.ask('3');
    await flush();
    expect(p.flushed).toEqual([]);
    release();
    expect(await closed).toBe(true);
    await until(() => p.flushed.length === 1);
    expect(p.flushed).toEqual([{ token: '3', owed: Owed.WRITTEN }]);
    flushing.stop();
  });
});
