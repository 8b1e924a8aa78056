// What the palette shows: bands of items, each item with a title, a muted detail line, the
// matched spans marked, and one or more actions (the first is what Enter does).

export interface Span {
  from: number; // UTF-16 offsets into the text they mark
  to: number;
}

export interface Action {
  label: string;
  run(): void | Promise<void>;
}

export interface Item {
  key: string;
  title: string;
  titleSpans?: Span[];
  detail?: string;
  detailSpans?: Span[];
  disabled?: boolean;
  actions: Action[];
}

export interface Band {
  title: string;
  items: Item[];
  empty?: string; // said in place of the items when there are none
}

// The items of the bands in order, with the band each came from.
export function flat(bands: Band[]): Item[] {
  return bands.flatMap((b) => b.items);
}

// The next item to highlight from `at` by `step` (+1 down, −1 up), wrapping and skipping the
// disabled ones; −1 when none can be.
export function move(items: Item[], at: number, step: 1 | -1): number {
  const n = items.length;
  if (n === 0) return -1;
  let i = at;
  for (let k = 0; k < n; k++) {
    i = (((i + step) % n) + n) % n;
    if (!items[i].disabled) return i;
  }
  return -1;
}

// The first (or last) item that can be chosen.
export function end(items: Item[], last: boolean): number {
  if (last) {
    for (let i = items.length - 1; i >= 0; i--) if (!items[i].disabled) return i;
    return -1;
  }
  return items.findIndex((it) => !it.disabled);
}

// Where `query` occurs in `text`, case ignored (the first occurrence).
export function contains(text: string, query: string): Span[] | undefined {
  if (query === '') return [];
  const at = text.toLowerCase().indexOf(query.toLowerCase());
  if (at < 0) return undefined;
  return [{ from: at, to: at + query.length }];
}

// A text cut into runs that are marked or not, for drawing.
export function runs(text: string, spans: Span[] | undefined): { text: string; marked: boolean }[] {
  if (!spans || spans.length === 0) return [{ text, marked: false }];
  const sorted = [...spans].sort((a, b) => a.from - b.from);
  const out: { text: string; marked: boolean }[] = [];
  let at = 0;
  for (const s of sorted) {
    const from = Math.max(at, Math.min(s.from, text.length));
    const to = Math.max(from, Math.min(s.to, text.length));
    if (from > at) out.push({ text: text.slice(at, from), marked: false });
    if (to > from) out.push({ text: text.slice(from, to), marked: true });
    at = to;
  }
  if (at < text.length) out.push({ text: text.slice(at), marked: false });
  return out;
}

// Curly double quotes around a name, as the palette's words put them.
export const quoted = (s: string) => `\u201c${s}\u201d`;
