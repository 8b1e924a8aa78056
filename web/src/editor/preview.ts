// Markdown rendered in place, for the visible part of the note only. The text stays the
// Markdown: marks are hidden and a few widgets (bullets, task boxes, pictures) drawn over them,
// except on the lines that hold a cursor, where everything shows as written.
import { syntaxTree } from '@codemirror/language';
import { type EditorState, type Range, StateEffect, StateField } from '@codemirror/state';
import {
  Decoration,
  type DecorationSet,
  EditorView,
  ViewPlugin,
  type ViewUpdate,
  WidgetType,
} from '@codemirror/view';
import type { SyntaxNode } from '@lezer/common';

import { pictureAddress } from './pictures';
import { ticked } from './tables';

// Whether the editor holds the keyboard. Marks show only around the cursor of a focused editor;
// an editor the person is not in shows the note fully rendered.
const setFocused = StateEffect.define<boolean>();
export const focusField = StateField.define<boolean>({
  create: () => false,
  update: (v, tr) => tr.effects.reduce((f, e) => (e.is(setFocused) ? e.value : f), v),
  provide: () => EditorView.focusChangeEffect.of((_state, focusing) => setFocused.of(focusing)),
});

// Whether the person is editing the lines from `from` to `to`: a cursor touches them.
export function editing(state: EditorState, from: number, to: number): boolean {
  if (!state.field(focusField, false)) return false;
  const first = state.doc.lineAt(from).from;
  const last = state.doc.lineAt(to).to;
  return state.selection.ranges.some((r) => r.to >= first && r.from <= last);
}

const hide = Decoration.replace({});
const markLook = Decoration.mark({ class: 'tv-mark' });
const codeLook = Decoration.mark({ class: 'tv-code' });
const linkLook = Decoration.mark({ class: 'tv-link' });
const fenceLook = Decoration.mark({ class: 'tv-fence' });
const doneLook = Decoration.mark({ class: 'tv-done' });
const line = (cls: string) => Decoration.line({ class: cls });
const headingLines = [1, 2, 3, 4, 5, 6].map((n) => line(`tv-h${n}`));
const quoteLine = line('tv-quote');
const ruleLine = line('tv-rule');
const ruleText = Decoration.mark({ class: 'tv-rule-hidden' });
const blockLine = line('tv-block');
const blockFirst = line('tv-block tv-block-first');
const blockLast = line('tv-block tv-block-last');
const blockOnly = line('tv-block tv-block-first tv-block-last');

class Bullet extends WidgetType {
  eq() {
    return true;
  }
  toDOM() {
    const s = document.createElement('span');
    s.className = 'tv-bullet';
    s.textContent = '•';
    return s;
  }
}
const bullet = Decoration.replace({ widget: new Bullet() });

// A task box. Ticking it changes only the character between its brackets.
class TaskBox extends WidgetType {
  constructor(readonly done: boolean) {
    super();
  }
  eq(other: TaskBox) {
    return other.done === this.done;
  }
  toDOM(view: EditorView) {
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.className = 'tv-task';
    box.checked = this.done;
    box.setAttribute('aria-label', this.done ? 'Done' : 'Not done');
    // The press must not move the cursor onto the line (which would show the raw marker).
    box.addEventListener('mousedown', (e) => e.preventDefault());
    box.addEventListener('click', (e) => {
      e.preventDefault();
      const at = view.posAtDOM(box);
      const marker = view.state.sliceDoc(at, at + 3);
      if (!/^\[[ xX]\]$/.test(marker)) return;
      view.dispatch({ changes: { from: at + 1, to: at + 2, insert: ticked(marker) }, userEvent: 'input.tick' });
    });
    return box;
  }
  ignoreEvent() {
    return true;
  }
}
const boxes = [new TaskBox(false), new TaskBox(true)].map((widget) => Decoration.replace({ widget }));

// A picture from the page's own origin, else (or when it fails to load) a dashed box that
// says what the picture was.
class Picture extends WidgetType {
  constructor(
    readonly written: string,
    readonly description: string,
  ) {
    super();
  }
  eq(other: Picture) {
    return other.written === this.written && other.description === this.description;
  }
  toDOM() {
    const box = document.createElement('span');
    box.className = 'tv-picture';
    const missing = () => {
      box.classList.add('tv-missing');
      box.replaceChildren(this.description || this.written || 'picture');
      box.title = this.written;
    };
    const address = pictureAddress(this.written, window.location.origin);
    if (!address) {
      missing();
      return box;
    }
    const img = document.createElement('img');
    img.alt = this.description;
    img.src = address;
    img.addEventListener('error', missing, { once: true });
    box.append(img);
    return box;
  }
  get estimatedHeight() {
    return 24;
  }
}

function child(node: SyntaxNode, name: string): SyntaxNode | null {
  return node.getChild(name);
}

function build(view: EditorView): DecorationSet {
  const { state } = view;
  const doc = state.doc;
  const out: Range<Decoration>[] = [];
  const tree = syntaxTree(state);
  // Hide a mark with the blank after it (or, for a closing mark, before it).
  const hideWithBlank = (from: number, to: number, after = true) => {
    if (after && doc.sliceString(to, to + 1) === ' ') to++;
    if (!after && from > 0 && doc.sliceString(from - 1, from) === ' ') from--;
    if (to > from) out.push(hide.range(from, to));
  };
  for (const { from, to } of view.visibleRanges) {
    tree.iterate({
      from,
      to,
      enter(ref) {
        const node = ref.node;
        const name = node.name;
        const heading = /^(?:ATX|Setext)Heading([1-6])$/.exec(name);
        if (heading) {
          const deco = headingLines[Number(heading[1]) - 1];
          for (let l = doc.lineAt(node.from); ; l = doc.line(l.number + 1)) {
            out.push(deco.range(l.from));
            if (l.to >= node.to || l.number === doc.lines) break;
          }
          const open = editing(state, node.from, node.to);
          for (let m = node.firstChild; m; m = m.nextSibling) {
            if (m.name !== 'HeaderMark') continue;
            if (open || name.startsWith('Setext')) out.push(markLook.range(m.from, m.to));
            else hideWithBlank(m.from, m.to, m.from === node.from);
          }
          return;
        }
        switch (name) {
          case 'EmphasisMark':
          case 'StrikethroughMark':
          case 'QuoteMark': {
            if (editing(state, node.from, node.to)) out.push(markLook.range(node.from, node.to));
            else if (name === 'QuoteMark') hideWithBlank(node.from, node.to);
            else out.push(hide.range(node.from, node.to));
            return;
          }
          case 'InlineCode': {
            out.push(codeLook.range(node.from, node.to));
            if (!editing(state, node.from, node.to))
              for (let m = node.firstChild; m; m = m.nextSibling)
                if (m.name === 'CodeMark') out.push(hide.range(m.from, m.to));
            return false;
          }
          case 'Link': {
            const open = editing(state, node.from, node.to);
            const marks = node.getChildren('LinkMark');
            // The link's words lie between its first two marks: "[" words "]".
            if (marks.length >= 2 && marks[1].from > marks[0].to)
              out.push(linkLook.range(marks[0].to, marks[1].from));
            if (open) return;
            if (marks.length < 2) return;
            out.push(hide.range(marks[0].from, marks[0].to));
            // Everything after the words: "](url "title")" or "][label]".
            out.push(hide.range(marks[1].from, node.to));
            return;
          }
          case 'Image': {
            if (editing(state, node.from, node.to)) return false;
            const marks = node.getChildren('LinkMark');
            const url = child(node, 'URL');
            const description = marks.length >= 2 ? doc.sliceString(marks[0].to, marks[1].from) : '';
            const widget = new Picture(url ? doc.sliceString(url.from, url.to) : '', description);
            out.push(Decoration.replace({ widget }).range(node.from, node.to));
            return false;
          }
          case 'ListMark': {
            const item = node.parent;
            const task = item?.getChild('Task');
            const open = editing(state, node.from, node.to);
            if (item?.parent?.name !== 'BulletList' || open) {
              out.push(markLook.range(node.from, node.to));
              return;
            }
            if (task) hideWithBlank(node.from, node.to);
            else out.push(bullet.range(node.from, node.to));
            return;
          }
          case 'TaskMarker': {
            const marker = doc.sliceString(node.from, node.to);
            const done = marker !== '[ ]';
            if (editing(state, node.from, node.to)) {
              out.push(markLook.range(node.from, node.to));
              return;
            }
            out.push(boxes[done ? 1 : 0].range(node.from, node.to));
            const task = node.parent;
            if (done && task && task.to > node.to + 1) out.push(doneLook.range(node.to + 1, task.to));
            return;
          }
          case 'Blockquote': {
            const start = doc.lineAt(Math.max(node.from, from)).number;
            const end = doc.lineAt(Math.min(node.to, to)).number;
            for (let n = start; n <= end; n++) out.push(quoteLine.range(doc.line(n).from));
            return;
          }
          case 'HorizontalRule': {
            out.push(ruleLine.range(doc.lineAt(node.from).from));
            if (!editing(state, node.from, node.to)) out.push(ruleText.range(node.from, node.to));
            else out.push(markLook.range(node.from, node.to));
            return false;
          }
          case 'FencedCode': {
            const first = doc.lineAt(node.from);
            const last = doc.lineAt(node.to);
            // Only the visible lines of a long block.
            const start = doc.lineAt(Math.max(node.from, from));
            const end = doc.lineAt(Math.min(node.to, to));
            for (let n = start.number; n <= end.number; n++) {
              const l = doc.line(n);
              const deco =
                first.number === last.number
                  ? blockOnly
                  : n === first.number
                    ? blockFirst
                    : n === last.number
                      ? blockLast
                      : blockLine;
              out.push(deco.range(l.from));
            }
            for (let m = node.firstChild; m; m = m.nextSibling)
              if (m.name === 'CodeMark' || m.name === 'CodeInfo') out.push(fenceLook.range(m.from, m.to));
            return false;
          }
          case 'Table':
            // Drawn as a grid by the table field, or shown as written while edited.
            return false;
        }
      },
    });
  }
  return Decoration.set(out, true);
}

export const preview = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    constructor(view: EditorView) {
      this.decorations = build(view);
    }
    update(u: ViewUpdate) {
      if (
        u.docChanged ||
        u.viewportChanged ||
        u.selectionSet ||
        u.focusChanged ||
        syntaxTree(u.state) !== syntaxTree(u.startState)
      )
        this.decorations = build(u.view);
    }
  },
  { decorations: (v) => v.decorations },
);
