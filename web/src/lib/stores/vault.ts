// The shown vault's state (VaultService.State). Asked every 100 ms until the first scan is
// ready or has failed, then again whenever `refresh` is called. A call that fails is tried
// again after a growing pause, and the failure stays in `unreachable` until a call succeeds.
import { writable, type Readable } from 'svelte/store';

import type { StateResponse } from '../../gen/tarvo/v1/vault_pb';
import type { VaultClient } from '../client';
import { describe, pause, streamBackoff, wait as realWait, type Backoff, type Wait } from '../follow';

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

export interface VaultView {
  state?: VaultState; // none before the first answer
  unreachable?: string; // why the service could not be asked
  retryIn?: number;
}

export interface VaultOptions {
  poll?: number; // ms between questions while the first scan runs
  backoff?: Backoff;
  wait?: Wait;
}

export interface VaultStore extends Readable<VaultView> {
  start(): void;
  stop(): void;
  refresh(): void; // ask again (starting the waiting loop again when it had ended)
}

// The fields of a State answer the page keeps.
export function vaultState(r: StateResponse): VaultState {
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

export function vaultStore(vault: VaultClient, options: VaultOptions = {}): VaultStore {
  const poll = options.poll ?? 100;
  const backoff = options.backoff ?? streamBackoff;
  const sleep = options.wait ?? realWait;
  const view = writable<VaultView>({});
  let life: AbortController | undefined;
  let running: AbortController | undefined; // the life whose loop runs
  let again = false; // a refresh came while it ran

  async function ask(ctrl: AbortController) {
    const signal = ctrl.signal;
    running = ctrl;
    let failures = 0;
    try {
      while (!signal.aborted) {
        again = false;
        let settled = false;
        try {
          const r = await vault.state({}, { signal });
          if (signal.aborted) return;
          failures = 0;
          const state = vaultState(r);
          view.set({ state });
          settled = state.ready || state.failed !== '';
        } catch (err) {
          if (signal.aborted) return;
          failures++;
          const retryIn = pause(backoff, failures);
          view.update((v) => ({ ...v, unreachable: describe(err), retryIn }));
          await sleep(retryIn, signal);
          continue;
        }
        if (settled && !again) return;
        if (!settled) await sleep(poll, signal);
      }
    } finally {
      if (running === ctrl) running = undefined;
    }
  }

  return {
    subscribe: view.subscribe,
    start() {
      if (life) return;
      life = new AbortController();
      void ask(life);
    },
    stop() {
      life?.abort();
      life = undefined;
    },
    refresh() {
      if (!life) return;
      if (running === life) again = true;
      else void ask(life);
    },
  };
}
