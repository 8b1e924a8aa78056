import { describe, expect, it } from 'vitest';

import { asks, marked, opened, stateOf, step, type Effect, type NoteTab, type TabEvent } from './machine';

const at1 = '10 100 a.md';
const at2 = '12 200 a.md';

// Runs events from a fresh tab of "a.md"; gives the tab and the effects of the last event.
function run(...events: TabEvent[]): { tab: NoteTab; effects: Effect[]; all: Effect[][] } {
  let { tab, effects } = opened('a.md');
  const all = [effects];
  for (const e of events) {
    ({ tab, effects } = step(tab, e));
    all.push(effects);
  }
  return { tab, effects, all };
}

const body = (text: string, at = at1, generation = 1): TabEvent => ({ type: 'read', generation, answer: { body: text, at } });
const typed = (text: string, now = 0): TabEvent => ({ type: 'typed', text, now });
const written = (at = at2): TabEvent => ({ type: 'write', answer: { written: true, at } });
const changed: TabEvent = { type: 'write', answer: { changed: true } };
const timer: TabEvent = { type: 'timer' };
const close: TabEvent = { type: 'close', why: 'tab' };
const writes = (effects: Effect[]) => effects.filter((e) => e.do === 'write');

describe('opening and reading', () => {
  it('opens loading and reads generation 1', () => {
    const { tab, effects } = opened('notes/a b.md');
    expect(stateOf(tab)).toBe('loading');
    expect(effects).toEqual([{ do: 'read', path: 'notes/a b.md', generation: 1 }]);
  });

  it.each<[string, TabEvent, Partial<NoteTab>, string]>([
    ['a body fills a loading tab', body('hi'), { written: 'hi', shown: 'hi', at: at1 }, 'clean'],
    ['a missing note starts empty', { type: 'read', generation: 1, answer: { refused: 'missing' } }, { written: '', shown: '', at: undefined }, 'clean'],
    ['a refusal sticks', { type: 'read', generation: 1, answer: { refused: 'notText' } }, { refused: 'notText' }, 'stuck'],
    ['a failed read is unreachable', { type: 'read', generation: 1, answer: { failed: true } }, { refused: 'unreachable' }, 'stuck'],
    ['occupied reads as unreadable', { type: 'read', generation: 1, answer: { refused: 'occupied' } }, { refused: 'unreadable' }, 'stuck'],
    ['unnameable reads as unreadable', { type: 'read', generation: 1, answer: { refused: 'unnameable' } }, { refused: 'unreadable' }, 'stuck'],
  ])('%s', (_, event, fields, state) => {
    const { tab } = run(event);
    expect(tab).toMatchObject(fields);
    expect(stateOf(tab)).toBe(state);
  });

  it('replaces the editor text only when it differs', () => {
    expect(run(body('hi')).effects).toEqual([{ do: 'replace', text: 'hi' }]);
    expect(run({ type: 'read', generation: 1, answer: { refused: 'missing' } }).effects).toEqual([]);
  });

  it('ignores typing while loading', () => {
    const { tab, effects } = run(typed('x'));
    expect(tab.shown).toBe('');
    expect(effects).toEqual([]);
  });

  it('ignores a read of generation 1 after the reread of generation 2 was asked', () => {
    const everything: TabEvent = { type: 'changes', renames: [] };
    const { tab, all } = run(body('one'), everything, body('stale', at1, 1));
    expect(all[2]).toEqual([{ do: 'read', path: 'a.md', generation: 2 }]);
    expect(tab.written).toBe('one');
    expect(step(tab, body('two', at2, 2)).tab).toMatchObject({ written: 'two', shown: 'two', at: at2 });
  });

  it('turns a clean tab whose file vanished into gone, and back when the file returns', () => {
    const missing: TabEvent = { type: 'read', generation: 2, answer: { refused: 'missing' } };
    const { tab } = run(body('one'), { type: 'changes', paths: ['a.md'], renames: [] }, missing);
    expect(stateOf(tab)).toBe('gone');
    expect(marked(tab)).toBe(true);
    const back = run(body('one'), { type: 'changes', paths: ['a.md'], renames: [] }, missing, { type: 'changes', paths: ['a.md'], renames: [] }, body('again', at2, 3));
    expect(stateOf(back.tab)).toBe('clean');
    expect(back.tab.shown).toBe('again');
  });

  it('lets a refused reread of an open tab change nothing', () => {
    const { tab } = run(body('one'), { type: 'changes', renames: [] }, { type: 'read', generation: 2, answer: { failed: true } });
    expect(stateOf(tab)).toBe('clean');
  });
});

describe('autosave', () => {
  it('arms the quiet pause, then writes with what it saw', () => {
    const { tab, all } = run(body('hi'), typed('hi!', 1000), timer);
    expect(all[2]).toEqual([{ do: 'arm', ms: 800 }]);
    expect(all[3]).toEqual([{ do: 'write', path: 'a.md', body: 'hi!', seen: { prose: 'hi', at: at1 } }]);
    expect(stateOf(tab)).toBe('saving');
    expect(marked(tab)).toBe(true);
    const after = step(tab, written()).tab;
    expect(after).toMatchObject({ written: 'hi!', at: at2, flight: undefined, since: undefined });
    expect(stateOf(after)).toBe('clean');
    expect(marked(after)).toBe(false);
  });

  it('writes a note opened before it existed without seen', () => {
    const { effects } = run({ type: 'read', generation: 1, answer: { refused: 'missing' } }, typed('new'), timer);
    expect(effects).toEqual([{ do: 'write', path: 'a.md', body: 'new' }]);
  });

  // A simulated clock: keystrokes every 100 ms for 7 s, the timer firing when due, and every
  // write answered at once.
  it('saves at the 5 s bound while typing goes on for 7 s, and 800 ms after it stops', () => {
    let { tab } = run(body(''));
    let due: number | undefined;
    const sent: number[] = [];
    const apply = (e: TabEvent, now: number) => {
      const r = step(tab, e);
      tab = r.tab;
      for (const f of r.effects) {
        if (f.do === 'arm') due = now + f.ms;
        if (f.do === 'disarm') due = undefined;
        if (f.do === 'write') {
          sent.push(now);
          tab = step(tab, written(`1 ${now} a.md`)).tab;
        }
      }
    };
    let text = '';
    for (let now = 0; now <= 10000; now += 50) {
      if (due !== undefined && due <= now) {
        due = undefined;
        apply(timer, now);
      }
      if (now <= 7000 && now % 100 === 0) apply(typed((text += 'x'), now), now);
    }
    expect(sent).toEqual([5000, 7800]);
    expect(stateOf(tab)).toBe('clean');
  });

  it('sets owed when the timer fires during a flight, and writes again at once after it', () => {
    const { tab, all } = run(body('a'), typed('ab'), timer, typed('abc', 900), timer, written());
    expect(all[5]).toEqual([]); // the second timer only marks the write as owed
    expect(writes(all[6])).toEqual([{ do: 'write', path: 'a.md', body: 'abc', seen: { prose: 'ab', at: at2 } }]);
    expect(tab.flight).toBe('abc');
  });

  it('save now writes an unsaved tab and owes one while saving', () => {
    expect(writes(run(body('a'), typed('ab'), { type: 'save' }).effects)).toHaveLength(1);
    const saving = run(body('a'), typed('ab'), timer, typed('abc'), { type: 'save' });
    expect(saving.effects).toEqual([]);
    expect(saving.tab.owed).toBe(true);
  });

  it('settling disarms, writes an unsaved tab, and owes only when the text moved on', () => {
    expect(run(body('a'), typed('ab'), { type: 'settle' }).effects).toEqual([
      { do: 'disarm' },
      { do: 'write', path: 'a.md', body: 'ab', seen: { prose: 'a', at: at1 } },
    ]);
    expect(run(body('a'), typed('ab'), timer, { type: 'settle' }).tab.owed).toBe(false);
    expect(run(body('a'), typed('ab'), timer, typed('abc'), { type: 'settle' }).tab.owed).toBe(true);
  });
});

describe('refusals', () => {
  const refused = (r: 'tooLarge' | 'notANote' | 'missing' | 'occupied'): TabEvent => ({ type: 'write', answer: { refused: r } });

  it.each([
    ['tooLarge', 'tooLarge', true],
    ['a failed call', 'unreachable', true],
    ['notANote', 'notANote', false],
    ['missing', 'unreadable', false],
    ['occupied', 'unreadable', false],
  ] as const)('a write refused with %s stops the tab as %s; typing clears it: %s', (what, word, clears) => {
    const answer: TabEvent = what === 'a failed call' ? { type: 'write', answer: { failed: true } } : refused(what);
    const { tab } = run(body('a'), typed('ab'), timer, answer);
    expect(tab).toMatchObject({ refused: word, flight: undefined, owed: false });
    expect(stateOf(tab)).toBe('stuck');
    const again = step(tab, typed('abc', 10));
    expect(again.tab.refused).toBe(clears ? undefined : word);
    expect(again.tab.shown).toBe('abc');
    expect(again.effects.some((e) => e.do === 'arm')).toBe(clears);
  });

  it('keeps a refusal met while loading even when typed at', () => {
    const { tab } = run({ type: 'read', generation: 1, answer: { failed: true } }, typed('x'));
    expect(tab.refused).toBe('unreachable');
  });
});

describe('conflicts', () => {
  it('stops saving when the file changed; typing no longer arms; keep mine writes without seen', () => {
    const { tab, all } = run(body('a'), typed('ab'), timer, changed, typed('abc', 100));
    expect(stateOf(tab)).toBe('overtaken');
    expect(asks(tab)).toBe(true);
    expect(tab.since).toBeUndefined();
    expect(all[5]).toEqual([]);
    expect(tab.shown).toBe('abc');
    const kept = step(tab, { type: 'keepMine' });
    expect(writes(kept.effects)).toEqual([{ do: 'write', path: 'a.md', body: 'abc' }]);
    expect(stateOf(kept.tab)).toBe('saving');
    expect(stateOf(step(kept.tab, written()).tab)).toBe('clean');
  });

  it("take the file's rereads and replaces the person's text", () => {
    const { tab, effects } = run(body('a'), typed('ab'), timer, changed, { type: 'takeFiles' });
    expect(effects).toEqual([{ do: 'read', path: 'a.md', generation: 2 }]);
    const took = step(tab, body('theirs', at2, 2));
    expect(took.effects).toEqual([{ do: 'replace', text: 'theirs' }]);
    expect(stateOf(took.tab)).toBe('clean');
  });

  it('keep mine on a gone tab makes the file again', () => {
    const gone = run(body('a'), { type: 'changes', renames: [] }, { type: 'read', generation: 2, answer: { refused: 'missing' } }, typed('ab'));
    expect(gone.effects).toEqual([]); // saving stopped
    const kept = step(gone.tab, { type: 'keepMine' });
    expect(writes(kept.effects)).toEqual([{ do: 'write', path: 'a.md', body: 'ab' }]);
    expect(stateOf(step(kept.tab, written()).tab)).toBe('clean');
  });
});

describe('changes', () => {
  it.each<[string, TabEvent[], TabEvent, boolean]>([
    ['a clean tab named rereads', [body('a')], { type: 'changes', paths: ['a.md'], renames: [] }, true],
    ['an unsaved tab named does not', [body('a'), typed('ab')], { type: 'changes', paths: ['a.md'], renames: [] }, false],
    ['a saving tab does not', [body('a'), typed('ab'), timer], { type: 'changes', renames: [] }, false],
    ['another path does not', [body('a')], { type: 'changes', paths: ['b.md'], renames: [] }, false],
    ['everything rereads a clean tab', [body('a')], { type: 'changes', renames: [] }, true],
    ['a rename alone does not touch others', [body('a')], { type: 'changes', paths: [], renames: [{ from: 'b.md', to: 'c.md' }] }, false],
  ])('%s', (_, before, change, rereads) => {
    const { effects } = run(...before, change);
    expect(effects.some((e) => e.do === 'read')).toBe(rereads);
  });

  it('follows a rename: new path, fingerprint moved, reread, no longer gone', () => {
    const { tab, effects } = run(body('a'), { type: 'changes', paths: [], renames: [{ from: 'a.md', to: 'x/b c.md' }] });
    expect(tab.path).toBe('x/b c.md');
    expect(tab.at).toBe('10 100 x/b c.md');
    expect(effects).toEqual([{ do: 'read', path: 'x/b c.md', generation: 2 }]);
  });

  it('moves an unsaved tab without rereading, and writes under the new path', () => {
    const { tab, effects } = run(body('a'), typed('ab'), { type: 'changes', paths: ['x.md'], renames: [{ from: 'a.md', to: 'x.md' }] }, timer);
    expect(effects).toEqual([{ do: 'write', path: 'x.md', body: 'ab', seen: { prose: 'a', at: '10 100 x.md' } }]);
    expect(tab.reading).toBe(1);
  });

  it('asks a loading tab that moved again under its new path', () => {
    const { tab, effects } = run({ type: 'changes', paths: [], renames: [{ from: 'a.md', to: 'b.md' }] }, body('late', at1, 1));
    expect(effects).toEqual([]);
    expect(stateOf(tab)).toBe('loading');
  });
});

describe('closing', () => {
  it.each<[string, TabEvent[], Effect[]]>([
    ['a clean tab closes', [body('a')], [{ do: 'disarm' }, { do: 'close' }]],
    ['a loading tab closes', [], [{ do: 'disarm' }, { do: 'close' }]],
    ['a stuck tab without text to keep says why and closes', [{ type: 'read', generation: 1, answer: { refused: 'notText' } }], [{ do: 'say', refusal: 'notText' }, { do: 'disarm' }, { do: 'close' }]],
    ['an overtaken tab holds', [body('a'), typed('ab'), timer, changed], [{ do: 'hold' }]],
    ['a saving tab holds', [body('a'), typed('ab'), timer], [{ do: 'hold' }]],
    ['a gone tab without unsaved text closes', [body('a'), { type: 'changes', renames: [] }, { type: 'read', generation: 2, answer: { refused: 'missing' } }], [{ do: 'disarm' }, { do: 'close' }]],
    ['a gone tab with unsaved text holds', [body('a'), { type: 'changes', renames: [] }, { type: 'read', generation: 2, answer: { refused: 'missing' } }, typed('ab')], [{ do: 'hold' }]],
  ])('%s', (_, before, effects) => {
    expect(run(...before, close).effects).toEqual(effects);
  });

  it('writes unsaved text and closes once the answer says written', () => {
    const { tab, effects } = run(body('a'), typed('ab'), close);
    expect(effects).toEqual([
      { do: 'disarm' },
      { do: 'write', path: 'a.md', body: 'ab', seen: { prose: 'a', at: at1 } },
      { do: 'hold' },
    ]);
    expect(step(tab, written()).effects).toEqual([{ do: 'disarm' }, { do: 'close' }]);
  });

  it('owes the newer text of a saving tab, writes it, then closes', () => {
    const { tab } = run(body('a'), typed('ab'), timer, typed('abc'), close);
    expect(tab.owed).toBe(true);
    const first = step(tab, written());
    expect(writes(first.effects)).toHaveLength(1);
    expect(first.effects.some((e) => e.do === 'close')).toBe(false);
    expect(step(first.tab, written('1 1 a.md')).effects.at(-1)).toEqual({ do: 'close' });
  });

  it('holds a stuck tab with text that typing may still save, and says why', () => {
    const { tab, effects } = run(body('a'), typed('ab'), timer, { type: 'write', answer: { failed: true } }, close);
    expect(effects).toEqual([{ do: 'say', refusal: 'unreachable' }, { do: 'hold' }]);
    const typedAgain = step(tab, typed('abc', 5));
    const sent = step(typedAgain.tab, timer);
    expect(step(sent.tab, written()).effects.at(-1)).toEqual({ do: 'close' });
  });

  it('a closing unsaved tab whose write is refused stops, says so, and holds', () => {
    const { tab } = run(body('a'), typed('ab'), close);
    expect(step(tab, { type: 'write', answer: { refused: 'tooLarge' } }).effects).toEqual([
      { do: 'say', refusal: 'tooLarge' },
      { do: 'hold' },
    ]);
  });

  it("an overtaken tab closes after take the file's and the reread", () => {
    const { tab } = run(body('a'), typed('ab'), timer, changed, close, { type: 'takeFiles' });
    expect(step(tab, body('theirs', at2, 2)).effects.at(-1)).toEqual({ do: 'close' });
  });

  it('a flush ends with flushed and leaves the tab open', () => {
    const { tab, effects } = run(body('a'), typed('ab'), { type: 'close', why: 'flush' }, written());
    expect(effects).toEqual([{ do: 'disarm' }, { do: 'flushed' }]);
    expect(tab.closing).toBeUndefined();
  });
});
