// Tables drawn as grids, with a button to add a column and one to add a row. A table whose
// lines hold a cursor shows as written. Grids replace whole lines, which only a state field may
// do; the field walks the block structure of the parsed part of the note, not its text.
import { syntaxTree } from '@codemirror/language';
import { type EditorState, type Range, StateField } from '@codemirror/state';
import { Decoration, type DecorationSet, EditorView, WidgetType } from '@codemirror/view';

import { endAt, realChange, realOffset } from './breaks';
import { editing, focusField } from './preview';
import { addColumn, addRow, alignments, cellsOf, prefixOf } from './tables';

// The table's lines in the document, from the line that holds `from`.
function tableLines(state: EditorState, from: number, count: number) {
  const first = state.doc.lineAt(from).number;
  const lines = [];
  for (let n = first; n < first + count && n <= state.doc.lines; n++) lines.push(state.doc.line(n));
  return lines;
}

class Grid extends WidgetType {
  constructor(readonly rows: readonly string[]) {
    super();
  }
  eq(other: Grid) {
    return other.rows.length === this.rows.length && other.rows.every((r, i) => r === this.rows[i]);
  }
  // The table's lines as they stand now (the grid may have moved since it was drawn).
  private lines(view: EditorView, dom: HTMLElement) {
    return tableLines(view.state, view.posAtDOM(dom), this.rows.length);
  }
  toDOM(view: EditorView) {
    const wrap = document.createElement('div');
    wrap.className = 'tv-table';
    // A table inside a quote or a list sits where its text does.
    const prefix = prefixOf(this.rows[0] ?? '');
    if (prefix.includes('>')) wrap.classList.add('tv-quote');
    const indent = /^[ \t]*/.exec(prefix)![0].length;
    if (indent) wrap.style.marginLeft = `${indent}ch`;
    const table = document.createElement('table');
    const aligns = alignments(this.rows[1] ?? '');
    this.rows.forEach((row, i) => {
      if (i === 1) return; // the delimiter row
      const tr = document.createElement('tr');
      const cells = cellsOf(row);
      const columns = Math.max(aligns.length, 1);
      for (let c = 0; c < columns; c++) {
        const cell = document.createElement(i === 0 ? 'th' : 'td');
        cell.textContent = cells[c]?.text ?? '';
        const align = aligns[c];
        if (align) cell.style.textAlign = align;
        // A press on a cell puts the cursor into that cell's text, which shows the table as written.
        cell.addEventListener('mousedown', (e) => {
          e.preventDefault();
          const line = this.lines(view, wrap)[i];
          if (!line) return;
          const found = cellsOf(line.text)[c];
          const at = found ? line.from + found.from + found.text.length : line.to;
          view.dispatch({ selection: { anchor: at }, scrollIntoView: true });
          view.focus();
        });
        tr.append(cell);
      }
      table.append(tr);
    });
    const actions = document.createElement('div');
    actions.className = 'tv-table-actions';
    const button = (label: string, act: () => void) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.textContent = label;
      b.addEventListener('mousedown', (e) => e.preventDefault());
      b.addEventListener('click', (e) => {
        e.preventDefault();
        act();
      });
      return b;
    };
    actions.append(
      button('Add a column', () => {
        const lines = this.lines(view, wrap);
        const edits = addColumn(lines.map((l) => l.text));
        view.dispatch({
          changes: edits.map((e) => ({ from: lines[e.line].from + e.at, insert: e.insert })),
          userEvent: 'input.table',
        });
      }),
      button('Add a row', () => {
        const lines = this.lines(view, wrap);
        const last = lines[lines.length - 1];
        // The new row ends its line as the table's own lines do.
        const end = endAt(view.state, lines[0].to);
        const { insert, cursor } = addRow(
          lines.map((l) => l.text),
          end,
        );
        const at = realOffset(view.state, last.to);
        const spec = realChange(view.state, at, at, insert);
        const docCursor = last.to + 1 + (cursor - end.length);
        view.dispatch({ ...spec, selection: { anchor: docCursor }, userEvent: 'input.table', scrollIntoView: true });
        view.focus();
      }),
    );
    wrap.append(table, actions);
    return wrap;
  }
  ignoreEvent() {
    return true;
  }
}

// The grids of the note's tables. `before` holds the grids of the state before this one, already
// mapped into it, with the stretches that changed: a grid whose table no change touched is
// kept as it was, so an unchanged set of grids stays the same set (which keeps every keypress
// from comparing the decorations of the whole note).
function grids(
  state: EditorState,
  before?: { set: DecorationSet; changed: [number, number][] },
): DecorationSet {
  const out: Range<Decoration>[] = [];
  const doc = state.doc;
  const kept = new Map<number, Range<Decoration>>();
  if (before)
    for (const c = before.set.iter(); c.value; c.next()) kept.set(c.from, c.value.range(c.from, c.to));
  let same = true;
  syntaxTree(state).iterate({
    enter(ref) {
      switch (ref.name) {
        case 'Document':
        case 'Blockquote':
        case 'BulletList':
        case 'OrderedList':
        case 'ListItem':
          return; // blocks that may hold a table
        case 'Table': {
          if (editing(state, ref.from, ref.to)) return false;
          const first = doc.lineAt(ref.from);
          const last = ref.to <= first.to ? first : doc.lineAt(ref.to);
          const old = kept.get(first.from);
          const touched = before?.changed.some(([f, t]) => t >= first.from && f <= last.to) ?? true;
          if (old && old.to === last.to && !touched) {
            out.push(old);
            kept.delete(first.from);
            return false;
          }
          same = false;
          const rows = tableLines(state, first.from, last.number - first.number + 1).map((l) => l.text);
          out.push(Decoration.replace({ widget: new Grid(rows), block: true }).range(first.from, last.to));
          return false;
        }
        default:
          return false;
      }
    },
  });
  if (before && same && kept.size === 0) return before.set;
  return Decoration.set(out, true);
}

export const tableField = StateField.define<DecorationSet>({
  create: (state) => grids(state),
  update(v, tr) {
    if (
      tr.docChanged ||
      tr.selection ||
      tr.state.field(focusField) !== tr.startState.field(focusField) ||
      syntaxTree(tr.state) !== syntaxTree(tr.startState)
    ) {
      const changed: [number, number][] = [];
      tr.changes.iterChangedRanges((_fa, _ta, fromB, toB) => changed.push([fromB, toB]));
      return grids(tr.state, { set: v.map(tr.changes), changed });
    }
    return v;
  },
  provide: (f) => EditorView.decorations.from(f),
});
