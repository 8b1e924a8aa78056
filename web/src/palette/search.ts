// The search palette: each keystroke waits 120 ms; when nothing newer was typed, three questions
// go out at once (names, words, meaning; 8 answers each), and answers to an older keystroke are
// dropped. The bands are built from the answers by `searchBands`, a pure function.
import { describe } from '../lib/words';
import type { Band, Item, Span } from './items';
import { quoted } from './items';

export const searchWait = 120;
export const searchLimit = 8;

export interface NameHit {
  path: string;
  title: string;
  heading?: { text: string; line: number };
  at: Span[];
}

export interface PassageHit {
  path: string;
  title?: string; // only for a note
  note: boolean;
  text: string;
  at: Span[];
  start: number;
  length: number;
}

// One band's answer: its hits, or the failure that stopped it.
export type Answer<T> = { hits: T[] } | { failed: string };

export interface Answers {
  names?: Answer<NameHit>; // undefined while the question is out
  words?: Answer<PassageHit>;
  meaning?: Answer<PassageHit>;
}

// What the bands need to know of the vault to speak of meaning.
export interface Meaning {
  chunks: number;
  embedded: number;
  embedding: boolean;
}

export type Relation = 'child' | 'parent' | 'jump';

// What choosing an item does; the palette runs it through the workspace.
export interface SearchActions {
  travel(path: string): void;
  open(path: string, line?: number): void;
  document(path: string, start: number, length: number): void;
  create(title: string, relation?: Relation): void;
}

export function meaningSilence(m: Meaning | undefined): string | undefined {
  if (!m) return undefined;
  if (m.chunks > 0 && !m.embedding) return 'Searching by words only — no model set';
  if (m.embedded === 0) return 'This vault has not been read for meaning yet';
  return undefined;
}

function nameItems(hits: NameHit[], a: SearchActions): Item[] {
  return hits.map((h, i) =>
    h.heading
      ? {
          key: `name:${i}:${h.path}#${h.heading.line}`,
          title: h.title || h.path,
          detail: h.heading.text,
          detailSpans: h.at,
          actions: [
            { label: 'Open at this heading', run: () => a.open(h.path, h.heading!.line) },
            { label: 'Show in plex', run: () => a.travel(h.path) },
          ],
        }
      : {
          key: `name:${i}:${h.path}`,
          title: h.title || h.path,
          titleSpans: h.at,
          detail: h.path,
          actions: [
            { label: 'Show in plex', run: () => a.travel(h.path) },
            { label: 'Open the note', run: () => a.open(h.path) },
          ],
        },
  );
}

function passageItems(way: string, hits: PassageHit[], a: SearchActions): Item[] {
  return hits.map((h, i) => ({
    key: `${way}:${i}:${h.path}:${h.start}`,
    title: h.title || h.path,
    detail: h.text,
    detailSpans: h.at,
    actions: h.note
      ? [
          { label: 'Open the note', run: () => a.open(h.path) },
          { label: 'Show in plex', run: () => a.travel(h.path) },
        ]
      : [{ label: 'Open the document here', run: () => a.document(h.path, h.start, h.length) }],
  }));
}

function band<T>(title: string, answer: Answer<T> | undefined, items: (hits: T[]) => Item[]): Band {
  if (answer === undefined) return { title, items: [] };
  if ('failed' in answer) return { title, items: [], empty: 'The vault could not answer' };
  const made = items(answer.hits);
  return made.length ? { title, items: made } : { title, items: [], empty: 'Nothing' };
}

const emptyAnswer = (a: Answer<unknown> | undefined) =>
  a !== undefined && !('failed' in a) && a.hits.length === 0;

export function searchBands(
  typed: string,
  answers: Answers,
  meaning: Meaning | undefined,
  front: { title: string } | undefined,
  a: SearchActions,
): Band[] {
  const silence = meaningSilence(meaning);
  const bands = [
    band('Names', answers.names, (h) => nameItems(h, a)),
    band('Text', answers.words, (h) => passageItems('words', h, a)),
    silence !== undefined
      ? { title: 'Meaning', items: [], empty: silence }
      : band('Meaning', answers.meaning, (h) => passageItems('meaning', h, a)),
  ];
  const name = typed.trim();
  const meaningEmpty = silence !== undefined || emptyAnswer(answers.meaning);
  if (name !== '' && emptyAnswer(answers.names) && emptyAnswer(answers.words) && meaningEmpty) {
    const actions = [{ label: 'Create a note called', run: () => a.create(name) }];
    if (front) {
      actions.push(
        { label: 'Create it as a child', run: () => a.create(name, 'child') },
        { label: 'Create it as a parent', run: () => a.create(name, 'parent') },
        { label: 'Create it as a jump', run: () => a.create(name, 'jump') },
      );
    }
    bands.push({
      title: 'Nothing was found',
      items: [{ key: 'create', title: `Create a note called ${quoted(name)}`, detail: front?.title, actions }],
    });
  }
  return bands;
}

// The questions of one keystroke, with answers handed on as they come.
export interface Asking {
  names(query: string, limit: number, signal: AbortSignal): Promise<NameHit[]>;
  words(query: string, limit: number, signal: AbortSignal): Promise<PassageHit[]>;
  meaning(query: string, limit: number, signal: AbortSignal): Promise<PassageHit[]>;
}

export interface Timers {
  set(f: () => void, ms: number): unknown;
  clear(t: unknown): void;
}

const realTimers: Timers = {
  set: (f, ms) => setTimeout(f, ms),
  clear: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
};

// Sends the three questions 120 ms after the last keystroke; `answered` gets the answers of the
// newest keystroke only, each time one more band answers.
export function searcher(
  ask: Asking,
  answered: (typed: string, answers: Answers) => void,
  options: { meaning?: () => boolean; timers?: Timers } = {},
) {
  const timers = options.timers ?? realTimers;
  let timer: unknown;
  let current: AbortController | undefined;

  function send(typed: string) {
    current?.abort();
    const ctrl = new AbortController();
    current = ctrl;
    const answers: Answers = {};
    const query = typed.trim();
    const one = <T>(key: keyof Answers, p: Promise<T[]>) =>
      p.then(
        (hits) => ({ hits }),
        (e: unknown) => ({ failed: describe(e) }),
      ).then((r) => {
        if (ctrl.signal.aborted) return;
        (answers as Record<string, unknown>)[key] = r;
        answered(typed, { ...answers });
      });
    void one('names', ask.names(query, searchLimit, ctrl.signal));
    void one('words', ask.words(query, searchLimit, ctrl.signal));
    if (options.meaning?.() ?? true) void one('meaning', ask.meaning(query, searchLimit, ctrl.signal));
  }

  return {
    typed(text: string) {
      if (timer !== undefined) timers.clear(timer);
      timer = undefined;
      if (text.trim() === '') {
        current?.abort();
        current = undefined;
        answered(text, {});
        return;
      }
      timer = timers.set(() => {
        timer = undefined;
        send(text);
      }, searchWait);
    },
    stop() {
      if (timer !== undefined) timers.clear(timer);
      current?.abort();
    },
  };
}
