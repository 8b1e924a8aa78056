// Helpers for the unit tests: a clock whose waits the test releases one by one, and ways to
// let pending promises run.
import type { Wait } from './follow';

// Lets pending promises and timers of zero delay run for a few turns.
export async function flush(turns = 20): Promise<void> {
  for (let i = 0; i < turns; i++) await new Promise((r) => setTimeout(r, 0));
}

// Lets promises run until `ready` holds; fails when it never does.
export async function until(ready: () => boolean, turns = 500): Promise<void> {
  for (let i = 0; i < turns; i++) {
    if (ready()) return;
    await new Promise((r) => setTimeout(r, 0));
  }
  throw new Error(`never held: ${ready}`);
}

export interface Pending {
  ms: number;
  release(): void;
}

export function manualClock() {
  const pending: Pending[] = [];
  const wait: Wait = (ms, signal) =>
    new Promise((resolve) => {
      pending.push({ ms, release: () => resolve() });
      signal.addEventListener('abort', () => resolve(), { once: true });
    });
  return {
    wait,
    pending,
    // Waits until something waits, then lets it go on; returns the pause it asked for.
    async tick(): Promise<number> {
      await until(() => pending.length > 0);
      const p = pending.shift()!;
      p.release();
      return p.ms;
    },
  };
}
