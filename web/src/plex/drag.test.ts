import { describe, expect, it } from 'vitest';

import { directionOf, dragEnd, type Dragging } from './drag';

describe('the direction of a drag', () => {
  it.each([
    [0, -20, 'parent'],
    [0, 20, 'child'],
    [-20, 0, 'jump'],
    [20, 0, 'sibling'],
    // The weight: 30 across and 20 down is still down; 31 across is sideways.
    [30, 20, 'child'],
    [-30, -20, 'parent'],
    [31, 20, 'sibling'],
    [-31, 20, 'jump'],
  ])('(%i, %i) points at %s', (dx, dy, seat) => {
    expect(directionOf(dx, dy)).toBe(seat);
  });
});

describe('letting go', () => {
  const drag: Dragging = { path: 'a.md', centre: { x: 100, y: 100 }, pressed: { x: 110, y: 104 } };

  it.each([
    ['a press that hardly moved', { x: 115, y: 109 }, undefined, { kind: 'press' }],
    ['up on empty space', { x: 110, y: 40 }, undefined, { kind: 'create', relation: 'parent' }],
    ['down on empty space', { x: 110, y: 180 }, undefined, { kind: 'create', relation: 'child' }],
    ['left on empty space', { x: 20, y: 110 }, undefined, { kind: 'create', relation: 'jump' }],
    ['right on empty space', { x: 220, y: 104 }, undefined, { kind: 'nothing', why: 'sideways' }],
    [
      'on a node above',
      { x: 180, y: 30 },
      { path: 'p.md', x: 120, y: 20 },
      { kind: 'join', to: 'p.md', seat: 'parent' },
    ],
    // The direction runs to the centre of the node it ends on, not to the pointer: the pointer
    // lies far to the right, the node's centre below.
    [
      'on the right edge of a node below',
      { x: 190, y: 150 },
      { path: 'c.md', x: 120, y: 160 },
      { kind: 'join', to: 'c.md', seat: 'child' },
    ],
    [
      'on a node to the left',
      { x: 0, y: 100 },
      { path: 'j.md', x: 10, y: 90 },
      { kind: 'join', to: 'j.md', seat: 'jump' },
    ],
    ['on a node to the right', { x: 300, y: 100 }, { path: 's.md', x: 300, y: 100 }, { kind: 'nothing', why: 'sideways' }],
    ['back on itself', { x: 80, y: 100 }, { path: 'a.md', x: 100, y: 100 }, { kind: 'nothing', why: 'itself' }],
  ])('%s', (_, end, over, want) => {
    expect(dragEnd(drag, end, over)).toEqual(want);
  });
});
