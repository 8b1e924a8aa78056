import { describe, expect, test } from 'vitest';

import { pictureAddress } from './pictures';
import { addColumn, addRow, alignments, cellsOf, ticked } from './tables';

const applyEdits = (lines: string[], edits: ReturnType<typeof addColumn>) =>
  lines.map((line, i) => {
    const e = edits.find((x) => x.line === i);
    return e ? line.slice(0, e.at) + e.insert + line.slice(e.at) : line;
  });

describe('tables', () => {
  test.each([
    ['| a | b |', ['a', 'b']],
    ['a | b', ['a', 'b']],
    ['|a|b', ['a', 'b']],
    ['| `x|y` | b\\|c |', ['`x|y`', 'b\\|c']],
    ['> | quoted | cell |  ', ['quoted', 'cell']],
    ['| | empty |', ['', 'empty']],
  ])('the cells of %j', (line, want) => expect(cellsOf(line).map((c) => c.text)).toEqual(want));

  test('a cell knows where its text begins', () => {
    const line = '|  one | two|';
    expect(cellsOf(line).map((c) => line.slice(c.from, c.from + c.text.length))).toEqual(['one', 'two']);
  });

  test('alignments come from the delimiter row', () => {
    expect(alignments('| :-- | :-: | --: | --- |')).toEqual(['left', 'center', 'right', undefined]);
  });

  test.each([
    [
      'closed rows',
      ['| a | b |', '|---|---|', '| 1 | 2 |  '],
      ['| a | b |   |', '|---|---| --- |', '| 1 | 2 |   |  '],
    ],
    ['open rows', ['a | b', '--- | ---', '1 | 2'], ['a | b |   |', '--- | --- | --- |', '1 | 2 |   |']],
    ['an escaped pipe at the end is no edge', ['a | b\\|', '--|--'], ['a | b\\| |   |', '--|-- | --- |']],
  ])('a new column on %s', (_name, lines, want) => {
    const out = applyEdits(lines, addColumn(lines));
    expect(out).toEqual(want);
    // Every row now has one more cell than the table had columns.
    for (const line of out) expect(cellsOf(line)).toHaveLength(cellsOf(lines[1]).length + 1);
  });

  test.each([
    ['\n', ['| a | b |', '|---|---|'], '\n|  |  |', 3],
    ['\r\n', ['> | a |', '> |---|'], '\r\n> |  |', 6],
  ])('a new row after the table uses its line end %j', (end, lines, insert, cursor) => {
    expect(addRow(lines, end)).toEqual({ insert, cursor });
    expect(cellsOf(insert.slice(end.length))).toHaveLength(cellsOf(lines[1]).length);
  });

  test('ticking turns only the mark between the brackets', () => {
    expect([ticked('[ ]'), ticked('[x]'), ticked('[X]')]).toEqual(['x', ' ', ' ']);
  });
});

describe('picture addresses', () => {
  const origin = 'http://127.0.0.1:4000';
  test.each([
    ['/pictures/a.png', 'http://127.0.0.1:4000/pictures/a.png'],
    ['http://127.0.0.1:4000/x.png', 'http://127.0.0.1:4000/x.png'],
    ['</with blank.png>', 'http://127.0.0.1:4000/with%20blank.png'],
    ['https://example.org/x.png', undefined],
    ['//example.org/x.png', undefined],
    ['http://127.0.0.1:4001/x.png', undefined],
    ['data:image/png;base64,AAAA', undefined],
    ['javascript:alert(1)', undefined],
    ['file:///etc/passwd', undefined],
    ['pictures/a.png', undefined],
    ['../a.png', undefined],
    ['', undefined],
  ])('%j', (written, want) => expect(pictureAddress(written, origin)).toBe(want));
});
