// One plex tab's state: the note it looks at and that note's neighbourhood as the vault last
// told it. Every travel asks `Neighbourhood` again; an answer that a newer question overtook is
// dropped (and its call cancelled). While a new answer is awaited the old drawing stays.
//
// The workspace tells it of changes: `renamed` when notes moved (it follows its own note),
// `changed` when notes changed (its neighbourhood may have, so it asks again), and `home` with
// the vault's opening note, which a plex that looks at nothing goes to.
import { writable, type Readable } from 'svelte/store';

import { Seat as WireSeat, type NeighbourhoodResponse } from '../gen/tarvo/v1/vault_pb';
import type { VaultClient } from '../lib/client';
import { describe } from '../lib/words';
import { nameOf, type Neighbourhood, type Related, type Seat } from './layout';

export interface PlexView {
  focus?: { path: string; title: string }; // the note looked at (title: its name as shown)
  neighbourhood?: Neighbourhood; // the latest answer for that note; none when it is not there
  trouble?: string; // why the drawing is not the note's neighbourhood as it stands
  asking: boolean; // a question is out
}

export interface Rename {
  from: string;
  to: string;
}

export interface PlexStore extends Readable<PlexView> {
  // Looks at the note at `path` (asking its neighbourhood even when it is the one looked at).
  travel(path: string): Promise<void>;
  // Notes moved: a move of the note looked at (or of a note beside it) is followed.
  renamed(renames: readonly Rename[]): void;
  // Notes changed (every note when `paths` is absent): the neighbourhood is asked again.
  changed(paths?: readonly string[]): void;
  // Goes to `opening` when the plex looks at nothing yet.
  home(opening: string | undefined): void;
  // Cancels what is being asked (the tab closed).
  stop(): void;
}

const seats: Partial<Record<WireSeat, Seat>> = {
  [WireSeat.PARENT]: 'parent',
  [WireSeat.CHILD]: 'child',
  [WireSeat.JUMP]: 'jump',
  [WireSeat.SIBLING]: 'sibling',
};

// The answer as the plex keeps it, or undefined when the vault does not know the note (it then
// answers with an empty focus). Related notes without a known seat are left out.
export function fromAnswer(r: NeighbourhoodResponse): Neighbourhood | undefined {
  if (!r.focus || r.focus.path === '') return undefined;
  const related: Related[] = [];
  for (const s of r.related) {
    const seat = seats[s.seat];
    if (!seat || !s.note || s.note.path === '') continue;
    related.push({ path: s.note.path, title: s.note.title, seat, label: s.label, through: s.through });
  }
  return { focus: { path: r.focus.path, title: r.focus.title }, related };
}

export function notInVault(path: string): string {
  return `${path} is not in the vault`;
}

// The tab's title: "Plex · " and the name of the note looked at.
export function plexTitle(view: PlexView): string {
  return view.focus ? `Plex · ${view.focus.title}` : 'Plex';
}

// A path after the renames, applied in order.
function moved(path: string, renames: readonly Rename[]): string {
  for (const r of renames) if (r.from === path) path = r.to;
  return path;
}

function same(a: Neighbourhood | undefined, b: Neighbourhood | undefined): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

export function plexStore(vault: VaultClient): PlexStore {
  let view: PlexView = { asking: false };
  const store = writable<PlexView>(view);
  const set = (next: PlexView) => store.set((view = next));
  let asked = 0; // the latest question
  let call: AbortController | undefined;

  async function ask(path: string): Promise<void> {
    const mine = ++asked;
    call?.abort();
    const ctrl = (call = new AbortController());
    if (!view.asking) set({ ...view, asking: true });
    let answer: NeighbourhoodResponse;
    try {
      answer = await vault.neighbourhood({ path }, { signal: ctrl.signal });
    } catch (err) {
      if (mine !== asked) return;
      // A drawing of the note travelled from would say what is not so: it goes.
      const kept = view.neighbourhood?.focus.path === path ? view.neighbourhood : undefined;
      set({ ...view, asking: false, neighbourhood: kept, trouble: `The vault could not answer: ${describe(err)}` });
      return;
    }
    if (mine !== asked) return;
    const hood = fromAnswer(answer);
    if (!hood) {
      set({ ...view, asking: false, neighbourhood: undefined, trouble: notInVault(path) });
      return;
    }
    set({
      ...view,
      focus: { path: hood.focus.path, title: nameOf(hood.focus) },
      neighbourhood: same(hood, view.neighbourhood) ? view.neighbourhood : hood,
      asking: false,
      trouble: undefined,
    });
  }

  function travel(path: string): Promise<void> {
    // Named at once (for the tab's title), from the drawing when the note is in it.
    const known =
      view.neighbourhood?.focus.path === path
        ? view.neighbourhood.focus
        : view.neighbourhood?.related.find((r) => r.path === path);
    const title = nameOf(known ?? { path, title: '' });
    // The old drawing stays until the answer comes, so the pane never flashes empty.
    set({ ...view, focus: { path, title }, trouble: undefined });
    return ask(path);
  }

  return {
    subscribe: store.subscribe,
    travel,

    renamed(renames) {
      if (!view.focus || renames.length === 0) return;
      const before = view.focus.path;
      const focus = moved(before, renames);
      const hood = view.neighbourhood;
      const follow = (r: Related): Related => ({
        ...r,
        path: moved(r.path, renames),
        through: r.through && moved(r.through, renames),
      });
      set({
        ...view,
        focus: { ...view.focus, path: focus },
        neighbourhood: hood && {
          focus: { ...hood.focus, path: moved(hood.focus.path, renames) },
          related: hood.related.map(follow),
        },
      });
      if (focus !== before) void ask(focus);
    },

    changed(paths) {
      if (!view.focus || paths?.length === 0) return;
      // Any changed note may have begun or stopped linking to this one, so every change counts.
      void ask(view.focus.path);
    },

    home(opening) {
      if (!view.focus && opening) void travel(opening);
    },

    stop() {
      asked++;
      call?.abort();
      if (view.asking) set({ ...view, asking: false });
    },
  };
}
