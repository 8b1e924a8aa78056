// A change from outside the editor (a reread, an agent's edit): only the smallest change is
// applied, it stays out of the undo history, and every cursor stays at its line and column.
import { Annotation, EditorSelection, EditorState, Transaction, type TransactionSpec } from '@codemirror/state';

import { realChange, realText } from './breaks';
import { smallestChange } from './smallest';

// Marks the transactions that did not come from the person.
export const fromOutside = Annotation.define<boolean>();

// The transaction that turns the note's text into `next`; undefined when nothing changes.
export function outsideChange(state: EditorState, next: string): TransactionSpec | undefined {
  const old = realText(state);
  if (old === next) return undefined;
  const where = state.selection.ranges.map((r) => [lineColumn(state, r.anchor), lineColumn(state, r.head)]);
  let { from, to, insert } = smallestChange(old, next);
  // A change never starts or ends inside a "\r\n", nor leaves a "\r" and a "\n" that it
  // brings together as two breaks: the break it touches is taken in whole.
  const end = from + insert.length; // where the change ends in the new text
  if (from > 0 && old[from - 1] === '\r' && (old[from] === '\n' || next[from] === '\n')) {
    from--;
    insert = '\r' + insert;
  }
  if (to < old.length && old[to] === '\n' && (old[to - 1] === '\r' || next[end - 1] === '\r')) {
    to++;
    insert += '\n';
  }
  const spec = realChange(state, from, to, insert, next);
  const changed = state.update(spec);
  const doc = changed.state.doc;
  const at = ([line, column]: [number, number]) => {
    const l = doc.line(Math.min(line, doc.lines));
    return Math.min(l.from + column, l.to);
  };
  return {
    ...spec,
    selection: EditorSelection.create(
      where.map(([a, h]) => EditorSelection.range(at(a), at(h))),
      state.selection.mainIndex,
    ),
    annotations: [Transaction.addToHistory.of(false), fromOutside.of(true)],
  };
}

function lineColumn(state: EditorState, pos: number): [number, number] {
  const line = state.doc.lineAt(pos);
  return [line.number, pos - line.from];
}
