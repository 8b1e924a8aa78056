// A note tab as a pure state machine: an event and the tab go in, the next tab and the effects
// to carry out come out. Nothing here reads a clock, sets a timer or calls the vault; the
// runtime (tabs.ts) does what the effects say and feeds the outcomes back as events. Time comes
// in with the events that need it, in milliseconds.
//
// What must stay true: at most one write is in flight per tab (`flight`); a later one is only
// ever `owed`. A read answer counts only for the latest read asked (`reading`). Text the person
// typed is never replaced by a read unless the tab holds nothing unsaved, or the person chose
// the file's text.
import type { NoteRefusal, TabRefusal } from '../words';
import { movedFingerprint } from './fingerprint';

export const quiet = 800; // ms without typing before a save
export const bound = 5000; // ms after the first unsaved keystroke by which a save is sent

// Why a tab is being closed: a person closed it, or a flush asked every tab to write what it
// owes (the tab then stays open once that is done).
export type Closing = 'tab' | 'flush';

export interface NoteTab {
  path: string;
  written?: string; // the body as last read or written; none while loading
  at?: string; // the fingerprint (fingerprint.ts) that goes with `written`
  shown: string; // the body in the editor
  flight?: string; // the body of the write in progress
  owed: boolean; // another write must follow the one in flight
  mine: boolean; // the owed write overwrites whatever is on disk (no `seen`)
  gone: boolean;
  overtaken: boolean;
  since?: number; // when the first unsaved keystroke since the last write happened
  reading: number; // generation of the latest read asked for
  refused?: TabRefusal;
  closing?: Closing;
}

export type TabState = 'stuck' | 'loading' | 'gone' | 'overtaken' | 'saving' | 'unsaved' | 'clean';

// How a read or a write came back. `failed` is a call that did not reach the vault.
export type ReadAnswer =
  | { body: string; at?: string }
  | { refused: NoteRefusal }
  | { failed: true };
export type WriteAnswer =
  | { written: true; at?: string }
  | { changed: true }
  | { refused: NoteRefusal }
  | { failed: true };

export interface Went {
  from: string;
  to: string;
}

export type TabEvent =
  | { type: 'read'; generation: number; answer: ReadAnswer }
  | { type: 'typed'; text: string; now: number }
  | { type: 'timer' }
  | { type: 'write'; answer: WriteAnswer }
  | { type: 'changes'; paths?: string[]; renames: Went[] } // paths undefined: everything changed
  | { type: 'save' }
  | { type: 'settle' }
  | { type: 'keepMine' }
  | { type: 'takeFiles' }
  | { type: 'close'; why: Closing };

export interface Seen {
  prose: string;
  at: string;
}

export type Effect =
  | { do: 'read'; path: string; generation: number }
  | { do: 'write'; path: string; body: string; seen?: Seen }
  | { do: 'arm'; ms: number }
  | { do: 'disarm' }
  | { do: 'replace'; text: string }
  | { do: 'hold' }
  | { do: 'say'; refusal: TabRefusal }
  | { do: 'close' } // the tab is gone for good
  | { do: 'flushed' }; // a flush of this tab is over; the tab stays

export interface Step {
  tab: NoteTab;
  effects: Effect[];
}

// Refusals typing may clear: the text itself, or the way to the vault, was the trouble.
const passing: ReadonlySet<TabRefusal> = new Set(['tooLarge', 'bodyRefused', 'unreachable']);

export function stateOf(tab: NoteTab): TabState {
  if (tab.refused) return 'stuck';
  if (tab.written === undefined) return 'loading';
  if (tab.gone) return 'gone';
  if (tab.overtaken) return 'overtaken';
  if (tab.flight !== undefined) return 'saving';
  if (tab.shown !== tab.written) return 'unsaved';
  return 'clean';
}

// Whether the tab's title carries a mark.
export function marked(tab: NoteTab): boolean {
  const s = stateOf(tab);
  return s === 'stuck' || s === 'gone' || s === 'overtaken' || s === 'unsaved' || s === 'saving';
}

// Text the person holds that the vault does not: the question a closing window must ask.
export function asks(tab: NoteTab): boolean {
  if (tab.refused) return false;
  return tab.overtaken || (tab.gone && tab.written !== undefined && tab.shown !== tab.written);
}

// The tab of a note just opened, with the read it asks.
export function opened(path: string): Step {
  const tab: NoteTab = { path, shown: '', owed: false, mine: false, gone: false, overtaken: false, reading: 1 };
  return { tab, effects: [{ do: 'read', path, generation: 1 }] };
}

// A refusal met by a read or a write, as the tab keeps it.
function kept(r: NoteRefusal): TabRefusal {
  return r === 'missing' || r === 'occupied' || r === 'unnameable' ? 'unreadable' : r;
}

export function step(before: NoteTab, event: TabEvent): Step {
  const tab: NoteTab = { ...before };
  const effects: Effect[] = [];
  const s = stateOf(before);

  // The tab takes the file's text: it holds nothing of the person's any more.
  const take = (body: string, at: string | undefined) => {
    tab.written = body;
    tab.at = at;
    tab.since = undefined;
    tab.overtaken = false;
    tab.gone = false;
    if (tab.shown !== body) {
      tab.shown = body;
      effects.push({ do: 'replace', text: body });
    }
  };

  const write = (blind: boolean) => sendWrite(tab, effects, blind);

  const reread = () => {
    tab.reading += 1;
    effects.push({ do: 'read', path: tab.path, generation: tab.reading });
  };

  switch (event.type) {
    case 'read': {
      if (event.generation !== tab.reading) break; // an older read, overtaken by a newer one
      const a = event.answer;
      if ('failed' in a || ('refused' in a && a.refused !== 'missing')) {
        if (s === 'loading') tab.refused = 'failed' in a ? 'unreachable' : kept(a.refused);
        break;
      }
      if ('refused' in a) {
        // No such file: a note opened before it exists starts empty; an open one has vanished.
        if (s === 'loading') {
          tab.written = '';
          tab.at = undefined;
          tab.since = undefined;
          if (tab.shown !== '') effects.push({ do: 'replace', text: '' });
          tab.shown = '';
        } else if (!tab.refused) {
          tab.gone = true;
        }
        break;
      }
      if (s === 'loading' || s === 'overtaken' || s === 'clean') take(a.body, a.at);
      else if (s === 'gone') {
        if (tab.flight !== undefined) break;
        if (tab.shown === tab.written) take(a.body, a.at);
        else {
          // The file is back, but the person holds other text: ask them as for a changed file.
          tab.written = a.body;
          tab.at = a.at;
          tab.gone = false;
          tab.overtaken = true;
          tab.since = undefined;
        }
      }
      // saving, unsaved, stuck: the person's text wins; the next write tells the vault.
      break;
    }

    case 'typed': {
      if (tab.written === undefined) break; // loading, or stopped before anything was read
      tab.shown = event.text;
      if (tab.refused) {
        if (!passing.has(tab.refused)) break;
        tab.refused = undefined;
      }
      if (tab.overtaken || tab.gone) break; // saving stopped: only keep the text
      tab.since ??= event.now;
      effects.push({ do: 'arm', ms: Math.max(0, Math.min(quiet, tab.since + bound - event.now)) });
      break;
    }

    case 'timer':
      if (s === 'unsaved') write(false);
      else if (s === 'saving') tab.owed = true;
      break;

    case 'write': {
      if (tab.flight === undefined) break;
      const a = event.answer;
      const flight = tab.flight;
      tab.flight = undefined;
      if ('failed' in a || 'refused' in a) {
        tab.owed = false;
        tab.mine = false;
        tab.refused = 'failed' in a ? 'unreachable' : kept(a.refused);
      } else if ('changed' in a) {
        tab.owed = false;
        tab.mine = false;
        tab.overtaken = true;
        tab.since = undefined;
      } else {
        tab.written = flight;
        tab.at = a.at;
        tab.since = undefined;
        tab.gone = false;
        tab.refused = undefined;
        if (tab.owed) {
          if (tab.shown !== tab.written) write(tab.mine);
          else tab.owed = tab.mine = false;
        }
      }
      if (tab.closing) closeAgain(tab, effects);
      break;
    }

    case 'changes': {
      let moved = false;
      for (const w of event.renames) {
        if (w.from !== tab.path) continue;
        tab.path = w.to;
        tab.gone = false;
        if (tab.at !== undefined) tab.at = movedFingerprint(tab.at, w.to);
        moved = true;
      }
      const named = event.paths === undefined || event.paths.includes(tab.path);
      const now = stateOf(tab);
      // A tab still loading asks again under its new path; the answer for the old one is void.
      if ((now === 'loading' && moved && !tab.refused) || ((named || moved) && settled(tab))) reread();
      break;
    }

    case 'save':
      if (s === 'unsaved') {
        effects.push({ do: 'disarm' });
        write(false);
      } else if (s === 'saving') tab.owed = true;
      break;

    case 'settle':
      effects.push({ do: 'disarm' });
      if (s === 'unsaved') write(false);
      else if (s === 'saving' && tab.shown !== tab.flight) tab.owed = true;
      break;

    case 'keepMine':
      if (s !== 'overtaken' && s !== 'gone') break;
      if (tab.flight !== undefined) {
        tab.owed = true;
        tab.mine = true;
        break;
      }
      effects.push({ do: 'disarm' });
      write(true);
      break;

    case 'takeFiles':
      if (s === 'overtaken') reread();
      else if (s === 'gone' && tab.flight === undefined) {
        // Nothing on disk to take: let the person's text go, and the tab may close.
        const written = tab.written ?? '';
        if (tab.shown !== written) effects.push({ do: 'replace', text: written });
        tab.shown = written;
        tab.since = undefined;
        if (tab.closing) closeAgain(tab, effects);
      }
      break;

    case 'close':
      // A person's close outranks a flush's.
      if (tab.closing !== 'tab') tab.closing = event.why;
      closeAgain(tab, effects, true);
      break;
  }

  // A read answer may have ended what held the tab open (the person took the file's text).
  if (event.type === 'read' && tab.closing && stateOf(tab) !== s) closeAgain(tab, effects);
  return { tab, effects };
}

// Sends the shown text; with `seen` (what the tab last knew of the file) unless `blind`, so
// that the vault can tell when the file changed under the tab.
function sendWrite(tab: NoteTab, effects: Effect[], blind: boolean): void {
  tab.flight = tab.shown;
  tab.owed = false;
  tab.mine = false;
  tab.overtaken = false;
  const w: Effect = { do: 'write', path: tab.path, body: tab.shown };
  if (!blind && tab.written !== undefined && tab.at !== undefined) w.seen = { prose: tab.written, at: tab.at };
  effects.push(w);
}

// Nothing unsaved, nothing in flight, nothing to ask: a reread may replace the text.
function settled(tab: NoteTab): boolean {
  const s = stateOf(tab);
  if (s === 'clean') return true;
  return s === 'gone' && tab.flight === undefined && tab.shown === tab.written;
}

// Closing, as far as it can go now: writes what is owed, says what stopped the tab, and closes
// or holds. Asked again after every write answer while the tab is closing.
function closeAgain(tab: NoteTab, effects: Effect[], first = false): void {
  const s = stateOf(tab);
  let done: boolean;
  switch (s) {
    case 'stuck': {
      effects.push({ do: 'say', refusal: tab.refused! });
      const unsaved = tab.written !== undefined && tab.shown !== tab.written;
      done = !(unsaved && passing.has(tab.refused!));
      break;
    }
    case 'loading':
    case 'clean':
      done = true;
      break;
    case 'gone':
      // Text the vault no longer has is the person's: it is not dropped without a word.
      done = tab.shown === tab.written;
      break;
    case 'overtaken':
      done = false;
      break;
    case 'unsaved':
      effects.push({ do: 'disarm' });
      sendWrite(tab, effects, false);
      done = false;
      break;
    case 'saving':
      if (tab.shown !== tab.flight) tab.owed = true;
      done = false;
      break;
  }
  if (done) {
    effects.push({ do: 'disarm' });
    effects.push({ do: tab.closing === 'flush' ? 'flushed' : 'close' });
    tab.closing = undefined;
  } else if (first || s === 'stuck') {
    effects.push({ do: 'hold' });
  }
}
