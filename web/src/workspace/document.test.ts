import { describe, expect, it } from 'vitest';

import type { DocumentShape, Mark } from '../lib/assets';
import { boxes, canTurn, opened, ratio, step, type DocumentEffect, type DocumentEvent, type DocumentTab } from './document';

const three: DocumentShape = { pages: 3, sheets: [{ wide: 100, high: 200 }, { wide: 0, high: 0 }, { wide: 100, high: 100 }] };
const shape: DocumentEvent = { type: 'shape', shape: three };
const measured = (width: number, density = 2): DocumentEvent => ({ type: 'measured', width, density });
const mark = (page: number, minX = 0): Mark => ({ page, rects: [{ minX, minY: 0, maxX: 1, maxY: 1 }] });
const draw = (page: number, wide: number): DocumentEffect => ({ do: 'draw', path: 'b.pdf', at: { page, wide } });

// Runs events from a fresh tab of "b.pdf"; gives the tab and the effects of the last event.
function run(...events: DocumentEvent[]): { tab: DocumentTab; effects: DocumentEffect[] } {
  let { tab, effects } = opened('b.pdf');
  for (const e of events) ({ tab, effects } = step(tab, e));
  return { tab, effects };
}

describe('a document tab', () => {
  it('asks for the shape as it opens, and for a picture once the shape and a width are known', () => {
    expect(opened('b.pdf').effects).toEqual([{ do: 'shape', path: 'b.pdf' }]);
    expect(run(shape).effects).toEqual([{ do: 'draw', path: 'b.pdf', at: undefined }]);
    expect(run(shape, measured(500)).effects).toEqual([draw(0, 1000)]);
    expect(run(measured(500), shape).effects).toEqual([draw(0, 1000)]);
  });

  it.each<[string, DocumentEvent[], Partial<DocumentTab>, DocumentEffect[]]>([
    ['next page', [{ type: 'turn', by: 1 }], { page: 1 }, [draw(1, 1000)]],
    ['no page before the first', [{ type: 'turn', by: -1 }], { page: 0 }, []],
    ['no page after the last', [{ type: 'turnTo', typed: '3' }, { type: 'turn', by: 1 }], { page: 2 }, []],
    ['a typed page', [{ type: 'turnTo', typed: '2' }], { page: 1 }, [draw(1, 1000)]],
    ['a typed page past the last', [{ type: 'turnTo', typed: '9' }], { page: 2 }, [draw(2, 1000)]],
    ['an emptied field', [{ type: 'turn', by: 1 }, { type: 'turnTo', typed: '' }], { page: 0 }, [draw(0, 1000)]],
    ['text that is no number', [{ type: 'turn', by: 1 }, { type: 'turnTo', typed: 'x' }], { page: 1 }, []],
    ['closer', [{ type: 'zoom', closer: true }], { zoom: 1.25 }, [draw(0, 1250)]],
    ['no closer than 4', Array(8).fill({ type: 'zoom', closer: true }), { zoom: 4 }, []],
    ['no further than 0.25', Array(8).fill({ type: 'zoom', closer: false }), { zoom: 0.25 }, []],
    ['no wider than the widest picture', [measured(3000)], { width: 3000 }, [draw(0, 4096)]],
    ['a pane gone to nothing drops the picture asked', [measured(0)], { width: 0 }, [{ do: 'draw', path: 'b.pdf', at: undefined }]],
    ['the same width again', [measured(500)], {}, []],
  ])('%s', (_, events, fields, effects) => {
    const r = run(shape, measured(500), ...events);
    expect(r.tab).toMatchObject(fields);
    expect(r.effects).toEqual(effects);
  });

  it('turns to page 0 of a document whose shape is not known yet', () => {
    expect(run({ type: 'turnTo', typed: '3' }).tab.page).toBe(0);
    expect(canTurn(run().tab, 1)).toBe(false);
  });

  it('lights the stretches asked, each time asked, and moves to the first mark as given', () => {
    const stretches = [{ start: 10, length: 5 }];
    expect(run({ type: 'show', stretches }).effects).toEqual([{ do: 'marks', path: 'b.pdf', stretches }]);
    expect(run({ type: 'show', stretches: [] }).effects).toEqual([]);

    const lit = run(shape, measured(500), { type: 'marks', runs: [[mark(2)], [mark(0), mark(2, 0.5)]] });
    expect(lit.tab).toMatchObject({ page: 2, lit: { first: [mark(2)], also: [mark(0), mark(2, 0.5)] } });
    expect(lit.effects).toEqual([draw(2, 1000)]);
    expect(boxes(lit.tab).map((b) => [b.minX, b.also])).toEqual([[0, false], [0.5, true]]);
    // Before the shape is known the page is taken as it comes; the picture waits for the shape.
    expect(run({ type: 'marks', runs: [[mark(7)]] }).tab.page).toBe(7);
    // A first stretch with no marks keeps the page.
    expect(run(shape, { type: 'turn', by: 1 }, { type: 'marks', runs: [[], [mark(2)]] }).tab.page).toBe(1);
  });

  it('shows a failure until a picture comes, and lets the picture it replaces go', () => {
    const failed = run(shape, measured(500), { type: 'failed', why: 'no such page' }, { type: 'turn', by: 1 });
    expect(failed.tab.trouble).toBe('no such page');
    const first = step(failed.tab, { type: 'pictured', picture: 'blob:1' });
    expect(first.tab).toMatchObject({ picture: 'blob:1', trouble: '' });
    expect(first.effects).toEqual([]);
    expect(step(first.tab, { type: 'pictured', picture: 'blob:2' }).effects).toEqual([{ do: 'drop', picture: 'blob:1' }]);
  });

  it.each([
    [0, false, true, 2],
    [1, true, true, 1.414], // a sheet whose size could not be read
    [2, true, false, 1],
  ])('on page %i: back %s, on %s, the sheet %f as high as wide', (page, back, on, high) => {
    const { tab } = run(shape, { type: 'turnTo', typed: String(page + 1) });
    expect([canTurn(tab, -1), canTurn(tab, 1), ratio(tab)]).toEqual([back, on, high]);
  });
});
