// What the page holds for its whole life: the services and one store per thing it follows.
import type { Services } from './client';
import { tasksStore, type TasksOptions } from './stores/tasks';
import { vaultStore, type VaultOptions, type VaultStore } from './stores/vault';
import type { Readable } from 'svelte/store';
import type { TasksView } from './stores/tasks';

export interface Page {
  services: Services;
  vault: VaultStore;
  tasks: Readable<TasksView>;
}

export function makePage(
  services: Services,
  options: { vault?: VaultOptions; tasks?: TasksOptions } = {},
): Page {
  const vault = vaultStore(services.vault, options.vault);
  // Finished work may have changed what the state says (ready, chunks, embedded).
  const tasks = tasksStore(services.vault, { ...options.tasks, emptied: () => vault.refresh() });
  return { services, vault, tasks };
}
