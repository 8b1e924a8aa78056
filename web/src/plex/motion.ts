// Travel: when the plex moves to another note, the drawing glides from the old places to the new
// ones over 420 ms, fast at first and settling gently (1 − (1 − t)⁴ of the elapsed fraction t).
// Notes seen before move from where they were; notes new to the drawing unfold from where the
// note travelled to stood, and fade in; notes that leave fade out where they were. Under
// prefers-reduced-motion the new drawing simply replaces the old one.
import type { Drawn, PlacedEdge, PlacedNode } from './layout';

export const travelMs = 420;

// The eased fraction of a travel for the elapsed fraction t (clamped to 0..1).
export function ease(t: number): number {
  const c = Math.min(1, Math.max(0, t));
  return 1 - (1 - c) ** 4;
}

export interface FrameNode extends PlacedNode {
  opacity: number;
  leaving: boolean; // not in the drawing travelled to: no longer to be pointed at
}

// One picture of the plex: a drawing, or a moment between two.
export interface Frame {
  nodes: FrameNode[];
  edges: PlacedEdge[];
  edgeOpacity: number;
}

export function still(d: Drawn): Frame {
  return { nodes: d.nodes.map((n) => ({ ...n, opacity: 1, leaving: false })), edges: d.edges, edgeOpacity: 1 };
}

const mix = (a: number, b: number, k: number) => a + (b - a) * k;

// The moment k (eased, 0..1) of the travel from the picture `from` to the drawing `to`.
export function tween(from: Frame, to: Drawn, k: number): Frame {
  const was = new Map(from.nodes.filter((n) => !n.leaving).map((n) => [n.path, n]));
  const goal = new Set(to.nodes.map((n) => n.path));
  const origin = to.nodes.length ? was.get(to.nodes[0].path) : undefined;
  const nodes: FrameNode[] = [];
  for (const n of from.nodes)
    if (!goal.has(n.path)) {
      const fade = n.leaving ? n.opacity : 1;
      nodes.push({ ...n, opacity: fade * (1 - k) ** 2, leaving: true });
    }
  for (const n of to.nodes) {
    const start = was.get(n.path) ?? origin ?? n;
    nodes.push({
      ...n,
      x: mix(start.x, n.x, k),
      y: mix(start.y, n.y, k),
      w: mix(start.w, n.w, k),
      h: mix(start.h, n.h, k),
      opacity: was.has(n.path) ? 1 : k,
      leaving: false,
    });
  }
  return { nodes, edges: to.edges, edgeOpacity: k };
}

export interface Clock {
  now(): number;
  frame(run: () => void): () => void; // runs at the next frame; the function returned cancels
}

export const browserClock: Clock = {
  now: () => performance.now(),
  frame(run) {
    const id = requestAnimationFrame(run);
    return () => cancelAnimationFrame(id);
  },
};

export function prefersReducedMotion(): boolean {
  return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
}

// Shows the travel from `from` to `to` frame by frame through `show`, ending on `to` exactly.
// The function returned stops it where it is.
export function travel(
  from: Frame,
  to: Drawn,
  show: (f: Frame) => void,
  reduced: boolean,
  clock: Clock = browserClock,
): () => void {
  if (reduced) {
    show(still(to));
    return () => {};
  }
  const start = clock.now();
  let cancel = () => {};
  const step = () => {
    const t = (clock.now() - start) / travelMs;
    if (t >= 1) return show(still(to));
    show(tween(from, to, ease(t)));
    cancel = clock.frame(step);
  };
  step();
  return () => cancel();
}
