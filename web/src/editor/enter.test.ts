import { markdown, markdownLanguage } from '@codemirror/lang-markdown';
import { ensureSyntaxTree } from '@codemirror/language';
import { EditorState, type Transaction } from '@codemirror/state';
import { expect, test } from 'vitest';

import { realText, notePieces } from './breaks';
import { enter } from './enter';
import { tickTask } from './tick';

// "|" marks the cursor.
test.each([
  ['a paragraph keeps its blanks on both sides', 'words  |more', 'words  \n|more'],
  ['a list goes on, its blanks kept', '- item  |', '- item  \n- |'],
  ['a task list goes on', '- [x] done|', '- [x] done\n- [ ] |'],
  ['an empty item ends the list', '- a\n- b\n- |', '- a\n- b\n|'],
  ['a quote goes on', '> said|', '> said\n> |'],
  ['a crlf note gets crlf', 'one\r\n- item|', 'one\r\n- item\r\n- |'],
])('%s', (_name, before, after) => {
  const at = before.indexOf('|');
  const text = before.replace('|', '');
  const { doc, field } = notePieces(text);
  let state = EditorState.create({
    doc,
    selection: { anchor: 0 },
    extensions: [field, markdown({ base: markdownLanguage })],
  });
  state = state.update({ selection: { anchor: state.doc.length - (text.length - at) } }).state;
  ensureSyntaxTree(state, state.doc.length, 1000);
  let tr: Transaction | undefined;
  expect(enter({ state, dispatch: (t) => (tr = t) })).toBe(true);
  const out = realText(tr!.state);
  const cursor = tr!.state.selection.main.head;
  const line = tr!.state.doc.lineAt(cursor);
  expect(out).toBe(after.replace('|', ''));
  // The cursor sits where the "|" is.
  const wantLine = after.slice(0, after.indexOf('|')).split(/\r\n|\n/).length;
  expect([line.number, cursor - line.from]).toEqual([wantLine, after.slice(0, after.indexOf('|')).split(/\r\n|\n/).at(-1)!.length]);
});

test.each([
  ['- [ ] open', '- [x] open'],
  ['> 1. [X] done', '> 1. [ ] done'],
  ['  * [x] nested', '  * [ ] nested'],
])('Mod-Enter ticks %j', (before, after) => {
  const state = EditorState.create({ doc: before, selection: { anchor: before.length } });
  let tr: Transaction | undefined;
  expect(tickTask({ state, dispatch: (t) => (tr = t) })).toBe(true);
  expect(tr!.state.doc.toString()).toBe(after);
});

test('Mod-Enter does nothing on a line without a task', () => {
  const state = EditorState.create({ doc: '- [link](x)' });
  expect(tickTask({ state, dispatch: () => {} })).toBe(false);
});
