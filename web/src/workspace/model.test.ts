import { describe, expect, it } from 'vitest';

import { add, divide, frontTab, initial, lastOf, remove, replace, show, type Tab } from './model';

let n = 0;
const id = () => `p${++n}`;
const blank = (): Tab => ({ id: `b${++n}`, kind: 'blank' });

describe('the workspace', () => {
  it('starts with the plex in main (0.72) and a blank tab aside (0.28), main in front', () => {
    const ws = initial('plex1', 'blank1');
    expect(ws.panes.map((p) => [p.id, p.weight, p.tabs[0].kind])).toEqual([
      ['main', 0.72, 'plex'],
      ['aside', 0.28, 'blank'],
    ]);
    expect(frontTab(ws)?.id).toBe('plex1');
  });
  it('opens beside in a new pane right of the focused one, halving its width', () => {
    let ws = initial('plex1', 'blank1');
    ws = add(ws, { id: 'n1', kind: 'note' }, true, id);
    expect(ws.panes.map((p) => p.weight)).toEqual([0.36, 0.36, 0.28]);
    expect(frontTab(ws)?.id).toBe('n1');
    ws = add(ws, { id: 'n2', kind: 'note' }, false, id);
    expect(ws.panes[1].tabs.map((t) => t.id)).toEqual(['n1', 'n2']);
    expect(lastOf(show(ws, 'blank1'), 'plex')?.id).toBe('plex1');
  });
  it('closing the last tab of a pane gives its width to the neighbour; the last pane keeps a blank tab', () => {
    let ws = initial('plex1', 'blank1');
    ws = remove(ws, 'plex1', blank);
    expect(ws.panes.map((p) => [p.id, p.weight])).toEqual([['aside', 1]]);
    ws = remove(ws, 'blank1', blank);
    expect(ws.panes[0].tabs[0].kind).toBe('blank');
    const r = replace(ws, ws.panes[0].tabs[0].id, { id: 'x', kind: 'plex' });
    expect(frontTab(r)?.id).toBe('x');
  });
  it('a divider keeps both panes at least at their smallest', () => {
    const ws = divide(initial('a', 'b'), 0, 0.99);
    expect(ws.panes[1].weight).toBeCloseTo(0.12);
    expect(ws.panes[0].weight + ws.panes[1].weight).toBeCloseTo(1);
  });
});
