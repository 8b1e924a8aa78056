// What a flush round needs of something that keeps edits in the page (the note tabs).
import type { Readable } from 'svelte/store';

// A note a person must answer for before the window may close.
export interface Question {
  id: string; // the tab's identity
  path: string;
  title: string;
}

export interface Holding {
  busy: boolean; // writing what it owes; the round waits
  questions: Question[];
}

export interface FlushHolder {
  // Write what is owed now; progress shows in `holding`.
  flush(): void;
  holding: Readable<Holding>;
  keep(id: string): void; // "Keep mine"
  take(id: string): void; // "Take the file's"
}
