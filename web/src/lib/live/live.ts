// What the page learns from the program while it lives: the start wait, then the four streams
// it follows (Changes, Focus, Editing, Tasks).
//
// The start wait asks State and Opening every 100 ms until the vault has an opening note, or its
// first reading failed or is done. Then the note tabs and graphs are told that everything may
// have changed (only when there is an opening note) and the streams are followed, each opened
// again 1 s after it ends or fails, with its failure shown as the lost warning meanwhile.
import { derived, get, writable, type Readable } from 'svelte/store';

import type { Note, QuittingResponse, StateResponse } from '../../gen/tarvo/v1/vault_pb';
import type { Services } from '../client';
import { follow, wait as realWait, type Wait } from '../follow';
import type { Went } from '../note/machine';
import { notice, wordsOnly, type Notice } from '../notices';
import { describe } from '../words';
import { overlays as makeOverlays, type Overlay } from './editing';
import { realTimers, type Timers } from './timers';

// The fields of a State answer the page keeps.
export interface VaultState {
  name: string;
  path: string;
  ready: boolean;
  failed: string;
  unwatched: string;
  unreachable: string; // why agents cannot reach the vault
  chunks: bigint;
  embedded: bigint;
  embedding: boolean;
}

function vaultState(r: StateResponse): VaultState {
  return {
    name: r.name,
    path: r.path,
    ready: r.ready,
    failed: r.failed,
    unwatched: r.unwatched,
    unreachable: r.unreachable,
    chunks: r.chunks,
    embedded: r.embedded,
    embedding: r.embedding,
  };
}

export interface OpeningNote {
  path: string;
  title: string;
  identifier: string;
}

export interface LiveView {
  state?: VaultState;
  firstPath?: string; // the vault path of the first State answer: another means another vault
  opening?: OpeningNote;
  waiting: boolean; // the start wait runs
  read: boolean; // the start wait is over and found the vault read (or failed)
  failure?: string; // the window's failure text
  lost?: string; // a followed stream is down: why
}

export interface Stretch {
  start: number;
  length: number;
}

export type FocusMove =
  | { kind: 'travel'; path: string } // "travel to note": the graph goes there
  | { kind: 'document'; path: string; stretches: Stretch[] }; // open the document at these

export type ChangesListener = (paths: string[] | undefined, renames: Went[]) => void;
export type FocusListener = (move: FocusMove) => void;
export type QuittingListener = (m: QuittingResponse) => void;

export interface LiveOptions {
  poll?: number; // ms between questions of the start wait
  wait?: Wait; // the pauses of the start wait and of the streams
  timers?: Timers; // the overlays' timers
  reload?: () => void; // the page reloads (another vault is shown)
}

export interface Live {
  view: Readable<LiveView>;
  notices: Readable<Notice[]>; // the tasks, and the words-only notice
  overlays: Readable<ReadonlyMap<string, Overlay>>; // agents' live edits, by note path
  replaced(path: string): void; // a note tab replaced its editor's text with the note's
  onChanges(fn: ChangesListener): () => void;
  onFocus(fn: FocusListener): () => void;
  // The program's flush requests (the first message carries the page's token).
  onQuitting(fn: QuittingListener): () => void;
  // Another followed stream's failure (the quitting stream's), shown as the lost warning too.
  lost(stream: string, why: string | undefined): void;
  start(): void; // begins the start wait, then the streams
  stop(): void;
}

function openingOf(n: Note | undefined): OpeningNote | undefined {
  return n ? { path: n.path, title: n.title, identifier: n.identifier } : undefined;
}

export function live(services: Services, options: LiveOptions = {}): Live {
  const vault = services.vault;
  const poll = options.poll ?? 100;
  const sleep = options.wait ?? realWait;
  const reload = options.reload ?? (() => window.location.reload());
  const edits = makeOverlays(options.timers ?? realTimers);
  const view = writable<LiveView>({ waiting: false, read: false });
  const taskList = writable<Notice[]>([]);
  const lostBy = writable<Record<string, string>>({});
  const changesListeners = new Set<ChangesListener>();
  const focusListeners = new Set<FocusListener>();
  const quittingListeners = new Set<QuittingListener>();
  let life: AbortController | undefined;
  let stops: (() => void)[] = [];

  const tellChanges = (paths: string[] | undefined, renames: Went[]) => {
    for (const fn of [...changesListeners]) fn(paths, renames);
  };

  const keepState = (s: VaultState) =>
    view.update((v) => ({ ...v, state: s, firstPath: v.firstPath ?? s.path }));

  async function askState(signal: AbortSignal): Promise<VaultState | undefined> {
    try {
      const s = vaultState(await vault.state({}, { signal }));
      if (signal.aborted) return undefined;
      keepState(s);
      view.update((v) => ({ ...v, failure: undefined }));
      return s;
    } catch (err) {
      if (!signal.aborted) view.update((v) => ({ ...v, failure: describe(err) }));
      return undefined;
    }
  }

  async function askOpening(signal: AbortSignal) {
    try {
      const r = await vault.opening({}, { signal });
      if (!signal.aborted) view.update((v) => ({ ...v, opening: openingOf(r.note) }));
    } catch (err) {
      if (!signal.aborted) view.update((v) => ({ ...v, failure: describe(err) }));
    }
  }

  async function startWait(signal: AbortSignal) {
    view.update((v) => ({ ...v, waiting: true }));
    for (;;) {
      let state: VaultState;
      let opening: OpeningNote | undefined;
      try {
        // State first: once it says the vault is read, the opening note asked after it is
        // the vault's own, even when the first scan ended between the two questions.
        const s = await vault.state({}, { signal });
        const o = await vault.opening({}, { signal });
        if (signal.aborted) return;
        state = vaultState(s);
        opening = openingOf(o.note);
      } catch (err) {
        if (signal.aborted) return;
        // The wait ends here; the streams still start, so that the window hears the program
        // again once it answers.
        view.update((v) => ({ ...v, waiting: false, failure: describe(err) }));
        break;
      }
      keepState(state);
      view.update((v) => ({ ...v, opening }));
      if (opening) {
        view.update((v) => ({ ...v, waiting: false, read: true }));
        tellChanges(undefined, []);
        break;
      }
      if (state.failed || state.ready) {
        view.update((v) => ({ ...v, waiting: false, read: true }));
        break;
      }
      await sleep(poll, signal);
      if (signal.aborted) return;
    }
    followStreams(signal);
  }

  // A stream's failure while it is down; taken back as it opens again.
  const trouble = (name: string) => (why: string | undefined) =>
    lostBy.update((l) => {
      const next = { ...l };
      if (why === undefined) delete next[name];
      else next[name] = why;
      return next;
    });

  async function changed(paths: string[], reloadAll: boolean, renames: Went[], signal: AbortSignal) {
    if (!paths.length && !reloadAll && !renames.length) return;
    if (reloadAll) {
      const s = await askState(signal);
      if (signal.aborted) return;
      const first = get(view).firstPath;
      if (s && first !== undefined && s.path !== first) {
        reload();
        return;
      }
      tellChanges(undefined, renames);
    } else {
      tellChanges(paths, renames);
    }
    const opening = get(view).opening;
    if (opening && renames.some((w) => w.from === opening.path)) await askOpening(signal);
    if (!reloadAll) await askState(signal);
  }

  function followStreams(signal: AbortSignal) {
    const wait = options.wait;
    let changesOpened = 0;
    let changesChain = Promise.resolve();
    stops.push(
      // Changes, focus, live edits and flush requests come on one stream: a browser keeps only a
      // few connections open to one server.
      follow({
        open: (s) => {
          changesOpened++;
          return vault.follow({}, { signal: s });
        },
        message: (f) => {
          switch (f.what.case) {
            case 'changes': {
              const m = f.what.value;
              // A stream opened again may have missed changes: everything may have changed.
              const missed = changesOpened > 1 && !m.paths.length && !m.reload && !m.renamed.length;
              const renames = m.renamed.map((w) => ({ from: w.from, to: w.to }));
              changesChain = changesChain
                .then(() =>
                  missed ? changed([], true, [], signal) : changed(m.paths, m.reload, renames, signal),
                )
                // A listener that failed must not stop the changes after it from being told.
                .catch((err: unknown) => console.error('telling changes:', err));
              if (missed) changesOpened = 1;
              return;
            }
            case 'focus': {
              const m = f.what.value;
              if (!m.path) return;
              const move: FocusMove =
                m.length === 0
                  ? { kind: 'travel', path: m.path }
                  : {
                      kind: 'document',
                      path: m.path,
                      stretches: [
                        { start: m.start, length: m.length },
                        ...m.also.filter((a) => a.length > 0).map((a) => ({ start: a.start, length: a.length })),
                      ],
                    };
              for (const fn of [...focusListeners]) fn(move);
              return;
            }
            case 'editing':
              edits.message(f.what.value);
              return;
            case 'quitting':
              for (const fn of [...quittingListeners]) fn(f.what.value);
              return;
          }
        },
        trouble: trouble('follow'),
        wait,
      }),
      follow({
        open: (s) => vault.tasks({}, { signal: s }),
        message: (m) => {
          const held = get(taskList).length;
          const list = m.tasks.map(notice);
          taskList.set(list);
          if (held > 0 && list.length === 0) void askState(signal);
        },
        trouble: trouble('tasks'),
        wait,
      }),
    );
  }

  const lost = derived(lostBy, (l) => Object.values(l)[0]);
  const fullView = derived([view, lost], ([v, l]) => (l === undefined ? v : { ...v, lost: l }));

  return {
    view: fullView,
    notices: derived([taskList, view], ([list, v]) => {
      const extra = wordsOnly(v.state);
      return extra ? [...list, extra] : list;
    }),
    overlays: edits.overlays,
    lost: (stream, why) => trouble(stream)(why),
    replaced: (path) => edits.replaced(path),
    onChanges(fn) {
      changesListeners.add(fn);
      return () => changesListeners.delete(fn);
    },
    onFocus(fn) {
      focusListeners.add(fn);
      return () => focusListeners.delete(fn);
    },
    onQuitting(fn) {
      quittingListeners.add(fn);
      return () => quittingListeners.delete(fn);
    },
    start() {
      if (life) return;
      life = new AbortController();
      void startWait(life.signal);
    },
    stop() {
      life?.abort();
      life = undefined;
      for (const s of stops.splice(0)) s();
      edits.clear();
    },
  };
}
