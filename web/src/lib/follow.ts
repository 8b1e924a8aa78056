// Following a long-lived server stream for as long as the page lives: read it to its end,
// hand on each message, and open it again one second after it ended or failed. The server is on
// this machine, so a steady second is quick to notice it back and costs it nothing.
//
// A failure is reported through `trouble` with its text for the pause, and taken back
// (`trouble(undefined)`) as the stream is opened again. A stream that simply ends is no trouble.
import { describe } from './words';

// Resolves after `ms`, or at once when `signal` aborts.
export type Wait = (ms: number, signal: AbortSignal) => Promise<void>;

export const wait: Wait = (ms, signal) =>
  new Promise((resolve) => {
    if (signal.aborted) return resolve();
    const done = () => {
      clearTimeout(timer);
      signal.removeEventListener('abort', done);
      resolve();
    };
    const timer = setTimeout(done, ms);
    signal.addEventListener('abort', done, { once: true });
  });

export interface Following<T> {
  // Opens the stream; it must end (or throw) once `signal` aborts.
  open(signal: AbortSignal): AsyncIterable<T>;
  message(m: T): void;
  // The failure's text, or undefined once the stream delivers again. `retryIn` is the pause in
  // ms before the next attempt.
  trouble?(why: string | undefined, retryIn: number): void;
  again?: number; // ms between an end and the next opening; reconnectAfter when absent
  wait?: Wait;
}

// How long a stream that ended or failed waits before it is opened again.
export const reconnectAfter = 1000;

// Starts following; the function returned stops it (at once, and for good).
export function follow<T>(f: Following<T>): () => void {
  const stop = new AbortController();
  const again = f.again ?? reconnectAfter;
  const sleep = f.wait ?? wait;
  void (async () => {
    while (!stop.signal.aborted) {
      let failed: string | undefined;
      try {
        for await (const m of f.open(stop.signal)) {
          if (stop.signal.aborted) break;
          f.message(m);
        }
      } catch (err) {
        failed = describe(err);
      }
      if (stop.signal.aborted) break;
      if (failed !== undefined) f.trouble?.(failed, again);
      await sleep(again, stop.signal);
      if (failed !== undefined && !stop.signal.aborted) f.trouble?.(undefined, 0);
    }
  })();
  return () => stop.abort();
}
