// Mod-Enter ticks the task boxes on the cursors' lines from the keyboard, as a click on a box
// does: only the character between the brackets changes.
import type { StateCommand } from '@codemirror/state';

import { ticked } from './tables';

const taskLine = /^(?:[ \t]*>[ \t]?)*[ \t]*(?:[-+*]|\d{1,9}[.)])[ \t]+\[([ xX])\]/;

export const tickTask: StateCommand = ({ state, dispatch }) => {
  const changes: { from: number; to: number; insert: string }[] = [];
  const seen = new Set<number>();
  for (const r of state.selection.ranges) {
    for (let n = state.doc.lineAt(r.from).number; n <= state.doc.lineAt(r.to).number; n++) {
      if (seen.has(n)) continue;
      seen.add(n);
      const line = state.doc.line(n);
      const m = taskLine.exec(line.text);
      if (!m) continue;
      const at = line.from + m[0].length - 2;
      changes.push({ from: at, to: at + 1, insert: ticked(`[${m[1]}]`) });
    }
  }
  if (!changes.length) return false;
  dispatch(state.update({ changes, userEvent: 'input.tick' }));
  return true;
};
