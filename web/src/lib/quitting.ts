// Answering the program's flush requests: before the window closes or switches vaults the
// program asks every open page, through VaultService.Quitting, to write what it owes, and
// waits for each page's answer through Flushed. The page keeps the token of its stream; on
// each request it writes its pending edits (`owes`) and reports written, or reports asking
// when it holds a question a person has to answer first.
import { Owed } from '../gen/tarvo/v1/vault_pb';
import type { VaultClient } from './client';
import { follow, type Wait } from './follow';

export interface QuittingOptions {
  // Writes what the page owes; resolves to Owed.ASKING when a person must answer first.
  owes?: () => Promise<Owed>;
  wait?: Wait;
}

// Starts answering; the function returned stops it.
export function answerFlushes(vault: VaultClient, options: QuittingOptions = {}): () => void {
  const owes = options.owes ?? (() => Promise.resolve(Owed.WRITTEN));
  return follow({
    open: (signal) => vault.quitting({}, { signal }),
    message: (m) => {
      if (!m.flush) return;
      void (async () => {
        let owed: Owed;
        try {
          owed = await owes();
        } catch {
          // What could not be written is still owed: the person has to see it.
          owed = Owed.ASKING;
        }
        try {
          await vault.flushed({ token: m.token, owed });
        } catch {
          // The program is going away or the round is over; a new round asks again.
        }
      })();
    },
    wait: options.wait,
  });
}
