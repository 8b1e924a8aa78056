// The window's workspace on top of the page: the desk with its note tabs and plexes, joined to
// what the page follows (changes reach every plex and the titles, focus moves the graph), and
// the editor's way to a line kept per note tab.
import { get, writable, type Readable } from 'svelte/store';

import { createRefusalWords, noteRefusalWords } from '../lib/words';
import type { Page } from '../lib/page';
import { plexStore, type PlexStore, type PlexView } from '../plex';
import { countingIds, makeDesk, type Desk } from './desk';
import { notesPort, plexPort, vaultPort } from './ports';

export interface Window {
  desk: Desk;
  plexes: Map<string, PlexStore>;
  plexViews: Readable<Record<string, PlexView>>; // every plex tab's view, by tab id
  // Each note tab's editor hands its way to a line here while it is mounted (none: unmounted).
  lineTo(id: string, go: ((line: number) => void) | undefined): void;
  forgetPlex(id: string): void; // its tab closed
  close(): void;
}

export function makeWindow(page: Page): Window {
  const plexes = new Map<string, PlexStore>();
  const plexViews = writable<Record<string, PlexView>>({});
  const unwatch = new Map<string, () => void>();
  const lines = new Map<string, (line: number) => void>();
  const pending = new Map<string, number>(); // a line asked before the editor was there
  const state = () => get(page.live.view);

  function forgetPlex(id: string) {
    plexes.get(id)?.stop();
    plexes.delete(id);
    unwatch.get(id)?.();
    unwatch.delete(id);
    plexViews.update((all) => {
      const rest = { ...all };
      delete rest[id];
      return rest;
    });
  }

  const desk = makeDesk({
    notes: notesPort(page.tabs, (id, line) => {
      const go = lines.get(id);
      if (go) go(line);
      else pending.set(id, line);
    }),
    makePlex(id) {
      const store = plexStore(page.services.vault);
      plexes.set(id, store);
      unwatch.set(
        id,
        store.subscribe((v) => plexViews.update((all) => ({ ...all, [id]: v }))),
      );
      store.home(state().opening?.path);
      return plexPort(store);
    },
    vault: vaultPort(page.services.vault),
    words: {
      noteRefusal: (word, creating) =>
        (creating ? createRefusalWords : noteRefusalWords)[word as keyof typeof noteRefusalWords] ?? word,
    },
    ready: () => {
      const s = state().state;
      return !!s && s.ready && !s.failed;
    },
    vaultInfo: () => {
      const s = state().state;
      return s ? { id: s.path, name: s.name } : undefined;
    },
    clipboard: (text) => navigator.clipboard.writeText(text),
    closed: (id) => forgetPlex(id),
    ids: countingIds(),
  });

  const stops = [
    page.live.onChanges((paths, renames) => {
      if (renames.length) desk.renamed(renames);
      for (const p of plexes.values()) {
        if (renames.length) p.renamed(renames);
        p.changed(paths);
        p.home(state().opening?.path);
      }
    }),
    page.live.onFocus((move) => {
      if (move.kind === 'travel') desk.travel(move.path);
      else desk.document(move.path, move.stretches);
    }),
    // The opening note becomes known after the start wait: plexes that look at nothing go there.
    page.live.view.subscribe((v) => {
      for (const p of plexes.values()) p.home(v.opening?.path);
    }),
    // Note tabs show the title of their note once the desk knows it.
    desk.subscribe((v) => {
      for (const t of get(page.tabs.list)) {
        const title = v.titles[t.path];
        if (title && t.title !== title) page.tabs.name(t.id, title);
      }
    }),
  ];

  return {
    desk,
    plexes,
    plexViews,
    forgetPlex,
    lineTo(id, go) {
      if (!go) return void lines.delete(id);
      lines.set(id, go);
      const line = pending.get(id);
      if (line !== undefined) {
        pending.delete(id);
        go(line);
      }
    },
    close() {
      for (const s of stops) s();
      for (const id of [...plexes.keys()]) forgetPlex(id);
    },
  };
}
