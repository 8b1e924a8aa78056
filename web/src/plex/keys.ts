// The plex's keys, on the node that has the keyboard's focus:
//   Enter or Space           travel to the note
//   Shift+Enter, Shift+Space open the note (with Alt too: beside)
//   ContextMenu, Shift+F10   the note's commands as a menu
//   + or Insert              reach: a new untitled child of the note
//   arrow keys               the nearest node in that direction; Home the note in focus
//   Escape                   let go of a drag in progress
export type KeyAction =
  | { kind: 'travel' }
  | { kind: 'open'; beside: boolean }
  | { kind: 'menu' }
  | { kind: 'reach' }
  | { kind: 'move'; towards: Towards }
  | { kind: 'home' }
  | { kind: 'cancel' };

export type Towards = 'up' | 'down' | 'left' | 'right';

export interface Keyed {
  key: string;
  shiftKey: boolean;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
}

const arrows: Record<string, Towards> = {
  ArrowUp: 'up',
  ArrowDown: 'down',
  ArrowLeft: 'left',
  ArrowRight: 'right',
};

// The action of a key press, or undefined when the plex leaves it alone (so that the page's
// own keys, such as the palette's, still work).
export function keyAction(e: Keyed): KeyAction | undefined {
  if (e.ctrlKey || e.metaKey) return undefined;
  const { key, shiftKey: shift, altKey: alt } = e;
  if (key === 'Enter' || key === ' ') {
    if (shift) return { kind: 'open', beside: alt };
    return alt ? undefined : { kind: 'travel' };
  }
  if (alt) return undefined;
  if (key === 'ContextMenu' || (key === 'F10' && shift)) return { kind: 'menu' };
  if (key === '+' || key === 'Insert') return { kind: 'reach' };
  if (key === 'Escape') return { kind: 'cancel' };
  if (shift) return undefined;
  if (key in arrows) return { kind: 'move', towards: arrows[key] };
  if (key === 'Home') return { kind: 'home' };
  return undefined;
}

interface Spot {
  path: string;
  x: number;
  y: number;
}

// The node an arrow key moves to from `from`: the nearest along that direction among the nodes
// within 45° of it (a sideways step counting double, so the arrow keeps to its line), else among
// all the nodes on that side.
export function nextNode<S extends Spot>(nodes: readonly S[], from: string, towards: Towards): S | undefined {
  const here = nodes.find((n) => n.path === from);
  if (!here) return undefined;
  const [ax, ay] = { up: [0, -1], down: [0, 1], left: [-1, 0], right: [1, 0] }[towards];
  const best = (cone: boolean) => {
    let found: S | undefined;
    let score = Infinity;
    for (const n of nodes) {
      const dx = n.x - here.x;
      const dy = n.y - here.y;
      const along = dx * ax + dy * ay;
      const across = Math.abs(dx * ay - dy * ax);
      if (n === here || along <= 0.5 || (cone && across > along)) continue;
      if (along + 2 * across < score) {
        found = n;
        score = along + 2 * across;
      }
    }
    return found;
  };
  return best(true) ?? best(false);
}
