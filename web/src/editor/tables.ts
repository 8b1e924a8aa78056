// Markdown tables as rows of cells, and the edits that add a column or a row. Rows are the
// table's lines without their line ends; offsets are into one line.

export interface Cell {
  text: string; // trimmed
  from: number; // where the cell's text begins in its line (after its leading blanks)
}

// What stands before a table's first pipe or cell on every line: indentation and quote marks.
export function prefixOf(line: string): string {
  return /^[ \t]*(?:>[ \t]?)*[ \t]*/.exec(line)![0];
}

// The cells of one table line. A pipe escaped with "\" or inside a code span does not part
// cells; the outer pipes are optional.
export function cellsOf(line: string): Cell[] {
  const start = prefixOf(line).length;
  const bounds: number[] = [];
  let ticks = 0;
  for (let i = start; i < line.length; i++) {
    const c = line[i];
    if (c === '\\') i++;
    else if (c === '`') {
      let n = 1;
      while (line[i + n] === '`') n++;
      // A run opens a code span, and only a run of the same length closes it.
      if (ticks === 0) ticks = n;
      else if (ticks === n) ticks = 0;
      i += n - 1;
    } else if (c === '|' && ticks === 0) bounds.push(i);
  }
  let end = line.length;
  while (end > start && /[ \t]/.test(line[end - 1])) end--;
  const edges = [start - 1, ...bounds, end];
  if (bounds[0] !== undefined && line.slice(start, bounds[0]).trim() === '') edges.shift();
  if (bounds.at(-1) !== undefined && bounds.at(-1) === end - 1) edges.pop();
  const cells: Cell[] = [];
  for (let i = 0; i + 1 < edges.length; i++) {
    const raw = line.slice(edges[i] + 1, edges[i + 1]);
    const lead = raw.length - raw.trimStart().length;
    cells.push({ text: raw.trim(), from: edges[i] + 1 + lead });
  }
  return cells;
}

export type Align = 'left' | 'center' | 'right' | undefined;

// The alignment of each column, from the delimiter row (the table's second line).
export function alignments(delimiter: string): Align[] {
  return cellsOf(delimiter).map(({ text }) => {
    const left = text.startsWith(':');
    const right = text.endsWith(':');
    return left && right ? 'center' : right ? 'right' : left ? 'left' : undefined;
  });
}

export interface LineEdit {
  line: number; // index into the table's lines
  at: number; // offset in that line
  insert: string;
}

// One more column at the right of every row: an empty cell, "---" in the delimiter row. A row
// that ends without a pipe gets one, so the new cell is a cell.
export function addColumn(lines: readonly string[]): LineEdit[] {
  return lines.map((line, i) => {
    let end = line.length;
    while (end > 0 && /[ \t]/.test(line[end - 1])) end--;
    const cell = i === 1 ? ' --- |' : '   |';
    const closed = end > 0 && line[end - 1] === '|' && line[end - 2] !== '\\';
    return { line: i, at: end, insert: closed ? cell : ' |' + cell };
  });
}

// One more empty row below the last: the text to put after the table's last line, beginning
// with the table's line end. `cursor` is where the new row's first cell begins in that text.
export function addRow(lines: readonly string[], lineEnd: string): { insert: string; cursor: number } {
  const columns = Math.max(1, cellsOf(lines[1] ?? lines[0] ?? '').length);
  const prefix = prefixOf(lines[0] ?? '');
  return {
    insert: lineEnd + prefix + '|' + '  |'.repeat(columns),
    cursor: lineEnd.length + prefix.length + 2,
  };
}

// The task box's next state: "[ ]" becomes "[x]", "[x]" or "[X]" becomes "[ ]". Only the
// character between the brackets changes.
export function ticked(marker: string): string {
  return marker[1] === ' ' ? 'x' : ' ';
}
