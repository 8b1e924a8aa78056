// The live task list: follows VaultService.Tasks, each message replacing the whole list, and
// reopens the stream when it ends or fails. `lost` holds the failure while the stream is down.
import { readable, type Readable } from 'svelte/store';

import type { VaultClient } from '../client';
import { follow, type Wait } from '../follow';
import { notice, type Notice } from '../notices';

export interface TasksView {
  notices: Notice[];
  lost?: string; // why the stream is down
  retryIn?: number; // ms until the next attempt, while lost
}

export interface TasksOptions {
  wait?: Wait;
  // Called when the list becomes empty after holding tasks (work finished: the vault's state
  // is worth asking again).
  emptied?: () => void;
}

// A store that follows the stream while it has subscribers.
export function tasksStore(vault: VaultClient, options: TasksOptions = {}): Readable<TasksView> {
  return readable<TasksView>({ notices: [] }, (set, update) => {
    let held = 0;
    return follow({
      open: (signal) => vault.tasks({}, { signal }),
      message: (m) => {
        const notices = m.tasks.map(notice);
        set({ notices });
        if (held > 0 && notices.length === 0) options.emptied?.();
        held = notices.length;
      },
      trouble: (why, retryIn) =>
        update((v) => (why === undefined ? { notices: v.notices } : { ...v, lost: why, retryIn })),
      wait: options.wait,
    });
  });
}
