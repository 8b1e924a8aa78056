// Enter: a new line that carries on a list or a quote, and otherwise a plain line break. Unlike
// CodeMirror's own commands it never trims the blanks at the end of the line left behind (two
// blanks there are a Markdown line break, and the note is the person's, byte for byte); it does
// take away the marker of an empty list item, which is how a list is ended.
import { insertNewline } from '@codemirror/commands';
import { insertNewlineContinueMarkup } from '@codemirror/lang-markdown';
import { EditorSelection, type StateCommand, type Transaction } from '@codemirror/state';

const onlyMarkup = /^[\s>]*(?:(?:[-+*]|\d+[.)])(?:\s+\[[ xX]\])?)?\s*$/;

export const enter: StateCommand = ({ state, dispatch }) => {
  let continued: Transaction | undefined;
  if (!insertNewlineContinueMarkup({ state, dispatch: (tr) => (continued = tr) }) || !continued)
    return insertNewline({ state, dispatch });
  const main = state.selection.main;
  if (state.selection.ranges.length > 1 || !main.empty) {
    dispatch(continued);
    return true;
  }
  const pos = main.head;
  const line = state.doc.lineAt(pos);
  let trimmedFrom = pos;
  let inserted = '';
  continued.changes.iterChanges((fromA, toA, _fromB, _toB, text) => {
    if (toA === pos) {
      trimmedFrom = fromA;
      inserted = text.toString();
    }
  });
  const before = line.text.slice(0, trimmedFrom - line.from);
  // Only blanks after words were taken: put the line break after them instead.
  if (trimmedFrom < pos && trimmedFrom >= line.from && !onlyMarkup.test(before) && inserted) {
    dispatch(
      state.update({
        changes: { from: pos, insert: inserted },
        selection: EditorSelection.cursor(pos + inserted.length),
        scrollIntoView: true,
        userEvent: 'input',
      }),
    );
    return true;
  }
  dispatch(continued);
  return true;
};
