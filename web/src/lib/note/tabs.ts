// The note tabs at run time: each tab's machine (machine.ts) with its effects carried out
// against the vault service, a real timer per tab, and the editor the view attached. One tab per
// note path: opening a path that is open gives the tab that holds it.
//
// Answers come back asynchronously; each is fed to the tab it was asked for, if that tab still
// lives. The machine decides whether an answer still counts (generations, flights).
import { derived, writable, type Readable } from 'svelte/store';

import type { ReadResponse, WriteResponse } from '../../gen/tarvo/v1/vault_pb';
import type { VaultClient } from '../client';
import type { FlushHolder, Holding, Question } from '../live/holder';
import { realTimers, type Timers } from '../live/timers';
import { noteName } from '../paths';
import { goneLine, noteRefusal, overtakenLine, tabRefusalWords, type TabRefusal } from '../words';
import { fingerprintOf, fingerprintText } from './fingerprint';
import {
  asks,
  marked,
  opened,
  stateOf,
  step,
  type Effect,
  type NoteTab,
  type ReadAnswer,
  type TabEvent,
  type TabState,
  type Went,
  type WriteAnswer,
} from './machine';

export type TabId = string;

export { realTimers, type Timers } from '../live/timers';

export interface Editor {
  replace(text: string): void; // applies the smallest change
}

export interface NoteTabView {
  id: TabId;
  path: string;
  title?: string; // as the view named it (name())
  state: TabState;
  marked: boolean; // the title's mark
  shown: string;
  refusal?: TabRefusal;
  refusalWords?: string; // the line a stopped tab shows
  overtakenLine?: string; // with the buttons "Keep mine" and "Take the file's"
  goneLine?: string; // with the button "make it again"
  said?: { refusal: TabRefusal; words: string; count: number }; // the latest refusal said on closing
}

export interface NoteTabsOptions {
  timers?: Timers;
  // The tab replaced its editor's text with the note's (a reread, a file taken): live edits
  // of that note have arrived.
  replaced?: (path: string) => void;
}

export interface NoteTabs {
  open(path: string): TabId;
  find(path: string): TabId | undefined;
  tab(id: TabId): Readable<NoteTabView | undefined>;
  list: Readable<NoteTabView[]>;
  attach(id: TabId, editor: Editor): () => void;
  name(id: TabId, title: string): void;
  typed(id: TabId, text: string): void;
  save(id: TabId): void;
  keepMine(id: TabId): void;
  takeFiles(id: TabId): void;
  // Writes what the note's tab owes (before a rename or a vault switch); resolves once no write
  // of it is in flight. Check the tab's state afterwards: an overtaken tab has not written.
  settle(path: string): Promise<void>;
  // Resolves true once the tab closed; false when it stays open waiting for the person.
  close(id: TabId): Promise<boolean>;
  changes(paths: string[] | undefined, renames: Went[]): void; // paths undefined: everything
  holder: FlushHolder;
  dispose(): void;
}

interface Entry {
  id: TabId;
  tab: NoteTab;
  title?: string;
  timer?: unknown;
  editor?: Editor;
  said?: NoteTabView['said'];
  closers: ((closed: boolean) => void)[];
  settlers: (() => void)[];
}

function readAnswer(r: ReadResponse): ReadAnswer {
  const refused = noteRefusal(r.refusal);
  if (refused) return { refused };
  return { body: r.body, at: r.at ? fingerprintText(r.at) : undefined };
}

function writeAnswer(r: WriteResponse): WriteAnswer {
  const refused = noteRefusal(r.refusal);
  if (refused) return { refused };
  if (r.changed) return { changed: true };
  return { written: true, at: r.at ? fingerprintText(r.at) : undefined };
}

function viewOf(e: Entry): NoteTabView {
  const t = e.tab;
  const state = stateOf(t);
  const v: NoteTabView = { id: e.id, path: t.path, state, marked: marked(t), shown: t.shown };
  if (e.title !== undefined) v.title = e.title;
  if (t.refused) {
    v.refusal = t.refused;
    v.refusalWords = tabRefusalWords[t.refused];
  }
  if (state === 'overtaken') v.overtakenLine = overtakenLine;
  if (state === 'gone') v.goneLine = goneLine;
  if (e.said) v.said = e.said;
  return v;
}

export function noteTabs(vault: VaultClient, options: NoteTabsOptions = {}): NoteTabs {
  const timers = options.timers ?? realTimers;
  const entries = new Map<TabId, Entry>();
  const views = writable<Map<TabId, NoteTabView>>(new Map());
  const holding = writable<Holding>({ busy: false, questions: [] });
  let next = 1;
  let disposed = false;

  function publish() {
    views.set(new Map([...entries].map(([id, e]) => [id, viewOf(e)])));
    const questions: Question[] = [];
    let busy = false;
    for (const e of entries.values()) {
      if (asks(e.tab)) questions.push({ id: e.id, path: e.tab.path, title: e.title ?? noteName(e.tab.path) });
      // A round waits for what is being written, also for a tab a person closed before it.
      else if (e.tab.closing === 'flush' || e.tab.flight !== undefined) busy = true;
    }
    holding.set({ busy, questions });
  }

  function dispatch(id: TabId, event: TabEvent) {
    const e = entries.get(id);
    if (!e || disposed) return;
    const { tab, effects } = step(e.tab, event);
    e.tab = tab;
    for (const f of effects) perform(e, f);
    // Someone waiting to close: done when it closed (perform), given up once nothing is in
    // flight that could still let it close.
    if (entries.has(id) && e.closers.length && tab.closing === 'tab' && tab.flight === undefined) {
      for (const c of e.closers.splice(0)) c(false);
    }
    if (tab.flight === undefined) for (const s of e.settlers.splice(0)) s();
    publish();
  }

  function perform(e: Entry, f: Effect) {
    const id = e.id;
    switch (f.do) {
      case 'read':
        vault.read({ path: f.path }).then(
          (r) => dispatch(id, { type: 'read', generation: f.generation, answer: readAnswer(r) }),
          () => dispatch(id, { type: 'read', generation: f.generation, answer: { failed: true } }),
        );
        break;
      case 'write': {
        const at = f.seen ? fingerprintOf(f.seen.at) : undefined;
        const seen = f.seen && at ? { prose: f.seen.prose, at } : undefined;
        vault.write({ path: f.path, body: f.body, seen }).then(
          (r) => dispatch(id, { type: 'write', answer: writeAnswer(r) }),
          () => dispatch(id, { type: 'write', answer: { failed: true } }),
        );
        break;
      }
      case 'arm':
        if (e.timer !== undefined) timers.clear(e.timer);
        e.timer = timers.set(() => {
          e.timer = undefined;
          dispatch(id, { type: 'timer' });
        }, f.ms);
        break;
      case 'disarm':
        if (e.timer !== undefined) timers.clear(e.timer);
        e.timer = undefined;
        break;
      case 'replace':
        e.editor?.replace(f.text);
        options.replaced?.(e.tab.path);
        break;
      case 'say':
        e.said = { refusal: f.refusal, words: tabRefusalWords[f.refusal], count: (e.said?.count ?? 0) + 1 };
        break;
      case 'close':
        if (e.timer !== undefined) timers.clear(e.timer);
        entries.delete(id);
        for (const c of e.closers.splice(0)) c(true);
        for (const s of e.settlers.splice(0)) s();
        break;
      case 'hold':
      case 'flushed':
        break; // what waits on them looks at the tab after every event
    }
  }

  function find(path: string): TabId | undefined {
    for (const e of entries.values()) if (e.tab.path === path) return e.id;
    return undefined;
  }

  const holder: FlushHolder = {
    flush() {
      for (const id of [...entries.keys()]) dispatch(id, { type: 'close', why: 'flush' });
      publish();
    },
    holding: { subscribe: holding.subscribe },
    keep: (id) => dispatch(id, { type: 'keepMine' }),
    take: (id) => dispatch(id, { type: 'takeFiles' }),
  };

  return {
    open(path) {
      const known = find(path);
      if (known !== undefined) return known;
      const id = `note:${next++}`;
      const { tab, effects } = opened(path);
      const e: Entry = { id, tab, closers: [], settlers: [] };
      entries.set(id, e);
      for (const f of effects) perform(e, f);
      publish();
      return id;
    },
    find,
    tab: (id) => derived(views, (m) => m.get(id)),
    list: derived(views, (m) => [...m.values()]),
    attach(id, editor) {
      const e = entries.get(id);
      if (!e) return () => {};
      e.editor = editor;
      if (e.tab.written !== undefined) editor.replace(e.tab.shown);
      return () => {
        if (e.editor === editor) e.editor = undefined;
      };
    },
    name(id, title) {
      const e = entries.get(id);
      if (!e || e.title === title) return;
      e.title = title;
      publish();
    },
    typed: (id, text) => dispatch(id, { type: 'typed', text, now: timers.now() }),
    save: (id) => dispatch(id, { type: 'save' }),
    keepMine: (id) => dispatch(id, { type: 'keepMine' }),
    takeFiles: (id) => dispatch(id, { type: 'takeFiles' }),
    settle(path) {
      const id = find(path);
      if (id === undefined) return Promise.resolve();
      return new Promise<void>((resolve) => {
        entries.get(id)!.settlers.push(resolve);
        dispatch(id, { type: 'settle' });
      });
    },
    close(id) {
      if (!entries.has(id)) return Promise.resolve(true);
      return new Promise<boolean>((resolve) => {
        entries.get(id)!.closers.push(resolve);
        dispatch(id, { type: 'close', why: 'tab' });
      });
    },
    changes(paths, renames) {
      for (const id of [...entries.keys()]) dispatch(id, { type: 'changes', paths, renames });
    },
    holder,
    dispose() {
      disposed = true;
      for (const e of entries.values()) if (e.timer !== undefined) timers.clear(e.timer);
    },
  };
}
