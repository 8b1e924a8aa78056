// A document tab as a pure model: the tab and an event go in, the next tab and the questions to
// ask come out. Nothing here fetches, measures or makes a picture's address; the view
// (DocumentTab.svelte) asks what the effects say and feeds the answers back as events.
//
// What must stay true:
// - There is at most one question of each kind (shape, marks, picture) at a time: an effect of a
//   kind replaces the question of that kind asked before, and the view drops the answer of a
//   question it replaced. A `draw` without `at` only drops the picture asked before.
// - A picture is asked again whenever the shape, the page, the zoom or the pane's width changed,
//   and only once both the shape and a width are known. It is asked for `wanted(tab)`: the page
//   clamped to the document's pages, at the pane's width in device pixels (0 … mostWide).
// - The page turned to by the buttons or the field lies within the document's pages (page 0
//   while its shape is not known); marks that come in move to the page of the first one as given.
// - The trouble line shows the last failure until a picture comes in.
import { mostWide, type DocumentShape, type Mark, type Rect, type Stretch } from '../lib/assets';

export const leastZoom = 0.25;
export const mostZoom = 4;
const zoomStep = 1.25;

export interface DocumentTab {
  path: string;
  shape?: DocumentShape; // none until it came
  page: number; // the page shown, from 0
  zoom: number; // the sheet's width as a share of the pane's
  width: number; // the pane's width in CSS pixels; 0 before it was measured
  density: number; // device pixels per CSS pixel when the width was measured
  lit: { first: Mark[]; also: Mark[] }; // the marks of the first stretch asked, and of the others
  picture?: string; // the address of the page's picture shown (the view made it)
  trouble: string; // the last failure's text; empty when none
}

export type DocumentEvent =
  | { type: 'shape'; shape: DocumentShape }
  | { type: 'show'; stretches: Stretch[] } // asked (again) to show these stretches
  | { type: 'marks'; runs: Mark[][] } // per stretch asked, the marks that cover it
  | { type: 'measured'; width: number; density: number }
  | { type: 'pictured'; picture: string }
  | { type: 'failed'; why: string }
  | { type: 'turn'; by: -1 | 1 }
  | { type: 'turnTo'; typed: string } // the page field's text, counted from 1
  | { type: 'zoom'; closer: boolean };

export type DocumentEffect =
  | { do: 'shape'; path: string }
  | { do: 'marks'; path: string; stretches: Stretch[] }
  | { do: 'draw'; path: string; at?: { page: number; wide: number } }
  | { do: 'drop'; picture: string }; // a picture no longer shown: its address may go

export function opened(path: string): { tab: DocumentTab; effects: DocumentEffect[] } {
  return {
    tab: { path, page: 0, zoom: 1, width: 0, density: 1, lit: { first: [], also: [] }, trouble: '' },
    effects: [{ do: 'shape', path }],
  };
}

// The page `p` within the document's pages (page 0 while its shape is not known).
const clamp = (tab: DocumentTab, p: number) => Math.max(0, Math.min((tab.shape?.pages ?? 1) - 1, p));

// The picture to show: none until the shape and the pane's width are known.
export function wanted(tab: DocumentTab): { page: number; wide: number } | undefined {
  if (!tab.shape || tab.width <= 0) return undefined;
  const wide = Math.max(0, Math.min(mostWide, Math.round(tab.width * tab.zoom * tab.density)));
  return { page: clamp(tab, tab.page), wide };
}

export function step(tab: DocumentTab, e: DocumentEvent): { tab: DocumentTab; effects: DocumentEffect[] } {
  const next = apply(tab, e);
  const effects: DocumentEffect[] = [];
  if (e.type === 'show' && e.stretches.length > 0)
    effects.push({ do: 'marks', path: tab.path, stretches: e.stretches });
  if (e.type === 'pictured' && tab.picture !== undefined && tab.picture !== e.picture)
    effects.push({ do: 'drop', picture: tab.picture });
  const moved =
    next.shape !== tab.shape || next.page !== tab.page || next.zoom !== tab.zoom || next.width !== tab.width;
  if (moved) effects.push({ do: 'draw', path: tab.path, at: wanted(next) });
  return { tab: next, effects };
}

function apply(tab: DocumentTab, e: DocumentEvent): DocumentTab {
  switch (e.type) {
    case 'shape':
      return { ...tab, shape: e.shape };
    case 'show':
      return tab;
    case 'marks': {
      const lit = { first: e.runs[0] ?? [], also: e.runs.slice(1).flat() };
      const first = lit.first[0];
      return { ...tab, lit, page: first ? first.page : tab.page };
    }
    case 'measured':
      return { ...tab, width: e.width, density: e.density };
    case 'pictured':
      return { ...tab, picture: e.picture, trouble: '' };
    case 'failed':
      return { ...tab, trouble: e.why };
    case 'turn':
      return { ...tab, page: clamp(tab, tab.page + e.by) };
    case 'turnTo': {
      const n = Number(e.typed);
      return Number.isFinite(n) ? { ...tab, page: clamp(tab, n - 1) } : tab;
    }
    case 'zoom':
      return {
        ...tab,
        zoom: e.closer ? Math.min(mostZoom, tab.zoom * zoomStep) : Math.max(leastZoom, tab.zoom / zoomStep),
      };
  }
}

// Whether the button turning by `by` pages can be used.
export function canTurn(tab: DocumentTab, by: -1 | 1): boolean {
  return by < 0 ? tab.page > 0 : !!tab.shape && tab.page < tab.shape.pages - 1;
}

// The marks on the page shown, as boxes in shares of the sheet ("also" for the other stretches).
export function boxes(tab: DocumentTab): (Rect & { also: boolean })[] {
  const on = (marks: Mark[], also: boolean) =>
    marks.filter((m) => m.page === tab.page).flatMap((m) => m.rects.map((r) => ({ ...r, also })));
  return [...on(tab.lit.first, false), ...on(tab.lit.also, true)];
}

// The sheet's height over its width; A4's when its size is not known.
export function ratio(tab: DocumentTab): number {
  const sheet = tab.shape?.sheets[tab.page];
  return sheet && sheet.wide > 0 ? sheet.high / sheet.wide : 1.414;
}
