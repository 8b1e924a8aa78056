// Where the plex draws a neighbourhood: the note in focus in the middle and largest, its parents
// in rows above, its children in rows below, its jumps in columns to the left and its siblings
// in columns to the right. A seat shows as many notes as fit at a legible size, in the order the
// vault seated them; the rest are counted in one line ("2 parents, 14 siblings not shown").
//
// Pure: the same neighbourhood and pane size always give the same drawing. Text widths come
// from a `Measure` the view passes in (the browser's own), or an estimate in tests.
import { noteName } from '../lib/paths';

export type Seat = 'parent' | 'child' | 'jump' | 'sibling';

// The seats in the order their counts are told.
export const seatOrder: readonly Seat[] = ['parent', 'child', 'jump', 'sibling'];

export interface NoteName {
  path: string;
  title: string; // empty when the note has none
}

export interface Related extends NoteName {
  seat: Seat;
  label: string; // the label of the link that seats it
  through: string; // for a sibling, the parent it shares with the focus
}

export interface Neighbourhood {
  focus: NoteName;
  related: Related[];
}

export interface Size {
  width: number;
  height: number;
}

// Width in pixels of a text in a node's type (the focus has its own, larger type).
export type Measure = (text: string, focus: boolean) => number;

export interface PlacedNode {
  path: string;
  name: string; // the whole name
  shown: string; // the name as it fits the box (cut with "…" when longer)
  seat: Seat | 'focus';
  x: number; // centre
  y: number;
  w: number;
  h: number;
}

// An edge names its two ends by path; its line follows the nodes (see `edgeLine`).
export interface PlacedEdge {
  from: string;
  to: string;
  label: string;
  seat: Seat;
}

export interface Drawn {
  width: number;
  height: number;
  nodes: PlacedNode[]; // the focus first
  edges: PlacedEdge[];
  hidden: Record<Seat, number>;
  unshown: string; // "" when every note is shown
}

// The sizes of the drawing, in CSS pixels. Node text is 13 px, the focus's 16 px.
export const sizes = {
  margin: 16,
  gap: 12, // between two nodes side by side
  rowGap: 16, // between two rows of a band
  reach: 44, // between the focus and the nearest notes, where edges and their labels run
  nodeH: 30,
  focusH: 48,
  pad: 10, // text inset inside a node
  focusPad: 16,
  nodeW: { least: 112, most: 176 },
  focusW: { least: 150, most: 320 },
  bandRows: 3, // rows above and below: more would hide the edges of the far rows
  wideSides: 1000, // panes at least this wide give jumps and siblings two columns each
};

const words: Record<Seat, [string, string]> = {
  parent: ['parent', 'parents'],
  child: ['child', 'children'],
  jump: ['jump', 'jumps'],
  sibling: ['sibling', 'siblings'],
};

// A node's name: the note's title, else the name its path gives it.
export function nameOf(note: NoteName): string {
  return note.title.trim() !== '' ? note.title : noteName(note.path);
}

// "2 parents, 1 child not shown", or "" when nothing is hidden.
export function unshownLine(hidden: Record<Seat, number>): string {
  const parts = seatOrder
    .filter((s) => hidden[s] > 0)
    .map((s) => `${hidden[s]} ${words[s][hidden[s] === 1 ? 0 : 1]}`);
  return parts.length ? `${parts.join(', ')} not shown` : '';
}

// A rough width for tests and for a page without a canvas: average glyphs of a sans face.
export const estimate: Measure = (text, focus) => text.length * (focus ? 16 : 13) * 0.56;

// The longest beginning of `text` that fits `room` pixels, followed by "…" when cut.
export function fitText(text: string, room: number, focus: boolean, measure: Measure): string {
  if (measure(text, focus) <= room) return text;
  const chars = Array.from(text); // never cut inside a surrogate pair
  let lo = 0;
  let hi = chars.length;
  while (lo < hi) {
    const mid = Math.ceil((lo + hi) / 2);
    if (measure(chars.slice(0, mid).join('').trimEnd() + '…', focus) <= room) lo = mid;
    else hi = mid - 1;
  }
  return chars.slice(0, lo).join('').trimEnd() + '…';
}

// Every second row of a band holds one note less, so that its notes (centred like every row)
// stand between the notes of the row nearer the focus, and their edges are not hidden behind
// them.
const rowHolds = (row: number, perRow: number) => (row % 2 === 1 && perRow > 1 ? perRow - 1 : perRow);

function heldIn(rows: number, perRow: number): number {
  let n = 0;
  for (let r = 0; r < rows; r++) n += rowHolds(r, perRow);
  return n;
}

const clamp = (v: number, least: number, most: number) => Math.max(least, Math.min(most, v));

// How many of `count` things of `size` fit in `room` with `gap` between them.
const fitting = (room: number, size: number, gap: number) =>
  room < size ? 0 : Math.floor((room + gap) / (size + gap));

export function layout(
  hood: Neighbourhood | undefined,
  size: Size,
  measure: Measure = estimate,
): Drawn {
  const { width: W, height: H } = size;
  const hidden: Record<Seat, number> = { parent: 0, child: 0, jump: 0, sibling: 0 };
  const drawn: Drawn = { width: W, height: H, nodes: [], edges: [], hidden, unshown: '' };
  if (!hood || W <= 0 || H <= 0) return drawn;
  const s = sizes;
  const cx = W / 2;
  const cy = H / 2;

  // One node per related note with a seat, the focus left out, each path once.
  const bySeat: Record<Seat, Related[]> = { parent: [], child: [], jump: [], sibling: [] };
  const seen = new Set([hood.focus.path]);
  for (const r of hood.related) {
    if (seen.has(r.path) || !(r.seat in bySeat)) continue;
    seen.add(r.path);
    bySeat[r.seat].push(r);
  }

  const focusName = nameOf(hood.focus);
  const fw = Math.min(
    W - 2 * s.margin,
    clamp(measure(focusName, true) + 2 * s.focusPad, s.focusW.least, s.focusW.most),
  );
  const fh = Math.min(s.focusH, H - 2 * s.margin);
  if (fw <= 0 || fh <= 0) {
    for (const seat of seatOrder) hidden[seat] = bySeat[seat].length;
    drawn.unshown = unshownLine(hidden);
    return drawn;
  }
  drawn.nodes.push({
    path: hood.focus.path,
    name: focusName,
    shown: fitText(focusName, fw - 2 * s.focusPad, true, measure),
    seat: 'focus',
    x: cx,
    y: cy,
    w: fw,
    h: fh,
  });

  const w = clamp(Math.floor(W * 0.14), s.nodeW.least, s.nodeW.most);
  const h = s.nodeH;
  const place = (r: Related, x: number, y: number) =>
    drawn.nodes.push({
      path: r.path,
      name: nameOf(r),
      shown: fitText(nameOf(r), w - 2 * s.pad, false, measure),
      seat: r.seat,
      x,
      y,
      w,
      h,
    });

  // Jumps and siblings get one column each, or two in a wide pane when they need them and the
  // parents and children lose nothing by it: they are the hierarchy, and come first.
  const colRows = fitting(H - 2 * s.margin, h, s.gap);
  const sideRoom = cx - fw / 2 - s.reach - s.margin; // from the pane's edge to the focus
  const bandRoom = cy - fh / 2 - s.reach - s.margin;
  const bandRows = Math.min(s.bandRows, fitting(bandRoom, h, s.rowGap));
  const arrange = (most: number) => {
    const cols = { jump: 0, sibling: 0 };
    for (const seat of ['jump', 'sibling'] as const)
      cols[seat] = colRows === 0 ? 0 : Math.min(most, Math.ceil(bySeat[seat].length / colRows));
    const widest = Math.max(cols.jump, cols.sibling);
    const sides = widest === 0 ? 0 : widest * w + (widest - 1) * s.gap + s.reach;
    const perRow = fitting(2 * (cx - s.margin - sides), w, s.gap);
    const rows = perRow === 0 ? 0 : bandRows;
    const held = heldIn(rows, perRow);
    const banded = Math.min(bySeat.parent.length, held) + Math.min(bySeat.child.length, held);
    return { cols, perRow, rows, banded };
  };
  const mostCols = Math.min(W >= s.wideSides ? 2 : 1, fitting(sideRoom, w, s.gap));
  let plan = arrange(mostCols);
  if (mostCols > 1) {
    const narrow = arrange(1);
    if (narrow.banded > plan.banded) plan = narrow;
  }
  const { cols, perRow, rows } = plan;

  // Parents and children: rows between the columns, nearest row first, each row centred on the
  // focus so that the drawing stays balanced when only one side has columns.
  let bandHalf = 0; // half the width of the widest row
  for (const seat of ['parent', 'child'] as const) {
    const notes = bySeat[seat];
    const shown = Math.min(notes.length, heldIn(rows, perRow));
    hidden[seat] = notes.length - shown;
    const side = seat === 'parent' ? -1 : 1;
    for (let row = 0, first = 0; first < shown; first += rowHolds(row, perRow), row++) {
      const inRow = notes.slice(first, Math.min(shown, first + rowHolds(row, perRow)));
      const y = cy + side * (fh / 2 + s.reach + h / 2 + row * (h + s.rowGap));
      const span = inRow.length * (w + s.gap) - s.gap;
      bandHalf = Math.max(bandHalf, span / 2);
      inRow.forEach((r, i) => place(r, cx - span / 2 + w / 2 + i * (w + s.gap), y));
    }
  }

  // Jumps and siblings: columns just outside the rows (or the focus), as tall as the pane, the
  // nearest column filled first, each column centred on the focus's height.
  const inner = Math.max(fw / 2, bandHalf) + s.reach;
  for (const seat of ['jump', 'sibling'] as const) {
    const notes = bySeat[seat];
    const shown = Math.min(notes.length, cols[seat] * colRows);
    hidden[seat] = notes.length - shown;
    if (shown === 0) continue;
    const side = seat === 'jump' ? -1 : 1;
    const perCol = Math.ceil(shown / cols[seat]); // spread evenly over the columns
    for (let c = 0; c * perCol < shown; c++) {
      const inCol = notes.slice(c * perCol, Math.min(shown, (c + 1) * perCol));
      const x = cx + side * (inner + w / 2 + c * (w + s.gap));
      const top = cy - (inCol.length * (h + s.gap) - s.gap) / 2 + h / 2;
      inCol.forEach((r, i) => place(r, x, top + i * (h + s.gap)));
    }
  }

  // Edges between nodes that are drawn: parents and jumps point at the focus, the focus at its
  // children, and a sibling's shared parent at the sibling (only when that parent is drawn).
  const at = new Set(drawn.nodes.map((n) => n.path));
  const focus = hood.focus.path;
  for (const r of [...bySeat.parent, ...bySeat.jump, ...bySeat.child, ...bySeat.sibling]) {
    if (!at.has(r.path)) continue;
    const edge = (from: string, to: string) =>
      drawn.edges.push({ from, to, label: r.label, seat: r.seat });
    if (r.seat === 'parent' || r.seat === 'jump') edge(r.path, focus);
    else if (r.seat === 'child') edge(focus, r.path);
    else if (r.through !== '' && r.through !== focus && at.has(r.through)) edge(r.through, r.path);
  }

  drawn.unshown = unshownLine(hidden);
  return drawn;
}

export interface Box {
  x: number; // centre
  y: number;
  w: number;
  h: number;
}

// Where the line from box a's centre to box b's centre leaves a and enters b.
export function edgeLine(a: Box, b: Box): { x1: number; y1: number; x2: number; y2: number } {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const out = (box: Box) => {
    // The fraction of the centre-to-centre line that lies inside the box.
    const tx = dx === 0 ? Infinity : box.w / 2 / Math.abs(dx);
    const ty = dy === 0 ? Infinity : box.h / 2 / Math.abs(dy);
    return Math.min(tx, ty, 0.5);
  };
  const ta = out(a);
  const tb = out(b);
  return { x1: a.x + dx * ta, y1: a.y + dy * ta, x2: b.x - dx * tb, y2: b.y - dy * tb };
}

// The topmost node under a point, if any.
export function nodeAt<N extends Box & { path: string }>(
  nodes: readonly N[],
  x: number,
  y: number,
): N | undefined {
  for (let i = nodes.length - 1; i >= 0; i--) {
    const n = nodes[i];
    if (Math.abs(x - n.x) <= n.w / 2 && Math.abs(y - n.y) <= n.h / 2) return n;
  }
  return undefined;
}

export interface LabelSpot {
  x: number;
  y: number;
  anchor: 'start' | 'middle' | 'end';
}

// Where an edge's label sits: beside the note at the far end from the focus (the parent, jump,
// child or sibling), in the gap next to that note, where the edges of other notes do not bunch
// up as they do near the focus. Above and below, the label is centred on the edge; beside, it
// runs along it, just off the note, or over its middle when the edge is too short for it.
export function labelAt(
  seat: Seat,
  line: { x1: number; y1: number; x2: number; y2: number },
  labelWidth: number,
): LabelSpot {
  const outerFirst = seat === 'parent' || seat === 'jump';
  const px = outerFirst ? line.x1 : line.x2;
  const py = outerFirst ? line.y1 : line.y2;
  const dx = (outerFirst ? line.x2 : line.x1) - px;
  const dy = (outerFirst ? line.y2 : line.y1) - py;
  const sideways = seat === 'jump' || seat === 'sibling';
  const off = sideways ? 8 : 9; // pixels away from the note, across the gap
  const span = Math.abs(sideways ? dx : dy);
  const t = span === 0 ? 0 : Math.min(0.5, off / span);
  const x = px + dx * t;
  const y = py + dy * t;
  if (!sideways) return { x, y, anchor: 'middle' };
  if (labelWidth + 2 * off > Math.abs(dx))
    return { x: px + dx / 2, y: py + dy / 2 - 7, anchor: 'middle' };
  return { x, y: y - 5, anchor: seat === 'jump' ? 'start' : 'end' };
}
