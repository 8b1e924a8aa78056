// The note editor on CodeMirror: the half of the editor that `loadEditor` loads on demand.
import { defaultKeymap, history, historyKeymap } from '@codemirror/commands';
import { deleteMarkupBackward, markdown, markdownLanguage } from '@codemirror/lang-markdown';
import { syntaxHighlighting } from '@codemirror/language';
import { languages } from '@codemirror/language-data';
import { EditorSelection, EditorState, Prec } from '@codemirror/state';
import { drawSelection, EditorView, keymap, placeholder } from '@codemirror/view';

import type { EditorHandle, EditorOptions, LiveChange, MakeEditor } from './api';
import { docOffset, notePieces, realText } from './breaks';
import { setLive, liveField } from './live';
import { enter } from './enter';
import { editorHighlight, editorLook } from './look';
import { fromOutside, outsideChange } from './outside';
import { focusField, preview } from './preview';
import { regridAfterParsing, tableField, tableKeys } from './tableView';
import { tickTask } from './tick';

export const makeEditor: MakeEditor = (parent: HTMLElement, options: EditorOptions): EditorHandle => {
  const { doc, field } = notePieces(options.text);
  const state = EditorState.create({
    doc,
    extensions: [
      field,
      history(),
      drawSelection(),
      EditorView.lineWrapping,
      placeholder(options.placeholder ?? 'Write'),
      Prec.highest(
        keymap.of([
          { key: 'Enter', run: enter },
          { key: 'Backspace', run: deleteMarkupBackward },
          { key: 'Mod-Enter', run: tickTask },
          ...tableKeys,
          {
            key: 'Mod-s',
            preventDefault: true,
            run: () => {
              options.onSave();
              return true;
            },
          },
        ]),
      ),
      // Markdown with GitHub's tables, task lists and strikethrough; a fenced block's language
      // is loaded when a block first names it.
      markdown({ base: markdownLanguage, codeLanguages: languages, addKeymap: false }),
      keymap.of([...defaultKeymap, ...historyKeymap]),
      syntaxHighlighting(editorHighlight),
      editorLook,
      focusField,
      preview,
      tableField,
      regridAfterParsing,
      liveField,
      EditorView.contentAttributes.of({ 'aria-label': 'Note', spellcheck: 'true', autocapitalize: 'sentences' }),
      EditorView.updateListener.of((u) => {
        if (u.transactions.some((tr) => tr.docChanged && !tr.annotation(fromOutside)))
          options.onText(realText(u.state));
      }),
    ],
  });
  const view = new EditorView({ state, parent });

  return {
    replace(text: string) {
      const spec = outsideChange(view.state, text);
      if (spec) view.dispatch(spec);
    },
    text: () => realText(view.state),
    goToLine(line: number) {
      const doc = view.state.doc;
      const at = doc.line(Math.max(1, Math.min(doc.lines, Math.floor(line) + 1))).from;
      view.dispatch({
        selection: EditorSelection.cursor(at),
        effects: EditorView.scrollIntoView(at, { y: 'start' }),
      });
      view.focus();
    },
    live(change: LiveChange | undefined) {
      const s = view.state;
      const range = change && {
        from: docOffset(s, Math.max(0, change.from)),
        to: docOffset(s, Math.max(change.from, change.to)),
      };
      view.dispatch({ effects: setLive.of(range) });
    },
    focus: () => view.focus(),
    destroy: () => view.destroy(),
  };
};
