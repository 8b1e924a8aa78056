// What a drag from a node means. The direction it went says the relation: up a parent, down a
// child, left a jump, right a sibling. Ending on another node links the dragged note to that
// note in that seat; ending on empty space makes a new untitled note in that relation. Siblings
// come from shared parents, so a drag to the right makes nothing. A press that hardly moved is
// no drag at all: the caller decides what it does (a new untitled child, from the node's knob).
import type { Seat } from './layout';

// A pointer that ends closer than this to where it was pressed did not drag.
export const dragAtLeast = 8;

// A drag is vertical when its vertical distance, times this weight, is at least its horizontal
// one: anything steeper than about 34° from the horizontal goes up or down. Parent and child are
// the links people make most, and a pane is wider than tall, so a loose diagonal reads as up or
// down; a jump needs a clearly sideways drag.
export const verticalWeight = 1.5;

// The relations a drag may make.
export type Made = 'parent' | 'child' | 'jump';

export interface Point {
  x: number;
  y: number;
}

export type DragEnd =
  | { kind: 'press' } // moved less than dragAtLeast
  | { kind: 'join'; to: string; seat: Made } // link the dragged note to `to` in `seat`
  | { kind: 'create'; relation: Made } // a new untitled note in `relation` to the dragged note
  | { kind: 'nothing'; why: 'sideways' | 'itself' };

// The seat a move of (dx, dy) points at; y grows downwards.
export function directionOf(dx: number, dy: number): Seat {
  if (Math.abs(dy) * verticalWeight >= Math.abs(dx)) return dy < 0 ? 'parent' : 'child';
  return dx < 0 ? 'jump' : 'sibling';
}

export interface Dragging {
  path: string; // the dragged node's note
  centre: Point; // the dragged node's centre
  pressed: Point; // where the press began
}

// What letting go at `end` means; `over` is the node under `end`, if any.
export function dragEnd(
  drag: Dragging,
  end: Point,
  over?: { path: string; x: number; y: number },
): DragEnd {
  if (Math.hypot(end.x - drag.pressed.x, end.y - drag.pressed.y) < dragAtLeast) return { kind: 'press' };
  if (over?.path === drag.path) return { kind: 'nothing', why: 'itself' };
  const to = over ?? end;
  const seat = directionOf(to.x - drag.centre.x, to.y - drag.centre.y);
  if (seat === 'sibling') return { kind: 'nothing', why: 'sideways' };
  return over ? { kind: 'join', to: over.path, seat } : { kind: 'create', relation: seat };
}
