// The desk: the workspace with what lives in its tabs, the palette's state, the window's last
// message, and the commands run against them. The views read its store and call its methods.
// All it holds is in that store; the ids of new tabs and panes come from the maker it is given.
import { get, writable, type Readable } from 'svelte/store';

import { backSeat, type CommandId, type Context, type Relation } from '../commands/table';
import { createUntitled } from '../commands/untitled';
import { removedMessage, renamedMessage } from '../commands/messages';
import { folderOf, noteName } from '../lib/paths';
import { describe } from '../lib/words';
import type { Step } from '../palette/commands';
import { stepFor } from '../palette/commands';
import {
  add,
  frontTab,
  initial,
  lastOf,
  remove,
  replace,
  show,
  tabOf,
  type Tab,
  type Workspace,
} from './model';

// What the desk needs of the note tabs.
export interface NoteTabsPort {
  open(path: string): string; // the tab's id; the open tab's when the note has one
  pathOf(id: string): string | undefined;
  overtaken(path: string): boolean; // its tab waits for an answer
  settle(path: string): Promise<void>;
  close(id: string): Promise<boolean>; // false while the close is held
  drop(id: string): void; // forget a tab whose note went
  goToLine(id: string, line: number): void;
}

// What the desk needs of a plex tab.
export interface PlexPort {
  travel(path: string): void;
  focus(): { path: string; title: string } | undefined;
}

// What the desk needs of the vault service, in the client's plain forms.
export interface VaultPort {
  opening(): Promise<string | undefined>;
  title(path: string): Promise<string | undefined>;
  create(title: string, folder: string, links: { to: string; seat: Relation }[]): Promise<{ path: string } | { refusal: string }>;
  join(path: string, to: string, seat: Relation): Promise<{ refusal?: string; changed: boolean }>;
  rename(path: string, title: string): Promise<
    | { refusal: string }
    | { changed: true }
    | { path: string; title: string; frontmatter: boolean; repaired: string[]; retargeted: string[] }
  >;
  remove(path: string, destroy: boolean): Promise<{ refusal: string } | { trashed: string; dangling: string[] }>;
}

export interface Words {
  // What a command says of a note refusal ("occupied" depends on what was asked).
  noteRefusal(word: string, creating: boolean): string;
}

export type PaletteState =
  | { mode: 'search'; typed: string }
  | { mode: 'commands'; typed: string; step?: Step };

// What a document tab shows: its document, and the stretches lit on its pages (the first one lit,
// the others as "also"); `asked` counts the times it was asked to show stretches.
export interface Shown {
  path: string;
  stretches: { start: number; length: number }[];
  asked: number;
}

export interface DeskView {
  ws: Workspace;
  documents: Record<string, Shown>; // by tab id
  titles: Record<string, string>; // note path → title, when known
  message: string; // the last message of an action
  palette?: PaletteState;
  // The note the commands are about in place of the one in front (chosen from a node's menu in
  // the graph), until the command ran or the palette was closed or left.
  about?: { path: string; title: string };
}

// Makes the ids of the desk's tabs and panes: never the same one twice.
export type Ids = (kind: 'plex' | 'blank' | 'document' | 'pane') => string;

// Ids counted from 1: "plex-1", "blank-2", … (note tabs have ids of their own, "note:1", …).
export function countingIds(): Ids {
  let n = 0;
  return (kind) => `${kind}-${++n}`;
}

export interface DeskDeps {
  notes: NoteTabsPort;
  makePlex(id: string): PlexPort;
  vault: VaultPort;
  words: Words;
  ready(): boolean;
  vaultInfo(): { id: string; name: string } | undefined;
  clipboard?(text: string): Promise<void>;
  closed?(tabId: string): void; // a tab went
  ids: Ids;
}

export function makeDesk(d: DeskDeps) {
  const plexes = new Map<string, PlexPort>();
  // A plex for a new tab: its identity, kept with the plex.
  const plexTab = (): [string, PlexPort] => {
    const id = d.ids('plex');
    const p = d.makePlex(id);
    plexes.set(id, p);
    return [id, p];
  };
  const [firstPlex] = plexTab();
  const view = writable<DeskView>({
    ws: initial(firstPlex, d.ids('blank')),
    documents: {},
    titles: {},
    message: '',
  });

  const ws = () => get(view).ws;
  const setWs = (f: (w: Workspace) => Workspace) => view.update((v) => ({ ...v, ws: f(v.ws) }));
  const say = (message: string) => view.update((v) => ({ ...v, message }));
  const blank = (): Tab => ({ id: d.ids('blank'), kind: 'blank' });

  async function learnTitle(path: string) {
    const t = await d.vault.title(path).catch(() => undefined);
    if (t) view.update((v) => ({ ...v, titles: { ...v.titles, [path]: t } }));
  }

  function context(): Context {
    const f = frontTab(ws());
    const c: Context = { ready: d.ready(), vault: d.vaultInfo() };
    if (f) c.front = { kind: f.kind, id: f.id };
    const about = get(view).about;
    if (about) return { ...c, note: about };
    if (!f) return c;
    if (f.kind === 'note') {
      const path = d.notes.pathOf(f.id);
      if (path) c.note = { path, title: get(view).titles[path] ?? noteName(path) };
    } else if (f.kind === 'plex') {
      const focus = plexes.get(f.id)?.focus();
      if (focus) c.note = focus;
    }
    return c;
  }

  // The note the last plex looks at (for a new plex), else the one in front.
  function openNote(path: string, beside = false, line?: number) {
    const id = d.notes.open(path);
    if (tabOf(ws(), id)) setWs((w) => show(w, id));
    else setWs((w) => add(w, { id, kind: 'note' }, beside, () => d.ids('pane')));
    void learnTitle(path);
    if (line !== undefined && line >= 0) d.notes.goToLine(id, line);
  }

  function newPlex(path?: string, beside = false): string {
    const [id, p] = plexTab();
    setWs((w) => add(w, { id, kind: 'plex' }, beside, () => d.ids('pane')));
    const to = path ?? context().note?.path;
    if (to) p.travel(to);
    else void d.vault.opening().then((o) => o && p.travel(o));
    return id;
  }

  function travel(path: string) {
    const last = lastOf(ws(), 'plex');
    if (!last) return void newPlex(path);
    setWs((w) => show(w, last.id));
    plexes.get(last.id)?.travel(path);
  }

  async function closeTab(id: string) {
    const t = tabOf(ws(), id);
    if (!t) return;
    if (t.kind === 'note' && !(await d.notes.close(id))) return;
    plexes.delete(id);
    d.closed?.(id);
    view.update((v) => {
      const documents = { ...v.documents };
      delete documents[id];
      return { ...v, documents, ws: remove(v.ws, id, blank) };
    });
  }

  // A document tab for `path` (the one open, or a new one) showing these stretches.
  function document(path: string, stretches: { start: number; length: number }[]) {
    const v = get(view);
    const open = Object.entries(v.documents).find(([, s]) => s.path === path)?.[0];
    const id = open ?? d.ids('document');
    const asked = (v.documents[id]?.asked ?? 0) + 1;
    view.update((x) => ({ ...x, documents: { ...x.documents, [id]: { path, stretches, asked } } }));
    if (open) setWs((w) => show(w, id));
    else setWs((w) => add(w, { id, kind: 'document' }, false, () => d.ids('pane')));
  }

  // Where a new note goes after it was made: beside a note tab in front, else the graph travels.
  function made(path: string) {
    const f = frontTab(ws());
    if (f?.kind === 'note') openNote(path, true);
    else travel(path);
  }

  async function create(title: string, relation?: Relation) {
    const c = context();
    const folder = relation && c.note ? folderOf(c.note.path) : '';
    const links = relation && c.note ? [{ to: c.note.path, seat: backSeat[relation] }] : [];
    const got = await d.vault.create(title, folder, links).catch((e: unknown) => ({ refusal: '', failed: describe(e) }));
    if ('path' in got) return made(got.path);
    say('failed' in got ? got.failed : d.words.noteRefusal(got.refusal, true));
  }

  // An untitled note, alone or in a relation to `from`; answers its path.
  async function createUntitledNote(from?: string, relation?: Relation): Promise<string | undefined> {
    const folder = from ? folderOf(from) : '';
    const links = from && relation ? [{ to: from, seat: backSeat[relation] }] : [];
    const got = await createUntitled((t) => d.vault.create(t, folder, links));
    if ('path' in got) return got.path;
    say('message' in got ? got.message : d.words.noteRefusal(got.refusal, true));
    return undefined;
  }

  // Renaming and removing first let the note's tab settle, unless it waits for an answer.
  async function settled(path: string): Promise<boolean> {
    if (d.notes.overtaken(path)) {
      say('that note changed on disk, and its tab is waiting for an answer');
      return false;
    }
    await d.notes.settle(path);
    return true;
  }

  async function retitle(path: string, title: string) {
    if (!(await settled(path))) return;
    const got = await d.vault.rename(path, title);
    if ('refusal' in got) return say(d.words.noteRefusal(got.refusal, false));
    if ('changed' in got) return say('that note changed on disk while this was asked, so nothing was written');
    view.update((v) => ({ ...v, titles: { ...v.titles, [got.path]: got.title } }));
    say(renamedMessage(got));
  }

  async function removeNote(path: string, destroy: boolean) {
    if (!(await settled(path))) return;
    const got = await d.vault.remove(path, destroy);
    if ('refusal' in got) return say(d.words.noteRefusal(got.refusal, false));
    for (const p of get(view).ws.panes)
      for (const t of p.tabs)
        if (t.kind === 'note' && d.notes.pathOf(t.id) === path) {
          d.notes.drop(t.id);
          setWs((w) => remove(w, t.id, blank));
        }
    const opening = await d.vault.opening().catch(() => undefined);
    for (const p of plexes.values()) if (p.focus()?.path === path && opening) p.travel(opening);
    say(removedMessage(destroy ? '' : got.trashed, got.dangling));
  }

  // A link drawn in the graph.
  async function join(from: string, to: string, seat: Relation) {
    say('');
    try {
      const got = await d.vault.join(from, to, seat);
      if (got.refusal) say(d.words.noteRefusal(got.refusal, false));
      else if (got.changed) say('that note changed on disk while this was asked, so nothing was written');
    } catch (e) {
      say(describe(e));
    }
  }

  async function run(id: CommandId, input?: string) {
    const c = context();
    say('');
    const note = c.note;
    try {
      switch (id) {
        case 'read':
        case 'beside':
          if (note) openNote(note.path, id === 'beside');
          return;
        case 'travel':
          if (note) travel(note.path);
          return;
        case 'child':
        case 'parent':
        case 'jump':
          if (input) await create(input, id);
          return;
        case 'title':
          if (note && input) await retitle(note.path, input);
          return;
        case 'remove':
        case 'destroy':
          if (note) await removeNote(note.path, id === 'destroy');
          return;
        case 'copy':
          if (note) await d.clipboard?.(note.path);
          return;
        case 'note':
          if (input) await create(input);
          else {
            const p = await createUntitledNote();
            if (p) made(p);
          }
          return;
        case 'plex':
          newPlex();
          return;
        case 'close':
          if (c.front) await closeTab(c.front.id);
          return;
        case 'find':
          openPalette('search');
          return;
        case 'first': {
          const o = await d.vault.opening();
          if (o) travel(o);
          else say('The vault has no note to open with');
          return;
        }
        case 'goto':
          if (input) travel(input);
          return;
      }
    } catch (e) {
      say(describe(e));
    }
  }

  function openPalette(mode: 'search' | 'commands') {
    view.update((v) => ({ ...v, palette: { mode, typed: '' } }));
  }

  return {
    subscribe: view.subscribe as Readable<DeskView>['subscribe'],
    context,
    plex: (id: string) => plexes.get(id),
    openNote,
    travel,
    newPlex,
    closeTab,
    document,
    create,
    createUntitledNote,
    join,
    run,
    say,
    show: (id: string) => setWs((w) => show(w, id)),
    focusPane: (paneId: string) => setWs((w) => ({ ...w, focus: paneId })),
    setWorkspace: setWs,
    // The blank tab's offers: a tab of that kind in its place.
    fill: async (blankId: string, kind: 'note' | 'plex') => {
      if (kind === 'plex') {
        const [id, p] = plexTab();
        setWs((w) => replace(w, blankId, { id, kind: 'plex' }));
        const o = context().note?.path ?? (await d.vault.opening().catch(() => undefined));
        if (o) p.travel(o);
        return;
      }
      const path = await createUntitledNote();
      if (!path) return;
      const id = d.notes.open(path);
      setWs((w) => (tabOf(w, id) ? show(w, id) : replace(w, blankId, { id, kind: 'note' })));
      void learnTitle(path);
    },
    // The palette.
    // A palette opened or shut by its key is about the note in front: a node menu's note is
    // forgotten, so that no later command acts on it.
    togglePalette(mode: 'search' | 'commands') {
      const p = get(view).palette;
      view.update((v) => ({ ...v, about: undefined }));
      if (p?.mode === mode) view.update((v) => ({ ...v, palette: undefined }));
      else openPalette(mode);
    },
    closePalette: () => view.update((v) => ({ ...v, palette: undefined, about: undefined })),
    typed: (typed: string) =>
      view.update((v) => (v.palette ? { ...v, palette: { ...v.palette, typed } as PaletteState } : v)),
    // Choosing a command: it runs, or its step opens. `about` is the note it is about when that
    // is not the one in front.
    async choose(id: CommandId, about?: { path: string; title: string }) {
      if (about) view.update((v) => ({ ...v, about }));
      const step = stepFor(id, context());
      if (!step) {
        view.update((v) => ({ ...v, palette: undefined }));
        try {
          return await run(id);
        } finally {
          view.update((v) => ({ ...v, about: undefined }));
        }
      }
      view.update((v) => ({
        ...v,
        palette: { mode: 'commands', typed: step.kind === 'name' ? step.fill : '', step },
      }));
    },
    async stepDone(id: CommandId, input?: string) {
      view.update((v) => ({ ...v, palette: undefined }));
      try {
        return await run(id, input);
      } finally {
        view.update((v) => ({ ...v, about: undefined }));
      }
    },
    back() {
      const p = get(view).palette;
      if (p?.mode === 'commands' && p.step) view.update((v) => ({ ...v, palette: { mode: 'commands', typed: '' } }));
      else view.update((v) => ({ ...v, palette: undefined, about: undefined }));
    },
    // Renames told by the vault: titles known by path follow.
    renamed(renames: { from: string; to: string }[]) {
      view.update((v) => {
        const titles = { ...v.titles };
        for (const r of renames) delete titles[r.from];
        return { ...v, titles };
      });
      for (const r of renames) void learnTitle(r.to);
    },
  };
}

export type Desk = ReturnType<typeof makeDesk>;
