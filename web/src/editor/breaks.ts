// The note's own line ends, kept beside CodeMirror's document. The document splits lines at any
// of "\n", "\r\n" and "\r" and holds no line ends itself; this field remembers, for every line
// break whose end differs from the note's usual one, which end it was. Breaks the person makes
// (Enter, a paste) carry the usual end. From the two, `realText` gives back the note byte for
// byte, and offsets convert between the note's text and the document.
import { invertedEffects } from '@codemirror/commands';
import {
  EditorState,
  MapMode,
  type Range,
  RangeSet,
  RangeValue,
  StateEffect,
  StateField,
  Text,
  type TransactionSpec,
} from '@codemirror/state';

import { firstLineEnd, type LineEnd, splitLines } from './lineEnds';

// A break whose end is not the usual one, as a range over its one-character place in the
// document (the "\n" that `Text` stands in for it). Deleting the break deletes the range.
class OtherEnd extends RangeValue {
  constructor(readonly end: LineEnd) {
    super();
  }
  eq(other: OtherEnd) {
    return other.end === this.end;
  }
}
OtherEnd.prototype.startSide = 1;
OtherEnd.prototype.endSide = -1;
OtherEnd.prototype.mapMode = MapMode.TrackDel;

const ends: Record<LineEnd, OtherEnd> = {
  '\n': new OtherEnd('\n'),
  '\r\n': new OtherEnd('\r\n'),
  '\r': new OtherEnd('\r'),
};

export interface LineEnds {
  usual: LineEnd;
  others: RangeSet<OtherEnd>;
  text: string; // the note's text, kept up to date change by change
}

// The breaks in document text [from, from + inserted length) get these other ends; the ends
// this stretch held before are forgotten.
const setEnds = StateEffect.define<{ from: number; to: number; others: Range<OtherEnd>[] }>({
  map: (v, changes) => ({
    ...v,
    from: changes.mapPos(v.from, 1),
    to: changes.mapPos(v.to, 1),
    others: v.others.map((r) => r.value.range(changes.mapPos(r.from, 1), changes.mapPos(r.to, 1))),
  }),
});
// The whole text changed its usual end: start afresh.
const resetEnds = StateEffect.define<{ usual: LineEnd; others: RangeSet<OtherEnd> }>();

export const lineEndsField = StateField.define<LineEnds>({
  create: () => ({ usual: '\n', others: RangeSet.empty, text: '' }),
  update(v, tr) {
    let others = tr.docChanged ? v.others.map(tr.changes) : v.others;
    let usual = v.usual;
    let reset = false;
    for (const e of tr.effects) {
      if (e.is(resetEnds)) {
        ({ usual, others } = e.value);
        reset = true;
      } else if (e.is(setEnds)) {
        const { from, to } = e.value;
        others = others.update({
          filterFrom: from,
          filterTo: to,
          filter: (f, t) => f < from || t > to,
          add: e.value.others,
          sort: true,
        });
      }
    }
    if (!tr.docChanged && others === v.others && usual === v.usual) return v;
    const now = { doc: tr.newDoc, usual, others };
    if (reset) return { usual, others, text: sliceReal(now, 0, tr.newDoc.length) };
    // Only the changed stretches are read again; the rest of the text is kept as it was.
    const then = { doc: tr.startState.doc, usual: v.usual, others: v.others };
    const parts: string[] = [];
    let at = 0;
    tr.changes.iterChanges((fromA, toA, fromB, toB) => {
      const a = offsetIn(then, fromA);
      parts.push(v.text.slice(at, a), sliceReal(now, fromB, toB));
      at = offsetIn(then, toA);
    });
    parts.push(v.text.slice(at));
    return { usual, others, text: parts.join('') };
  },
});

// A document with its line ends.
interface Ends {
  doc: Text;
  usual: LineEnd;
  others: RangeSet<OtherEnd>;
}

// The note's text of document stretch [from, to).
function sliceReal({ doc, usual, others }: Ends, from: number, to: number): string {
  const parts: string[] = [];
  let at = from;
  for (const c = others.iter(from); c.value && c.from < to; c.next()) {
    if (c.from < from) continue;
    parts.push(doc.sliceString(at, c.from, usual), c.value.end);
    at = c.to;
  }
  parts.push(doc.sliceString(at, to, usual));
  return parts.join('');
}

// How many more code units the note holds than the document before document line `line`
// (1-based) begins.
function extraBefore({ doc, usual, others }: Ends, line: number): number {
  let extra = (line - 1) * (usual.length - 1);
  const start = doc.line(line).from;
  if (start > 0)
    others.between(0, start - 1, (from, _to, value) => {
      if (from < start) extra += value.end.length - usual.length;
    });
  return extra;
}

function offsetIn(ends: Ends, pos: number): number {
  return pos + extraBefore(ends, ends.doc.lineAt(pos).number);
}

const endsOf = (state: EditorState): Ends => ({ doc: state.doc, ...state.field(lineEndsField) });

// Undoing a deletion brings its breaks back with the ends they had: the history keeps, beside
// each change, the other ends it deleted.
const endsInHistory = invertedEffects.of((tr) => {
  if (!tr.docChanged) return [];
  const { others } = tr.startState.field(lineEndsField);
  if (others.size === 0) return [];
  const out: StateEffect<unknown>[] = [];
  tr.changes.iterChangedRanges((fromA, toA) => {
    others.between(fromA, toA, (from, to, value) => {
      if (from >= fromA && to <= toA) out.push(setEnds.of({ from, to, others: [value.range(from, to)] }));
    });
  });
  return out;
});

// The document lines of `text` and the ends its breaks carry when `usual` is the usual end;
// `at` is where the text's first character lands in the document.
function docForm(text: string, usual: LineEnd, at = 0) {
  const { lines, ends: found } = splitLines(text);
  const others: Range<OtherEnd>[] = [];
  let pos = at;
  for (let i = 0; i < found.length; i++) {
    pos += lines[i].length;
    if (found[i] !== usual) others.push(ends[found[i]].range(pos, pos + 1));
    pos += 1;
  }
  return { lines, others };
}

// The state's document and line-end field for a note's text.
export function notePieces(text: string) {
  const usual = firstLineEnd(text);
  const { lines, others } = docForm(text, usual);
  return {
    doc: Text.of(lines),
    field: [lineEndsField.init(() => ({ usual, others: RangeSet.of(others, true), text })), endsInHistory],
  };
}

// The note's text, byte for byte.
export function realText(state: EditorState): string {
  return state.field(lineEndsField).text;
}

// The end of the break at document position `pos` (a line's end).
export function endAt(state: EditorState, pos: number): LineEnd {
  const { usual, others } = state.field(lineEndsField);
  let found: LineEnd = usual;
  others.between(pos, pos + 1, (from, _to, value) => {
    if (from === pos) {
      found = value.end;
      return false;
    }
  });
  return found;
}

// The note-text offset of a document position.
export function realOffset(state: EditorState, pos: number): number {
  return offsetIn(endsOf(state), pos);
}

// The document position of a note-text offset; an offset inside a two-character end counts as
// the end of its line.
export function docOffset(state: EditorState, offset: number): number {
  const doc = state.doc;
  const ends = endsOf(state);
  let low = 1;
  let high = doc.lines;
  // The last line whose note-text start is at or before `offset`.
  while (low < high) {
    const mid = (low + high + 1) >> 1;
    if (doc.line(mid).from + extraBefore(ends, mid) <= offset) low = mid;
    else high = mid - 1;
  }
  const line = doc.line(low);
  const start = line.from + extraBefore(ends, low);
  return Math.min(line.to, line.from + Math.max(0, offset - start));
}

// A change of the note's text as a transaction: note-text offsets [from, to) take `insert`,
// whose line ends are kept as written. The offsets must not fall inside a "\r\n". When `after`
// (the whole text after the change) begins with another line end than the usual one, that end
// becomes the usual one and every break's end is read again from `after`; the document still
// changes only in [from, to).
export function realChange(
  state: EditorState,
  from: number,
  to: number,
  insert: string,
  after?: string,
): TransactionSpec {
  const { usual } = state.field(lineEndsField);
  const docFrom = docOffset(state, from);
  const docTo = docOffset(state, to);
  const { lines, others } = docForm(insert, usual, docFrom);
  const inserted = Text.of(lines);
  const changes = { from: docFrom, to: docTo, insert: inserted };
  const nextUsual = after === undefined ? usual : firstLineEnd(after);
  if (after !== undefined && nextUsual !== usual && /[\r\n]/.test(after)) {
    const whole = docForm(after, nextUsual);
    return { changes, effects: resetEnds.of({ usual: nextUsual, others: RangeSet.of(whole.others, true) }) };
  }
  return { changes, effects: setEnds.of({ from: docFrom, to: docFrom + inserted.length, others }) };
}


// The note's text read afresh from the document and its ends (what `realText` keeps up to date).
export function readText(state: EditorState): string {
  return sliceReal(endsOf(state), 0, state.doc.length);
}
