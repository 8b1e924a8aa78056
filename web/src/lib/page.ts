// What the page holds for its whole life: the services, what it follows of the program (live),
// the note tabs, and the answers to the program's flush requests. The pieces are joined here:
// changes reach the note tabs, a tab's replaced text settles the agents' overlays, and the tabs
// write what they owe when the program asks before closing.
import type { Services } from './client';
import type { Wait } from './follow';
import { answerFlushes, type Flushing } from './live/flush';
import { live, type Live } from './live/live';
import type { Timers } from './live/timers';
import { noteTabs, type NoteTabs } from './note/tabs';

export interface Page {
  services: Services;
  live: Live;
  tabs: NoteTabs;
  flushing: Flushing;
  close(): void; // stops everything (tests; the page itself simply goes)
}

export interface PageOptions {
  wait?: Wait;
  timers?: Timers;
  poll?: number;
  reload?: () => void;
}

export function makePage(services: Services, options: PageOptions = {}): Page {
  const l = live(services, options);
  const tabs = noteTabs(services.vault, { timers: options.timers, replaced: (path) => l.replaced(path) });
  const unfollow = l.onChanges((paths, renames) => tabs.changes(paths, renames));
  const flushing = answerFlushes(services.vault, { quitting: (fn) => l.onQuitting(fn) });
  flushing.register(tabs.holder);
  return {
    services,
    live: l,
    tabs,
    flushing,
    close() {
      unfollow();
      flushing.stop();
      l.stop();
      tabs.dispose();
    },
  };
}
