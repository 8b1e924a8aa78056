// Live edits of agents, overlaid on the notes they change (the Editing stream). One overlay per
// note path: the change being made, {id, from, to, text}, with offsets in UTF-16 code units as
// the server sends them. An overlay goes
//   - 15 s after its last unfinished message (the agent gave up: abandoned);
//   - 4 s after the edit is done (the note's new text should arrive by then: bound);
//   - 0.9 s after the note's new text arrived in its tab, once done (settle).
import { writable, type Readable } from 'svelte/store';

import type { EditingResponse } from '../../gen/tarvo/v1/vault_pb';
import type { Timers } from './timers';

export const settle = 900;
export const boundAfterDone = 4000;
export const abandoned = 15000;

export interface Overlay {
  id: string; // the change's identity
  from: number;
  to: number;
  text: string;
  arriving: boolean; // done: the note's new text is on its way
}

export interface Overlays {
  overlays: Readable<ReadonlyMap<string, Overlay>>;
  message(m: Pick<EditingResponse, 'change' | 'path' | 'from' | 'to' | 'text' | 'done'>): void;
  // The tab of `path` replaced its editor's text with the note's.
  replaced(path: string): void;
  clear(): void;
}

export function overlays(timers: Timers): Overlays {
  const shown = new Map<string, Overlay>();
  const due = new Map<string, unknown>();
  const store = writable<ReadonlyMap<string, Overlay>>(new Map());
  const publish = () => store.set(new Map(shown));

  const arm = (path: string, ms: number) => {
    if (due.has(path)) timers.clear(due.get(path));
    due.set(
      path,
      timers.set(() => {
        due.delete(path);
        shown.delete(path);
        publish();
      }, ms),
    );
  };

  return {
    overlays: { subscribe: store.subscribe },
    message(m) {
      if (!m.path) return; // the stream's first, empty message
      if (!m.done) {
        shown.set(m.path, { id: m.change, from: m.from, to: m.to, text: m.text, arriving: false });
        arm(m.path, abandoned);
        publish();
        return;
      }
      const o = shown.get(m.path);
      if (!o) return;
      shown.set(m.path, { ...o, arriving: true });
      arm(m.path, boundAfterDone);
      publish();
    },
    replaced(path) {
      if (shown.get(path)?.arriving) arm(path, settle);
    },
    clear() {
      for (const h of due.values()) timers.clear(h);
      due.clear();
      shown.clear();
      publish();
    },
  };
}
