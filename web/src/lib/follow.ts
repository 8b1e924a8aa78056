// Following a long-lived server stream for as long as the page lives: read it to its end,
// hand on each message, and open it again after a pause when it ends or fails. While it keeps
// failing the pause doubles up to a ceiling; the first message of an open stream resets it.
//
// A failure is reported through `trouble` with its text and stays reported until the stream
// delivers again (then `trouble(undefined)`). A stream that simply ends is opened again after
// the shortest pause and is no trouble.
import { Code, ConnectError } from '@connectrpc/connect';

export interface Backoff {
  first: number; // ms before the first new attempt
  most: number; // ms ceiling
}

export const streamBackoff: Backoff = { first: 1000, most: 15000 };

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

// The pause before attempt `failures` + 1, after `failures` failures in a row (at least one).
export function pause(backoff: Backoff, failures: number): number {
  const n = Math.max(1, failures);
  return Math.min(backoff.most, backoff.first * 2 ** Math.min(n - 1, 30));
}

// A failure's text for a person: the server's own message when it sent one.
export function describe(err: unknown): string {
  const e = ConnectError.from(err);
  const text = e.rawMessage.trim();
  if (text) return text;
  return Code[e.code]?.toLowerCase() ?? 'unknown failure';
}

export interface Following<T> {
  // Opens the stream; it must end (or throw) once `signal` aborts.
  open(signal: AbortSignal): AsyncIterable<T>;
  message(m: T): void;
  // The failure's text, or undefined once the stream delivers again. `retryIn` is the pause in
  // ms before the next attempt.
  trouble?(why: string | undefined, retryIn: number): void;
  backoff?: Backoff;
  wait?: Wait;
}

// Starts following; the function returned stops it (at once, and for good).
export function follow<T>(f: Following<T>): () => void {
  const stop = new AbortController();
  const backoff = f.backoff ?? streamBackoff;
  const sleep = f.wait ?? wait;
  void (async () => {
    let failures = 0;
    let troubled = false;
    while (!stop.signal.aborted) {
      let failed: string | undefined;
      try {
        for await (const m of f.open(stop.signal)) {
          if (stop.signal.aborted) break;
          failures = 0;
          if (troubled) {
            troubled = false;
            f.trouble?.(undefined, 0);
          }
          f.message(m);
        }
      } catch (err) {
        failed = describe(err);
      }
      if (stop.signal.aborted) break;
      let delay = backoff.first;
      if (failed !== undefined) {
        failures++;
        delay = pause(backoff, failures);
        troubled = true;
        f.trouble?.(failed, delay);
      }
      await sleep(delay, stop.signal);
    }
  })();
  return () => stop.abort();
}
