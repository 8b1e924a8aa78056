// Tables drawn as grids, with a button to add a column and one to add a row. A table whose
// lines hold a cursor shows as written. Grids replace whole lines, which only a state field may
// do; the field walks the block structure of the parsed part of the note, not its text.
import { syntaxTree } from '@codemirror/language';
import { type EditorState, type Range, StateEffect, StateField } from '@codemirror/state';
import { Decoration, type DecorationSet, EditorView, ViewPlugin, type ViewUpdate, WidgetType } from '@codemirror/view';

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
        if (!stillTable(lines)) return;
        const edits = addColumn(lines.map((l) => l.text));
        view.dispatch({
          changes: edits.map((e) => ({ from: lines[e.line].from + e.at, insert: e.insert })),
          userEvent: 'input.table',
        });
      }),
      button('Add a row', () => {
        const lines = this.lines(view, wrap);
        if (!stillTable(lines)) return;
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

// Whether the lines from `from` look like a table: a header and a delimiter row. Buttons check
// it before they edit, in case the text stopped being a table since the grid was drawn.
function stillTable(lines: readonly { text: string }[]): boolean {
  const delimiter = cellsOf(lines[1]?.text ?? '');
  return delimiter.length > 0 && delimiter.every((c) => /^:?-+:?$/.test(c.text));
}

// The grid of each table that overlaps [from, to], as ranges.
function gridsIn(state: EditorState, from: number, to: number, out: Range<Decoration>[], seen: Set<number>) {
  const doc = state.doc;
  syntaxTree(state).iterate({
    from,
    to,
    enter(ref) {
      switch (ref.name) {
        case 'Document':
        case 'Blockquote':
        case 'BulletList':
        case 'OrderedList':
        case 'ListItem':
          return; // blocks that may hold a table
        case 'Table': {
          const first = doc.lineAt(ref.from);
          if (seen.has(first.from) || editing(state, ref.from, ref.to)) return false;
          seen.add(first.from);
          const last = ref.to <= first.to ? first : doc.lineAt(ref.to);
          const rows = tableLines(state, first.from, last.number - first.number + 1).map((l) => l.text);
          out.push(Decoration.replace({ widget: new Grid(rows), block: true }).range(first.from, last.to));
          return false;
        }
        default:
          return false;
      }
    },
  });
}

// Every grid of the note.
function allGrids(state: EditorState): DecorationSet {
  const out: Range<Decoration>[] = [];
  gridsIn(state, 0, state.doc.length, out, new Set());
  return Decoration.set(out, true);
}

// The grids drawn again where the text changed or a cursor came or went; the others kept as they
// were (mapped), so a keypress costs the same in a long note as in a short one.
function regridded(set: DecorationSet, state: EditorState, stretches: [number, number][]): DecorationSet {
  const doc = state.doc;
  const out: Range<Decoration>[] = [];
  const seen = new Set<number>();
  for (const [a, b] of stretches) {
    const from = doc.lineAt(Math.min(a, doc.length)).from;
    const to = doc.lineAt(Math.min(b, doc.length)).to;
    set = set.update({ filterFrom: from, filterTo: to, filter: () => false });
    gridsIn(state, from, to, out, seen);
  }
  return out.length ? set.update({ add: out, sort: true }) : set;
}

// Parsing a long note goes on in the background; the grids follow it now and then.
const regrid = StateEffect.define<null>();

export const tableField = StateField.define<DecorationSet>({
  create: allGrids,
  update(v, tr) {
    if (
      tr.effects.some((e) => e.is(regrid)) ||
      tr.state.field(focusField) !== tr.startState.field(focusField)
    )
      return allGrids(tr.state);
    if (!tr.docChanged && !tr.selection) return v;
    const stretches: [number, number][] = [];
    tr.changes.iterChangedRanges((_fa, _ta, fromB, toB) => stretches.push([fromB, toB]));
    for (const r of tr.startState.selection.ranges)
      stretches.push([tr.changes.mapPos(r.from, -1), tr.changes.mapPos(r.to, 1)]);
    for (const r of tr.state.selection.ranges) stretches.push([r.from, r.to]);
    return regridded(tr.docChanged ? v.map(tr.changes) : v, tr.state, stretches);
  },
  provide: (f) => EditorView.decorations.from(f),
});

// Asks for all grids again at most every 200 ms while the syntax tree grows or changes.
export const regridAfterParsing = ViewPlugin.fromClass(
  class {
    timer: ReturnType<typeof setTimeout> | undefined;
    constructor(readonly view: EditorView) {}
    update(u: ViewUpdate) {
      if (this.timer === undefined && syntaxTree(u.state) !== syntaxTree(u.startState))
        this.timer = setTimeout(() => {
          this.timer = undefined;
          this.view.dispatch({ effects: regrid.of(null) });
        }, 200);
    }
    destroy() {
      clearTimeout(this.timer);
    }
  },
);

// Up and down arrows go into a table instead of over its grid (a grid is one block to the
// cursor): the cursor lands on the table's first line going down, its last going up, and the
// table shows as written.
function intoTable(forward: boolean) {
  return (view: EditorView): boolean => {
    const sel = view.state.selection.main;
    if (!sel.empty) return false;
    const moved = view.moveVertically(sel, forward);
    let target: number | undefined;
    view.state.field(tableField).between(
      Math.min(sel.head, moved.head),
      Math.max(sel.head, moved.head),
      (from, to) => {
        if (forward && from > sel.head && from <= moved.head && target === undefined) target = from;
        if (!forward && to < sel.head && to >= moved.head) target = view.state.doc.lineAt(to).from;
      },
    );
    if (target === undefined) return false;
    view.dispatch({ selection: { anchor: target }, scrollIntoView: true, userEvent: 'select' });
    return true;
  };
}

export const tableKeys = [
  { key: 'ArrowDown', run: intoTable(true) },
  { key: 'ArrowUp', run: intoTable(false) },
];
