import { describe, expect, it } from 'vitest';

import type { Context } from '../commands/table';
import { commandBands, stepBands, stepFor, type Choose } from './commands';
import { end, move, runs, type Item } from './items';
import { searchBands, searcher, type Answers, type SearchActions, type Timers } from './search';

const item = (key: string, disabled = false): Item => ({ key, title: key, disabled, actions: [] });

describe('moving through items', () => {
  const items = [item('a', true), item('b'), item('c', true), item('d')];
  it.each([
    [1, 1, 3], // b → d, skipping c
    [3, 1, 1], // d wraps to b, skipping a
    [1, -1, 3], // b wraps up to d
    [-1, 1, 1],
  ] as const)('from %i by %i lands on %i', (at, step, to) => {
    expect(move(items, at, step)).toBe(to);
  });
  it('Home and End skip disabled ends; nothing to choose gives -1', () => {
    expect(end(items, false)).toBe(1);
    expect(end(items, true)).toBe(3);
    expect(move([item('x', true)], 0, 1)).toBe(-1);
  });
  it('marks runs inside the text, clipped', () => {
    expect(runs('hello world', [{ from: 6, to: 99 }])).toEqual([
      { text: 'hello ', marked: false },
      { text: 'world', marked: true },
    ]);
  });
});

const noop: SearchActions = { travel() {}, open() {}, document() {}, create() {} };
const none = { hits: [] };

describe('search bands', () => {
  const meaningOn = { chunks: 10, embedded: 10, embedding: true };
  it('offers to create the note when every band found nothing', () => {
    const created: unknown[] = [];
    const a = { ...noop, create: (t: string, r?: string) => created.push([t, r]) };
    const b = searchBands('  Tea plans ', { names: none, words: none, meaning: none }, meaningOn, { title: 'Home' }, a);
    const last = b[b.length - 1];
    expect(last.title).toBe('Nothing was found');
    expect(last.items[0].title).toBe('Create a note called \u201cTea plans\u201d');
    expect(last.items[0].detail).toBe('Home');
    expect(last.items[0].actions.map((x) => x.label)).toEqual([
      'Create a note called',
      'Create it as a child',
      'Create it as a parent',
      'Create it as a jump',
    ]);
    void last.items[0].actions[1].run();
    expect(created).toEqual([['Tea plans', 'child']]);
  });
  it('waits for every band before offering to create, and says why a band is empty', () => {
    const b = searchBands('x', { names: none, words: { failed: 'down' } }, meaningOn, undefined, noop);
    expect(b.map((x) => [x.title, x.empty])).toEqual([
      ['Names', 'Nothing'],
      ['Text', 'The vault could not answer'],
      ['Meaning', undefined],
    ]);
  });
  it.each([
    [{ chunks: 5, embedded: 0, embedding: false }, 'Searching by words only — no model set'],
    [{ chunks: 5, embedded: 0, embedding: true }, 'This vault has not been read for meaning yet'],
  ])('the meaning band speaks for the vault %o', (m, says) => {
    const b = searchBands('x', { names: none, words: none }, m, undefined, noop);
    expect(b[2].empty).toBe(says);
    expect(b[3]?.title).toBe('Nothing was found');
  });
  it('a heading hit opens at its line; a passage of a book opens the document', () => {
    const seen: unknown[] = [];
    const a = { ...noop, open: (p: string, l?: number) => seen.push(['open', p, l]), document: (p: string, s: number, n: number) => seen.push(['doc', p, s, n]) };
    const answers: Answers = {
      names: { hits: [{ path: 'a.md', title: 'A', heading: { text: 'Tea', line: 4 }, at: [] }] },
      words: { hits: [{ path: 'b.pdf', note: false, text: 'tea', at: [], start: 10, length: 3 }] },
      meaning: none,
    };
    const b = searchBands('tea', answers, meaningOn, undefined, a);
    expect(b[0].items[0].actions.map((x) => x.label)).toEqual(['Open at this heading', 'Show in plex']);
    void b[0].items[0].actions[0].run();
    void b[1].items[0].actions[0].run();
    expect(seen).toEqual([['open', 'a.md', 4], ['doc', 'b.pdf', 10, 3]]);
  });
});

function fakeTimers() {
  let pending: { f: () => void; ms: number } | undefined;
  const timers: Timers = {
    set: (f, ms) => (pending = { f, ms }),
    clear: () => (pending = undefined),
  };
  return { timers, fire: () => { const p = pending; pending = undefined; p?.f(); return p?.ms; } };
}

describe('the searcher', () => {
  it('sends one set of three questions 120 ms after three quick keystrokes, and drops older answers', async () => {
    const asked: string[] = [];
    const answered: string[] = [];
    let release: (() => void) | undefined;
    const ask = {
      names: async (q: string) => (asked.push('names:' + q), []),
      words: async (q: string) => (asked.push('words:' + q), []),
      meaning: (q: string) => (asked.push('meaning:' + q), new Promise<never[]>((r) => (release = () => r([])))),
    };
    const t = fakeTimers();
    const s = searcher(ask, (typed) => answered.push(typed), { timers: t.timers });
    s.typed('t');
    s.typed('te');
    s.typed('tea');
    expect(asked).toEqual([]);
    expect(t.fire()).toBe(120);
    expect(asked).toEqual(['names:tea', 'words:tea', 'meaning:tea']);
    const slow = release!;
    await new Promise((r) => setTimeout(r, 0));
    s.typed('tea ');
    t.fire();
    slow(); // the first keystroke's meaning answer comes after the next keystroke was sent
    await new Promise((r) => setTimeout(r, 0));
    expect(answered.filter((x) => x === 'tea').length).toBe(2); // names and words only
  });
});

const ctx: Context = { front: { kind: 'note', id: 't' }, note: { path: 'a.md', title: 'Alpha' }, vault: { id: 'v', name: 'V' }, ready: true };
const chose: string[] = [];
const choose: Choose = {
  command: (id) => chose.push(id),
  named: (id, n) => chose.push(`${id}:${n}`),
  picked: (id, p) => chose.push(`${id}:${p}`),
  answered: (id) => chose.push(`${id}!`),
  back: () => chose.push('back'),
};

describe('command palette', () => {
  it('lists offered commands in three bands, second actions folded in', () => {
    const b = commandBands('', ctx, choose);
    expect(b.map((x) => x.title)).toEqual(['This note', 'This window', 'This vault']);
    const titles = b.flatMap((x) => x.items.map((i) => i.title));
    expect(titles).not.toContain('Open beside');
    expect(titles).not.toContain('Destroy note');
    expect(b[0].items.find((i) => i.key === 'remove')!.actions.map((a) => a.label)).toEqual(['Remove note', 'Destroy note']);
  });
  it('filters by the typed text, case ignored, and hides note commands without a note', () => {
    const b = commandBands('NEW', { ready: true }, choose);
    expect(b.flatMap((x) => x.items.map((i) => i.title))).toEqual(['New note', 'New plex']);
    expect(b[0].items[0].titleSpans).toEqual([{ from: 0, to: 3 }]);
    expect(commandBands('', { ready: false }, choose).flatMap((x) => x.items.map((i) => i.key))).toEqual(['plex', 'find']);
  });
  it('"Destroy note" stays disabled until the exact name is typed', () => {
    const step = stepFor('destroy', ctx)!;
    expect(stepBands(step, 'alpha', ctx, choose)[0].items[0].disabled).toBe(true);
    expect(stepBands(step, 'Alph', ctx, choose)[0].items[0].disabled).toBe(true);
    expect(stepBands(step, 'Alpha', ctx, choose)[0].items[0].disabled).toBe(false);
  });
  it('a name step fills the title for "Change title" and offers nothing for blank text', () => {
    expect(stepFor('title', ctx)).toEqual({ kind: 'name', command: 'title', fill: 'Alpha' });
    const step = stepFor('child', ctx)!;
    expect(stepBands(step, '  ', ctx, choose)).toEqual([]);
    const b = stepBands(step, ' Beta ', ctx, choose);
    expect(b[0].items[0].title).toBe('Call it \u201cBeta\u201d');
    void b[0].items[0].actions[0].run();
    expect(chose.at(-1)).toBe('child:Beta');
  });
});
