// The workspace: panes side by side, each holding tabs with one in front, and the pane that has
// the focus. Pure: every change returns a new workspace.

export type Tab =
  | { id: string; kind: 'note' } // the id is the note tab's own (one per note)
  | { id: string; kind: 'plex' }
  | { id: string; kind: 'blank' }
  | { id: string; kind: 'document' }; // one per document; what it shows is the desk's

export interface Pane {
  id: string;
  weight: number; // share of the width; the panes' weights sum to 1
  tabs: Tab[];
  front?: string; // the id of the tab in front
}

export interface Workspace {
  panes: Pane[];
  focus: string; // the pane in front
}

export const minWeight = 0.12;

export function initial(plexId: string, blankId: string): Workspace {
  return {
    panes: [
      { id: 'main', weight: 0.72, tabs: [{ id: plexId, kind: 'plex' }], front: plexId },
      { id: 'aside', weight: 0.28, tabs: [{ id: blankId, kind: 'blank' }], front: blankId },
    ],
    focus: 'main',
  };
}

export function paneOf(ws: Workspace, tabId: string): Pane | undefined {
  return ws.panes.find((p) => p.tabs.some((t) => t.id === tabId));
}

export function tabOf(ws: Workspace, tabId: string): Tab | undefined {
  for (const p of ws.panes) for (const t of p.tabs) if (t.id === tabId) return t;
  return undefined;
}

// The tab in front of the focused pane.
export function frontTab(ws: Workspace): Tab | undefined {
  const p = ws.panes.find((x) => x.id === ws.focus) ?? ws.panes[0];
  return p?.tabs.find((t) => t.id === p.front);
}

// The last tab of a kind, counting from the focused pane's front tab backwards.
export function lastOf(ws: Workspace, kind: Tab['kind']): Tab | undefined {
  const f = frontTab(ws);
  if (f?.kind === kind) return f;
  for (let i = ws.panes.length - 1; i >= 0; i--) {
    const p = ws.panes[i];
    const t = p.tabs.find((x) => x.id === p.front && x.kind === kind) ?? [...p.tabs].reverse().find((x) => x.kind === kind);
    if (t) return t;
  }
  return undefined;
}

function withPane(ws: Workspace, id: string, f: (p: Pane) => Pane): Workspace {
  return { ...ws, panes: ws.panes.map((p) => (p.id === id ? f(p) : p)) };
}

// Brings a tab to the front of its pane and focuses that pane.
export function show(ws: Workspace, tabId: string): Workspace {
  const p = paneOf(ws, tabId);
  if (!p) return ws;
  return { ...withPane(ws, p.id, (x) => ({ ...x, front: tabId })), focus: p.id };
}

// Puts a new tab in the focused pane (after its front tab), or in a new pane to the right of it
// (`beside`), and shows it.
export function add(ws: Workspace, tab: Tab, beside: boolean, paneId: () => string): Workspace {
  const at = Math.max(0, ws.panes.findIndex((p) => p.id === ws.focus));
  const focused = ws.panes[at];
  if (beside || !focused) {
    const id = paneId();
    const half = focused ? focused.weight / 2 : 1;
    const panes = [...ws.panes];
    if (focused) panes[at] = { ...focused, weight: half };
    panes.splice(at + 1, 0, { id, weight: half, tabs: [tab], front: tab.id });
    return { panes, focus: id };
  }
  const i = focused.tabs.findIndex((t) => t.id === focused.front);
  const tabs = [...focused.tabs];
  tabs.splice(i + 1, 0, tab);
  return { ...withPane(ws, focused.id, (p) => ({ ...p, tabs, front: tab.id })), focus: focused.id };
}

// Puts `tab` where `oldId` was.
export function replace(ws: Workspace, oldId: string, tab: Tab): Workspace {
  const p = paneOf(ws, oldId);
  if (!p) return ws;
  return {
    ...withPane(ws, p.id, (x) => ({
      ...x,
      tabs: x.tabs.map((t) => (t.id === oldId ? tab : t)),
      front: x.front === oldId ? tab.id : x.front,
    })),
    focus: p.id,
  };
}

// Takes a tab away. A pane left empty goes, its width given to its neighbour; the last pane
// left empty gets a blank tab from `blank`.
export function remove(ws: Workspace, tabId: string, blank: () => Tab): Workspace {
  const p = paneOf(ws, tabId);
  if (!p) return ws;
  const i = p.tabs.findIndex((t) => t.id === tabId);
  const tabs = p.tabs.filter((t) => t.id !== tabId);
  if (tabs.length > 0) {
    const front = p.front === tabId ? tabs[Math.min(i, tabs.length - 1)].id : p.front;
    return withPane(ws, p.id, (x) => ({ ...x, tabs, front }));
  }
  if (ws.panes.length === 1) {
    const b = blank();
    return withPane(ws, p.id, (x) => ({ ...x, tabs: [b], front: b.id }));
  }
  const at = ws.panes.findIndex((x) => x.id === p.id);
  const panes = ws.panes.filter((x) => x.id !== p.id);
  const n = at > 0 ? at - 1 : 0; // the left neighbour, or the right one of the first pane
  panes[n] = { ...panes[n], weight: panes[n].weight + p.weight };
  return { panes, focus: ws.focus === p.id ? panes[n].id : ws.focus };
}

// Moves the divider after pane `i` so that the panes left of it end at `x` (0…1 of the width).
export function divide(ws: Workspace, i: number, x: number): Workspace {
  if (i < 0 || i >= ws.panes.length - 1) return ws;
  const before = ws.panes.slice(0, i).reduce((s, p) => s + p.weight, 0);
  const pair = ws.panes[i].weight + ws.panes[i + 1].weight;
  const left = Math.min(pair - minWeight, Math.max(minWeight, x - before));
  const panes = ws.panes.map((p, k) =>
    k === i ? { ...p, weight: left } : k === i + 1 ? { ...p, weight: pair - left } : p,
  );
  return { ...ws, panes };
}

export function focusPane(ws: Workspace, paneId: string): Workspace {
  return ws.panes.some((p) => p.id === paneId) ? { ...ws, focus: paneId } : ws;
}
