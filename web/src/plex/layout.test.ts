import { describe, expect, it } from 'vitest';

import {
  edgeLine,
  labelAt,
  estimate,
  fitText,
  layout,
  nameOf,
  nodeAt,
  unshownLine,
  type Neighbourhood,
  type PlacedNode,
  type Related,
  type Seat,
} from './layout';

const big = { width: 1280, height: 820 };
const small = { width: 800, height: 560 };

function rel(path: string, seat: Seat, more: Partial<Related> = {}): Related {
  return { path, title: '', seat, label: '', through: '', ...more };
}

function hood(related: Related[], focus = 'notes/focus.md'): Neighbourhood {
  return { focus: { path: focus, title: 'Focus' }, related };
}

function many(prefix: string, seat: Seat, n: number, more: Partial<Related> = {}): Related[] {
  return Array.from({ length: n }, (_, i) => rel(`${prefix}/${i}.md`, seat, more));
}

const byPath = (nodes: PlacedNode[]) => new Map(nodes.map((n) => [n.path, n]));

describe('names', () => {
  it.each([
    [{ path: 'notes/a.md', title: 'Alpha' }, 'Alpha'],
    [{ path: 'notes/a.md', title: '' }, 'a'],
    [{ path: 'notes/a.md', title: '   ' }, 'a'],
    [{ path: 'top.md', title: '' }, 'top'],
    [{ path: 'notes/plain', title: '' }, 'plain'],
    [{ path: 'notes/v1.md.md', title: '' }, 'v1.md'],
    [{ path: 'notes/B.MD', title: '' }, 'B'],
  ])('%j is called %j', (note, name) => {
    expect(nameOf(note)).toBe(name);
  });

  it('cuts a long name to the room it has, never inside a surrogate pair', () => {
    const room = 100;
    const cut = fitText('A rather long title about rivers 🌊🌊🌊', room, false, estimate);
    expect(cut.endsWith('…')).toBe(true);
    expect(estimate(cut, false)).toBeLessThanOrEqual(room);
    expect(fitText('Short', room, false, estimate)).toBe('Short');
    const emoji = fitText('🌊'.repeat(40), room, false, estimate);
    expect(emoji).toMatch(/^(🌊)+…$/u);
  });
});

describe('the counts line', () => {
  it.each([
    [{}, ''],
    [{ parent: 1 }, '1 parent not shown'],
    [{ child: 1 }, '1 child not shown'],
    [{ jump: 3 }, '3 jumps not shown'],
    [{ parent: 2, child: 1, sibling: 14 }, '2 parents, 1 child, 14 siblings not shown'],
    [{ sibling: 1, jump: 2, child: 5 }, '5 children, 2 jumps, 1 sibling not shown'],
  ])('%j says %j', (counts, line) => {
    expect(unshownLine({ parent: 0, child: 0, jump: 0, sibling: 0, ...counts })).toBe(line);
  });
});

describe('layout', () => {
  it('draws nothing without a neighbourhood or a pane', () => {
    expect(layout(undefined, big).nodes).toEqual([]);
    expect(layout(hood([rel('p.md', 'parent')]), { width: 0, height: 0 }).nodes).toEqual([]);
  });

  it('puts the focus in the middle, largest, and each seat on its side', () => {
    const d = layout(
      hood([rel('p.md', 'parent'), rel('c.md', 'child'), rel('j.md', 'jump'), rel('s.md', 'sibling')]),
      big,
    );
    const n = byPath(d.nodes);
    const f = d.nodes[0];
    expect(f).toMatchObject({ path: 'notes/focus.md', seat: 'focus', x: 640, y: 410 });
    for (const other of d.nodes.slice(1)) expect(other.w * other.h).toBeLessThan(f.w * f.h);
    expect(n.get('p.md')!.y).toBeLessThan(f.y - f.h / 2);
    expect(n.get('c.md')!.y).toBeGreaterThan(f.y + f.h / 2);
    expect(n.get('j.md')!.x).toBeLessThan(f.x - f.w / 2);
    expect(n.get('s.md')!.x).toBeGreaterThan(f.x + f.w / 2);
    expect(d.unshown).toBe('');
  });

  it.each<[string, Related[], [string, string, string][]]>([
    [
      'parents and jumps point at the focus, the focus at its children',
      [rel('p.md', 'parent', { label: 'part of' }), rel('j.md', 'jump'), rel('c.md', 'child', { label: 'step' })],
      [
        ['p.md', 'F', 'part of'],
        ['j.md', 'F', ''],
        ['F', 'c.md', 'step'],
      ],
    ],
    [
      'a sibling hangs from the parent it shares with the focus',
      [rel('p.md', 'parent'), rel('s.md', 'sibling', { through: 'p.md', label: 'also' })],
      [
        ['p.md', 'F', ''],
        ['p.md', 's.md', 'also'],
      ],
    ],
    [
      'a sibling whose parent is not among the nodes stands without an edge',
      [rel('s.md', 'sibling', { through: 'gone.md' }), rel('j.md', 'jump')],
      [['j.md', 'F', '']],
    ],
  ])('%s', (_, related, edges) => {
    const d = layout(hood(related, 'F'), big);
    expect(d.nodes.map((n) => n.path).sort()).toEqual(['F', ...related.map((r) => r.path)].sort());
    expect(d.edges.map((e) => [e.from, e.to, e.label])).toEqual(edges);
  });

  it('leaves out the focus itself, a second seating of a note and notes without a seat', () => {
    const d = layout(
      hood([
        rel('notes/focus.md', 'child'),
        rel('p.md', 'parent'),
        rel('p.md', 'sibling'),
        { ...rel('odd.md', 'parent'), seat: 'cousin' as Seat },
      ]),
      big,
    );
    expect(d.nodes.map((n) => [n.path, n.seat])).toEqual([
      ['notes/focus.md', 'focus'],
      ['p.md', 'parent'],
    ]);
  });

  it('counts what does not fit, and draws no edge to a sibling whose parent did not fit', () => {
    const related = [
      ...many('p', 'parent', 60),
      ...many('c', 'child', 1),
      ...many('s', 'sibling', 200, { through: 'p/59.md' }),
    ];
    const d = layout(hood(related), small);
    const drawn = (seat: Seat) => d.nodes.filter((n) => n.seat === seat).length;
    expect(drawn('parent')).toBeGreaterThan(0);
    expect(drawn('sibling')).toBeGreaterThan(0);
    expect(drawn('child')).toBe(1);
    expect(d.hidden).toEqual({
      parent: 60 - drawn('parent'),
      child: 0,
      jump: 0,
      sibling: 200 - drawn('sibling'),
    });
    expect(d.unshown).toBe(`${60 - drawn('parent')} parents, ${200 - drawn('sibling')} siblings not shown`);
    // The first seated are the ones shown.
    expect(d.nodes.some((n) => n.path === 'p/0.md')).toBe(true);
    expect(d.nodes.some((n) => n.path === 'p/59.md')).toBe(false);
    expect(d.edges.filter((e) => e.seat === 'sibling')).toEqual([]);
  });

  it('sets a second row of children between the notes of the first', () => {
    const d = layout(hood(many('c', 'child', 30)), small);
    const rows = [...new Set(d.nodes.filter((n) => n.seat === 'child').map((n) => n.y))].sort((a, b) => a - b);
    expect(rows.length).toBeGreaterThan(1);
    const inRow = (y: number) => d.nodes.filter((n) => n.seat === 'child' && n.y === y);
    expect(inRow(rows[1])).toHaveLength(inRow(rows[0]).length - 1);
    for (const n of inRow(rows[1]))
      for (const m of inRow(rows[0])) expect(Math.abs(n.x - m.x)).toBeGreaterThanOrEqual(m.w / 2);
  });

  it('gives jumps and siblings a second column only when parents and children lose nothing by it', () => {
    const columns = (d: ReturnType<typeof layout>, seat: Seat) =>
      new Set(d.nodes.filter((n) => n.seat === seat).map((n) => n.x)).size;
    const few = layout(hood([...many('p', 'parent', 2), ...many('s', 'sibling', 30)]), big);
    expect(columns(few, 'sibling')).toBe(2);
    expect(few.unshown).toBe('');
    const crowd = layout(hood([...many('p', 'parent', 30), ...many('s', 'sibling', 40)]), big);
    expect(columns(crowd, 'sibling')).toBe(1);
    // Between two columns a side, three rows would hold 3 × 2 parents.
    expect(30 - crowd.hidden.parent).toBeGreaterThan(3 * 2);
  });

  it.each([
    ['wide', big],
    ['small', small],
    ['narrow', { width: 420, height: 700 }],
    ['low', { width: 1200, height: 260 }],
    ['tiny', { width: 180, height: 90 }],
  ])('keeps nodes apart and inside a %s pane, however many there are', (_, size) => {
    const related = [
      ...many('p', 'parent', 80),
      ...many('c', 'child', 80),
      ...many('j', 'jump', 80),
      ...many('s', 'sibling', 80),
    ];
    const d = layout(hood(related), size);
    for (const n of d.nodes) {
      expect(n.x - n.w / 2).toBeGreaterThanOrEqual(0);
      expect(n.x + n.w / 2).toBeLessThanOrEqual(size.width);
      expect(n.y - n.h / 2).toBeGreaterThanOrEqual(0);
      expect(n.y + n.h / 2).toBeLessThanOrEqual(size.height);
    }
    for (let i = 0; i < d.nodes.length; i++)
      for (let j = i + 1; j < d.nodes.length; j++) {
        const a = d.nodes[i];
        const b = d.nodes[j];
        const apart = Math.abs(a.x - b.x) >= (a.w + b.w) / 2 || Math.abs(a.y - b.y) >= (a.h + b.h) / 2;
        expect(apart, `${a.path} overlaps ${b.path}`).toBe(true);
      }
    const shown = d.nodes.length - 1;
    const hidden = Object.values(d.hidden).reduce((a, b) => a + b, 0);
    expect(shown + hidden).toBe(320);
  });
});

describe('geometry', () => {
  it('runs an edge from border to border', () => {
    const a = { x: 0, y: 0, w: 20, h: 10 };
    const b = { x: 0, y: 100, w: 40, h: 20 };
    expect(edgeLine(a, b)).toEqual({ x1: 0, y1: 5, x2: 0, y2: 90 });
    const c = { x: 100, y: 0, w: 20, h: 10 };
    expect(edgeLine(a, c)).toEqual({ x1: 10, y1: 0, x2: 90, y2: 0 });
  });

  it.each<[Seat, { x1: number; y1: number; x2: number; y2: number }, object]>([
    // A label too long for its edge sits above the edge's middle.
    ['jump', { x1: 100, y1: 100, x2: 160, y2: 100 }, { x: 130, y: 93, anchor: 'middle' }],
    // A parent's label sits just below the parent, a child's just above the child.
    ['parent', { x1: 100, y1: 100, x2: 140, y2: 200 }, { x: 103.6, y: 109, anchor: 'middle' }],
    ['child', { x1: 140, y1: 200, x2: 100, y2: 300 }, { x: 103.6, y: 291, anchor: 'middle' }],
    // A jump's label starts just right of the jump; a sibling's ends just left of the sibling.
    ['jump', { x1: 100, y1: 100, x2: 300, y2: 100 }, { x: 108, y: 95, anchor: 'start' }],
    ['sibling', { x1: 100, y1: 100, x2: 300, y2: 100 }, { x: 292, y: 95, anchor: 'end' }],
    // A short edge keeps its label at its middle.
    ['child', { x1: 0, y1: 0, x2: 0, y2: 10 }, { x: 0, y: 5, anchor: 'middle' }],
  ])('labels a %s edge beside the far note', (seat, line, spot) => {
    const got = labelAt(seat, line, 50);
    expect({ ...got, x: Math.round(got.x * 10) / 10, y: Math.round(got.y * 10) / 10 }).toEqual(spot);
  });

  it('finds the topmost node under a point', () => {
    const nodes = [
      { path: 'a', x: 50, y: 50, w: 40, h: 20 },
      { path: 'b', x: 60, y: 50, w: 40, h: 20 },
    ];
    expect(nodeAt(nodes, 40, 50)?.path).toBe('b');
    expect(nodeAt(nodes, 31, 45)?.path).toBe('a');
    expect(nodeAt(nodes, 50, 70)).toBeUndefined();
  });
});
