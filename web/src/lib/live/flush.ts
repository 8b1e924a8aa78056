// Answering the program's flush requests. Before the window closes or shows another vault, the
// program asks every open page, over VaultService.Quitting, to write what it owes, and waits for
// the page's Flushed answer: "written" (nothing owed) or "asking" (a person has to answer first,
// and the window stays). A page that never answers holds nothing: the program gives up waiting.
//
// Each request opens a round under its token; a newer request forgets the older round. The round
// asks every registered holder (the note tabs) to write, and answers:
//   - "asking" as soon as any holder has a question (a note whose file changed under it), and
//     for as long as one does, also when the person put the question off ("Not yet");
//   - "written" once no holder is writing and none has a question;
//   - nothing while holders write and no question is open.
// Flushed is sent each time that answer changes within the round.
import { derived, get, writable, type Readable } from 'svelte/store';

import { Owed, type QuittingResponse } from '../../gen/tarvo/v1/vault_pb';
import type { VaultClient } from '../client';
import { follow, type Wait } from '../follow';
import type { FlushHolder, Holding, Question } from './holder';

export type { FlushHolder, Question } from './holder';

export interface FlushingOptions {
  // Where the flush requests come from: the page's one followed stream. Without it the Quitting
  // stream is followed on its own.
  quitting?: (fn: (m: QuittingResponse) => void) => () => void;
  wait?: Wait;
  // The stream's failure while it is down (the lost warning); undefined once it stands again.
  lost?: (why: string | undefined) => void;
}

export interface Flushing {
  register(holder: FlushHolder): () => void;
  // The round's open questions, for the dialog: "These notes stopped saving because their files
  // changed. The window waits."
  questions: Readable<Question[]>;
  keep(id: string): void;
  take(id: string): void;
  later(id: string): void; // "Not yet": out of the dialog for this round
  stop(): void;
}

export const flushDialogText = 'These notes stopped saving because their files changed. The window waits.';
export const notYetButton = 'Not yet';

interface Round {
  token: string;
  later: Set<string>;
  sent?: Owed;
}

export function answerFlushes(vault: VaultClient, options: FlushingOptions = {}): Flushing {
  const holders = new Map<FlushHolder, () => void>();
  const round = writable<Round | undefined>(undefined);
  const all = writable<Holding[]>([]);

  const gather = () => all.set([...holders.keys()].map((h) => get(h.holding)));

  function reckon() {
    const r = get(round);
    if (!r) return;
    const holdings = get(all);
    const asking = holdings.some((h) => h.questions.length > 0);
    const busy = holdings.some((h) => h.busy);
    const owed = asking ? Owed.ASKING : busy ? undefined : Owed.WRITTEN;
    if (owed === undefined || owed === r.sent) return;
    r.sent = owed;
    vault.flushed({ token: r.token, owed }).catch(() => {
      // The program is going away, or the round is over: a new round asks again.
    });
  }

  // While the holders are told to flush, what one of them says is not yet the round's answer:
  // a tab that had nothing to write must not answer "written" for a tab told after it.
  let telling = false;
  const asked = (m: QuittingResponse) => {
    if (!m.flush) return;
    round.set({ token: m.token, later: new Set() });
    telling = true;
    try {
      for (const h of holders.keys()) h.flush();
    } finally {
      telling = false;
    }
    gather();
    reckon();
  };
  const stopFollowing = options.quitting
    ? options.quitting(asked)
    : follow({
        open: (signal) => vault.quitting({}, { signal }),
        message: asked,
        trouble: (why) => options.lost?.(why),
        wait: options.wait,
      });

  const owner = (id: string) => {
    for (const h of holders.keys()) if (get(h.holding).questions.some((q) => q.id === id)) return h;
    return undefined;
  };

  return {
    register(holder) {
      const unsubscribe = holder.holding.subscribe(() => {
        if (telling) return;
        gather();
        reckon();
      });
      holders.set(holder, unsubscribe);
      return () => {
        holders.get(holder)?.();
        holders.delete(holder);
        gather();
        reckon();
      };
    },
    questions: derived([round, all], ([r, hs]) =>
      r ? hs.flatMap((h) => h.questions).filter((q) => !r.later.has(q.id)) : [],
    ),
    keep: (id) => owner(id)?.keep(id),
    take: (id) => owner(id)?.take(id),
    later(id) {
      round.update((r) => (r ? { ...r, later: new Set(r.later).add(id) } : r));
    },
    stop() {
      stopFollowing();
      for (const u of holders.values()) u();
      holders.clear();
    },
  };
}
