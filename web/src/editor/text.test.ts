import { EditorSelection, EditorState, Transaction } from '@codemirror/state';
import { describe, expect, test } from 'vitest';

import { docOffset, endAt, notePieces, readText, realChange, realOffset, realText } from './breaks';
import { firstLineEnd, splitLines } from './lineEnds';
import { outsideChange } from './outside';
import { smallestChange } from './smallest';

const stateOf = (text: string, selection?: EditorSelection) => {
  const { doc, field } = notePieces(text);
  return EditorState.create({ doc, selection, extensions: [field, EditorState.allowMultipleSelections.of(true)] });
};

// Texts that CodeMirror would change if it were let: every one must come back as it went in.
const awkward: [string, string][] = [
  ['empty', ''],
  ['crlf', 'one\r\ntwo\r\nthree'],
  ['mixed', 'a\nb\r\nc\rd\n\re'],
  ['bom, trailing blanks, no final newline', '\ufeff# Title  \n\tindented\u00a0nbsp  '],
  ['surrogate pairs', 'x 😀\r\n😀😀\r\n'],
  ['only breaks', '\r\n\n\r\r\n'],
  ['crlf then lone cr lf', 'a\r\n\r\n\n'],
];

describe('smallestChange', () => {
  test.each([
    ['identical', 'abc', 'abc', { from: 3, to: 3, insert: '' }],
    ['both empty', '', '', { from: 0, to: 0, insert: '' }],
    ['from empty', '', 'abc', { from: 0, to: 0, insert: 'abc' }],
    ['to empty', 'abc', '', { from: 0, to: 3, insert: '' }],
    ['middle', 'the cat sat', 'the dog sat', { from: 4, to: 7, insert: 'dog' }],
    ['repeated letters never overlap', 'aa', 'aaa', { from: 2, to: 2, insert: 'a' }],
    ['deletion in a run', 'aaa', 'aa', { from: 2, to: 3, insert: '' }],
    // U+1F600 and U+1F601 share their high half: the change takes the whole pair.
    ['pair sharing its high half', 'a😀b', 'a😁b', { from: 1, to: 3, insert: '😁' }],
    // U+1F600 and U+1F400 share their low half.
    ['pair sharing its low half', 'a😀b', 'a🐀b', { from: 1, to: 3, insert: '🐀' }],
    ['pair inserted beside a pair', '😀', '😀😀', { from: 2, to: 2, insert: '😀' }],
  ])('%s', (_name, old, next, want) => {
    const c = smallestChange(old, next);
    expect(c).toEqual(want);
    expect(old.slice(0, c.from) + c.insert + old.slice(c.to)).toBe(next);
  });
});

describe('line ends', () => {
  test.each([
    ['', '\n'],
    ['no break', '\n'],
    ['a\r\nb\nc', '\r\n'],
    ['a\rb\r\n', '\r'],
    ['a\nb\r\n', '\n'],
  ])('the first end of %j is %j', (text, end) => expect(firstLineEnd(text)).toBe(end));

  test('lines split at every kind of end, each kept', () => {
    expect(splitLines('a\r\nb\rc\n')).toEqual({ lines: ['a', 'b', 'c', ''], ends: ['\r\n', '\r', '\n'] });
  });

  test.each(awkward)('%s: the note comes back byte for byte', (_name, text) => {
    expect(realText(stateOf(text))).toBe(text);
  });

  test('offsets convert both ways across every kind of end', () => {
    const text = 'ab\r\ncd\nef\rgh\r\nij';
    const state = stateOf(text);
    for (let real = 0; real <= text.length; real++) {
      if (text[real - 1] === '\r' && text[real] === '\n') continue; // inside a "\r\n"
      const pos = docOffset(state, real);
      expect(realOffset(state, pos)).toBe(real);
      expect(state.doc.sliceString(pos, pos + 1, '\n')).toBe(
        text[real] === '\r' || text[real] === '\n' ? '\n' : (text[real] ?? ''),
      );
    }
  });

  test('a new line takes the note’s first end; other ends stay where they are', () => {
    let state = stateOf('one\r\ntwo\nthree');
    // Enter at the end of "two", then join "three" onto the line before it.
    state = state.update({ changes: { from: 7, insert: state.lineBreak } }).state;
    expect(realText(state)).toBe('one\r\ntwo\r\n\nthree');
    state = state.update({ changes: { from: 8, to: 9 } }).state;
    expect(realText(state)).toBe('one\r\ntwo\r\nthree');
    expect(endAt(state, 3)).toBe('\r\n');
  });

  test('a change of the note’s text keeps the ends it inserts', () => {
    let state = stateOf('a\nb');
    state = state.update(realChange(state, 1, 1, '\r\nx\r')).state;
    expect(realText(state)).toBe('a\r\nx\r\nb');
  });
});

describe('a change from outside', () => {
  const apply = (state: EditorState, next: string) => {
    const spec = outsideChange(state, next);
    return spec ? state.update(spec) : undefined;
  };

  test.each([
    ['crlf edit', 'one\r\ntwo\r\nthree', 'one\r\n2\r\nthree'],
    ['crlf becomes lf in one place', 'a\r\nb\r\nc', 'a\r\nb\nc'],
    ['lf becomes crlf in one place', 'a\nb\nc', 'a\nb\r\nc'],
    ['a lone cr joins a lf', 'a\rb', 'a\r\nb'],
    ['the usual end changes', 'a\nb\nc', 'a\r\nb\r\nc'],
    ['emptied', 'a\r\nb', ''],
    ['filled', '', '\ufeffx\r\ny'],
    ['pairs', '😀\r\n😀', '😀\r\n😁'],
    ['a deletion brings a cr and a lf together', 'a\rX\nb', 'a\r\nb'],
    ['a deletion parts a crlf', 'a\r\nb', 'a\rb'],
    ...awkward
      .filter(([, text]) => text.length > 1)
      .map(([name, text]): [string, string, string] => [`${name} reversed`, text, [...text].reverse().join('')]),
  ])('%s: the text becomes exactly the new one', (_name, old, next) => {
    const tr = apply(stateOf(old), next);
    expect(tr && realText(tr.state)).toBe(next);
  });

  test('only the smallest stretch changes, out of the undo history', () => {
    const old = 'line one\nline two\nline three';
    const tr = apply(stateOf(old), 'line one\nline 2\nline three')!;
    const touched: [number, number][] = [];
    tr.changes.iterChangedRanges((from, to) => touched.push([from, to]));
    expect(touched).toEqual([[14, 17]]);
    expect(tr.annotation(Transaction.addToHistory)).toBe(false);
  });

  test('when the first line end changes, the document still changes only where the text did', () => {
    const state = stateOf('a\nb\nc\r\nd');
    const tr = apply(state, 'a\r\nb\nc\r\nd')!;
    const touched: [number, number][] = [];
    tr.changes.iterChangedRanges((from, to) => touched.push([from, to]));
    expect(touched).toEqual([[1, 2]]);
    expect(realText(tr.state)).toBe('a\r\nb\nc\r\nd');
    // Enter now makes the new usual end.
    const typed = tr.state.update({ changes: { from: tr.state.doc.length, insert: tr.state.lineBreak } }).state;
    expect(realText(typed)).toBe('a\r\nb\nc\r\nd\r\n');
  });

  test('the same text changes nothing', () => {
    expect(outsideChange(stateOf('a\r\nb'), 'a\r\nb')).toBeUndefined();
  });

  test('cursors stay at their line and column', () => {
    // Cursor at line 3 column 2 ("th|ree"), a selection over line 2 columns 1-3.
    const old = 'one\ntwo\nthree';
    const state = stateOf(old, EditorSelection.create([EditorSelection.cursor(10), EditorSelection.range(5, 7)]));
    const tr = apply(state, 'a much longer first line\ntwo\nthree')!;
    const doc = tr.state.doc;
    const [range, cursor] = tr.state.selection.ranges;
    expect([doc.lineAt(cursor.head).number, cursor.head - doc.lineAt(cursor.head).from]).toEqual([3, 2]);
    expect([range.from - doc.line(2).from, range.to - doc.line(2).from]).toEqual([1, 3]);
  });

  test('a cursor whose line got shorter or went stays inside the text', () => {
    const state = stateOf('one\ntwo\nthree', EditorSelection.single(13));
    const tr = apply(state, 'one\nt')!;
    expect(tr.state.selection.main.head).toBe(5);
  });
});

test('any text turned into any other by outside changes comes out exact', () => {
  // A small seeded generator over the characters that matter here.
  let seed = 7;
  const random = (n: number) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  const pieces = ['a', 'b', '\r', '\n', '\r\n', '😀', ' ', '\ufeff'];
  const textOf = () => Array.from({ length: random(12) }, () => pieces[random(pieces.length)]).join('');
  let state = stateOf(textOf());
  for (let i = 0; i < 2000; i++) {
    const next = textOf();
    const spec = outsideChange(state, next);
    if (spec) state = state.update(spec).state;
    expect(realText(state)).toBe(next);
  }
});

test('the text kept change by change is the text read afresh', () => {
  let seed = 11;
  const random = (n: number) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  const pieces = ['a', '\n', 'bc', '😀', '\r\n'];
  let state = stateOf('a\r\nb\nc\rd\r\n\r\ne');
  for (let i = 0; i < 1000; i++) {
    const len = state.doc.length;
    const from = random(len + 1);
    const to = Math.min(len, from + random(4));
    const insert = Array.from({ length: random(3) }, () => pieces[random(pieces.length)]).join('');
    // The person's edits and, now and then, one from outside.
    if (i % 5 === 4) {
      const real = realText(state);
      const a = realOffset(state, from);
      const spec = outsideChange(state, real.slice(0, a) + insert + real.slice(a));
      if (spec) state = state.update(spec).state;
    } else state = state.update({ changes: { from, to, insert } }).state;
    expect(realText(state)).toBe(readText(state));
  }
});

test('undo and redo bring back the line ends a deletion took', async () => {
  const { history, undo, redo } = await import('@codemirror/commands');
  const note = 'one\r\ntwo\nthree\rfour\r\nfive';
  const { doc, field } = notePieces(note);
  let state = EditorState.create({ doc, extensions: [field, history()] });
  const run = (command: typeof undo) => command({ state, dispatch: (tr) => (state = tr.state) });
  // Delete from inside "two" to inside "four", then type.
  state = state.update({ changes: { from: 5, to: 16, insert: 'X' }, userEvent: 'delete' }).state;
  expect(realText(state)).toBe('one\r\ntXur\r\nfive');
  run(undo);
  expect(realText(state)).toBe(note);
  run(redo);
  expect(realText(state)).toBe('one\r\ntXur\r\nfive');
  run(undo);
  // An outside change in between moves what the history holds.
  state = state.update(outsideChange(state, 'zero\r\n' + note)!).state;
  run(redo);
  run(undo);
  expect(realText(state)).toBe('zero\r\n' + note);
  expect(readText(state)).toBe(realText(state));
});
