// The desk's ports on the real pieces: the vault service in the client's plain forms, the note
// tabs and the plexes.
import { get } from 'svelte/store';

import { Naming, Seat } from '../gen/tarvo/v1/vault_pb';
import type { VaultClient } from '../lib/client';
import type { NoteTabs } from '../lib/note/tabs';
import { noteRefusal } from '../lib/words';
import type { PlexStore } from '../plex';
import type { NoteTabsPort, PlexPort, VaultPort } from './desk';

const seats = { parent: Seat.PARENT, child: Seat.CHILD, jump: Seat.JUMP } as const;

export function vaultPort(vault: VaultClient): VaultPort {
  return {
    async opening() {
      const r = await vault.opening({});
      return r.note?.path || undefined;
    },
    async title(path) {
      const r = await vault.neighbourhood({ path });
      return r.focus?.path ? r.focus.title : undefined;
    },
    async create(title, folder, links) {
      const r = await vault.create({
        title,
        folder,
        links: links.map((l) => ({ to: l.to, seat: seats[l.seat], label: '' })),
      });
      const refused = noteRefusal(r.refusal);
      return refused ? { refusal: refused } : { path: r.path };
    },
    async join(path, to, seat) {
      const r = await vault.join({ path, link: { to, seat: seats[seat], label: '' } });
      return { refusal: noteRefusal(r.refusal), changed: r.changed };
    },
    async rename(path, title) {
      const r = await vault.rename({ path, title });
      const refused = noteRefusal(r.refusal);
      if (refused) return { refusal: refused };
      if (r.changed) return { changed: true as const };
      return {
        path: r.path,
        title: r.title,
        frontmatter: r.by === Naming.FRONTMATTER,
        repaired: r.moved?.repaired ?? [],
        retargeted: (r.moved?.retargeted ?? []).map((x) => x.in),
      };
    },
    async remove(path, destroy) {
      const r = await vault.remove({ path, destroy });
      const refused = noteRefusal(r.refusal);
      return refused ? { refusal: refused } : { trashed: r.trashed, dangling: r.dangling };
    },
  };
}

export function notesPort(tabs: NoteTabs, goToLine: (id: string, line: number) => void): NoteTabsPort {
  const view = (id: string) => get(tabs.tab(id));
  return {
    open: (path) => tabs.open(path),
    pathOf: (id) => view(id)?.path,
    overtaken(path) {
      const id = tabs.find(path);
      return id !== undefined && view(id)?.state === 'overtaken';
    },
    settle: (path) => tabs.settle(path),
    close: (id) => tabs.close(id),
    drop(id) {
      void tabs.close(id);
    },
    goToLine,
  };
}

export function plexPort(store: PlexStore): PlexPort {
  return {
    travel: (path) => void store.travel(path),
    focus: () => get(store).focus,
  };
}
