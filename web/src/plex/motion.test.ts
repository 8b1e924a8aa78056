import { describe, expect, it } from 'vitest';

import type { Drawn, PlacedNode } from './layout';
import { ease, still, travel, travelMs, tween, type Clock, type Frame } from './motion';

function node(path: string, x: number, y: number, seat: PlacedNode['seat'] = 'parent'): PlacedNode {
  return { path, name: path, shown: path, seat, x, y, w: 100, h: 30 };
}

function drawing(nodes: PlacedNode[]): Drawn {
  return {
    width: 800,
    height: 600,
    nodes,
    edges: [],
    hidden: { parent: 0, child: 0, jump: 0, sibling: 0 },
    unshown: '',
  };
}

// A is in focus with B above it; then the plex travels to B, and C appears above B.
const before = drawing([node('A', 400, 300, 'focus'), node('B', 400, 100)]);
const after = drawing([node('B', 400, 300, 'focus'), node('A', 400, 500, 'child'), node('C', 400, 100)]);

describe('easing', () => {
  it.each([
    [-1, 0],
    [0, 0],
    [0.5, 1 - 0.5 ** 4],
    [1, 1],
    [2, 1],
  ])('t = %f eases to %f', (t, k) => {
    expect(ease(t)).toBeCloseTo(k, 12);
  });
});

describe('a moment of travel', () => {
  const at = (f: Frame, path: string) => f.nodes.find((n) => n.path === path && !n.leaving)!;

  it('moves known notes, unfolds new ones from the note travelled to, and fades the leavers', () => {
    const from = still(drawing([...before.nodes, node('D', 100, 300, 'jump')]));
    const start = tween(from, after, 0);
    expect(at(start, 'B')).toMatchObject({ x: 400, y: 100, opacity: 1 });
    expect(at(start, 'C')).toMatchObject({ x: 400, y: 100, opacity: 0 }); // where B stood
    expect(start.nodes.find((n) => n.path === 'D')).toMatchObject({ leaving: true, opacity: 1 });

    const half = tween(from, after, 0.5);
    expect(at(half, 'B')).toMatchObject({ x: 400, y: 200 });
    expect(at(half, 'A')).toMatchObject({ y: 400, opacity: 1 });
    expect(at(half, 'C').opacity).toBe(0.5);
    expect(half.edgeOpacity).toBe(0.5);

    const end = tween(from, after, 1);
    expect(end.nodes.filter((n) => !n.leaving)).toEqual(still(after).nodes);
    expect(end.nodes.find((n) => n.path === 'D')?.opacity).toBe(0);
  });

  it('starts a travel from the middle of another one', () => {
    const midway = tween(still(before), after, 0.5);
    const next = drawing([node('C', 400, 300, 'focus')]);
    const start = tween(midway, next, 0);
    expect(at(start, 'C')).toMatchObject({ x: 400, y: 100, opacity: 1 });
    // The notes leaving the first travel keep fading rather than coming back.
    expect(start.nodes.filter((n) => n.leaving).map((n) => n.path).sort()).toEqual(['A', 'B']);
  });
});

describe('travel', () => {
  function fakeClock() {
    let t = 1000;
    const queued: (() => void)[] = [];
    const clock: Clock = {
      now: () => t,
      frame(run) {
        queued.push(run);
        return () => queued.splice(queued.indexOf(run), 1);
      },
    };
    return {
      clock,
      queued,
      advance(ms: number) {
        t += ms;
        queued.shift()?.();
      },
    };
  }

  it('runs over 420 ms and ends on the new drawing exactly', () => {
    const { clock, queued, advance } = fakeClock();
    const shown: Frame[] = [];
    travel(still(before), after, (f) => shown.push(f), false, clock);
    advance(travelMs / 2);
    advance(travelMs / 2);
    expect(shown.map((f) => f.edgeOpacity)).toEqual([0, ease(0.5), 1]);
    expect(shown.at(-1)).toEqual(still(after));
    expect(queued).toHaveLength(0);
  });

  it('can be stopped where it is', () => {
    const { clock, queued } = fakeClock();
    const stop = travel(still(before), after, () => {}, false, clock);
    expect(queued).toHaveLength(1);
    stop();
    expect(queued).toHaveLength(0);
  });

  it('jumps straight to the new drawing when less motion is asked for', () => {
    const { clock, queued } = fakeClock();
    const shown: Frame[] = [];
    travel(still(before), after, (f) => shown.push(f), true, clock);
    expect(shown).toEqual([still(after)]);
    expect(queued).toHaveLength(0);
  });
});
