import { create } from '@bufbuild/protobuf';
import { Code, ConnectError, createClient, createRouterTransport } from '@connectrpc/connect';
import { get } from 'svelte/store';
import { describe, expect, it } from 'vitest';

import { FingerprintSchema, Refusal, VaultService, type WriteRequest } from '../../gen/tarvo/v1/vault_pb';
import { flush, until } from '../testing';
import { noteTabs, type Timers } from './tabs';

// A vault in memory behind the real Connect client: Read answers the body and its fingerprint;
// Write answers changed when the page saw other prose and the file moved since, as the program
// does.
function vaultServer(files: Record<string, string>) {
  const disk = new Map<string, { body: string; mtime: bigint }>();
  let clock = 1797348362953721126n; // nanoseconds: more digits than a double keeps
  for (const [p, b] of Object.entries(files)) disk.set(p, { body: b, mtime: clock++ });
  const writes: WriteRequest[] = [];
  let down = false;
  const fp = (path: string) => {
    const f = disk.get(path)!;
    return create(FingerprintSchema, { path, size: BigInt(f.body.length), mtime: f.mtime });
  };
  const transport = createRouterTransport(({ service }) => {
    service(VaultService, {
      read(req) {
        if (down) throw new ConnectError('connection refused', Code.Unavailable);
        if (!disk.has(req.path)) return { refusal: Refusal.MISSING };
        return { body: disk.get(req.path)!.body, at: fp(req.path) };
      },
      write(req) {
        if (down) throw new ConnectError('connection refused', Code.Unavailable);
        writes.push(req);
        const f = disk.get(req.path);
        if (req.seen && f && f.body !== req.seen.prose && f.mtime !== req.seen.at?.mtime) return { changed: true };
        disk.set(req.path, { body: req.body, mtime: clock++ });
        return { at: fp(req.path) };
      },
    });
  });
  return {
    client: createClient(VaultService, transport),
    disk,
    writes,
    edit(path: string, body: string) {
      disk.set(path, { body, mtime: clock++ });
    },
    set down(v: boolean) {
      down = v;
    },
  };
}

function manualTimers() {
  let now = 0;
  let n = 0;
  const due = new Map<number, { at: number; run: () => void }>();
  const timers: Timers = {
    set(run, ms) {
      due.set(++n, { at: now + ms, run });
      return n;
    },
    clear: (h) => void due.delete(h as number),
    now: () => now,
  };
  return {
    timers,
    async advance(ms: number) {
      now += ms;
      for (const [h, t] of [...due]) if (t.at <= now) {
        due.delete(h);
        t.run();
      }
      await flush();
    },
  };
}

describe('note tabs', () => {
  it('reads into the attached editor, autosaves after the quiet pause, and keeps one tab per path', async () => {
    const vault = vaultServer({ 'a b.md': 'hello' });
    const clock = manualTimers();
    const replaced: string[] = [];
    const tabs = noteTabs(vault.client, { timers: clock.timers, replaced: (p) => replaced.push(p) });
    const id = tabs.open('a b.md');
    expect(tabs.open('a b.md')).toBe(id);
    const shown: string[] = [];
    tabs.attach(id, { replace: (t) => shown.push(t) });
    await until(() => get(tabs.tab(id))?.state === 'clean');
    expect(shown).toEqual(['hello']);
    expect(replaced).toEqual(['a b.md']);

    tabs.typed(id, 'hello!');
    expect(get(tabs.tab(id))).toMatchObject({ state: 'unsaved', marked: true });
    await clock.advance(799);
    expect(vault.writes).toHaveLength(0);
    await clock.advance(1);
    await until(() => get(tabs.tab(id))?.state === 'clean');
    expect(vault.disk.get('a b.md')!.body).toBe('hello!');
    // What the page saw went back whole: the path with its blank, and every digit of the time.
    expect(vault.writes[0].seen?.at).toMatchObject({ path: 'a b.md', mtime: 1797348362953721126n });
  });

  it('stops saving when the file changed on disk, shows why, and keeps mine on request', async () => {
    const vault = vaultServer({ 'a.md': 'one' });
    const clock = manualTimers();
    const tabs = noteTabs(vault.client, { timers: clock.timers });
    const id = tabs.open('a.md');
    await until(() => get(tabs.tab(id))?.state === 'clean');
    vault.edit('a.md', 'theirs');
    tabs.typed(id, 'mine');
    await clock.advance(800);
    await until(() => get(tabs.tab(id))?.state === 'overtaken');
    expect(get(tabs.tab(id))?.overtakenLine).toBe('The file changed on disk, so this note stopped saving.');
    expect(get(tabs.holder.holding).questions).toEqual([{ id, path: 'a.md', title: 'a' }]);

    expect(await tabs.close(id)).toBe(false); // held: the person has to answer
    tabs.keepMine(id);
    await until(() => !get(tabs.list).length);
    expect(vault.disk.get('a.md')!.body).toBe('mine');
    expect(vault.writes.at(-1)?.seen).toBeUndefined();
  });

  it('closes a tab with unsaved text once its write is answered', async () => {
    const vault = vaultServer({ 'a.md': 'one' });
    const tabs = noteTabs(vault.client, { timers: manualTimers().timers });
    const id = tabs.open('a.md');
    await until(() => get(tabs.tab(id))?.state === 'clean');
    tabs.typed(id, 'two');
    expect(await tabs.close(id)).toBe(true);
    expect(vault.disk.get('a.md')!.body).toBe('two');
    expect(get(tabs.tab(id))).toBeUndefined();
  });

  it('follows a rename and rereads a clean tab that changes name', async () => {
    const vault = vaultServer({ 'a.md': 'one' });
    const tabs = noteTabs(vault.client, { timers: manualTimers().timers });
    const id = tabs.open('a.md');
    await until(() => get(tabs.tab(id))?.state === 'clean');
    vault.disk.set('b.md', { body: 'one, renamed', mtime: 5n });
    vault.disk.delete('a.md');
    tabs.changes([], [{ from: 'a.md', to: 'b.md' }]);
    await until(() => get(tabs.tab(id))?.shown === 'one, renamed');
    expect(tabs.find('b.md')).toBe(id);
    expect(tabs.find('a.md')).toBeUndefined();
  });

  it('counts a failed write as unreachable and saves again on the next keystroke', async () => {
    const vault = vaultServer({ 'a.md': 'one' });
    const clock = manualTimers();
    const tabs = noteTabs(vault.client, { timers: clock.timers });
    const id = tabs.open('a.md');
    await until(() => get(tabs.tab(id))?.state === 'clean');
    vault.down = true;
    tabs.save(id); // nothing unsaved: nothing sent
    tabs.typed(id, 'two');
    tabs.save(id);
    await until(() => get(tabs.tab(id))?.state === 'stuck');
    expect(get(tabs.tab(id))?.refusalWords).toBe('the vault could not be reached, so this note was not written');
    vault.down = false;
    tabs.typed(id, 'three');
    await clock.advance(800);
    await until(() => get(tabs.tab(id))?.state === 'clean');
    expect(vault.disk.get('a.md')!.body).toBe('three');
  });

  it('settles a saving tab: resolves once the written answer is in', async () => {
    const vault = vaultServer({ 'a.md': 'one' });
    const tabs = noteTabs(vault.client, { timers: manualTimers().timers });
    const id = tabs.open('a.md');
    await until(() => get(tabs.tab(id))?.state === 'clean');
    tabs.typed(id, 'two');
    await tabs.settle('a.md');
    expect(get(tabs.tab(id))?.state).toBe('clean');
    expect(vault.disk.get('a.md')!.body).toBe('two');
    await tabs.settle('nothing-open.md');
  });
});
