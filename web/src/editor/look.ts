// How the editor looks. Every colour, border and font is a theme token (or the page's name for
// one), so each shipped and personal theme, light or dark, dresses the editor too.
import { HighlightStyle } from '@codemirror/language';
import { EditorView } from '@codemirror/view';
import { tags as t } from '@lezer/highlight';

const muted = 'var(--tarvo-edge-label)';

export const editorLook = EditorView.theme({
  '&': {
    color: 'var(--tarvo-node-fg)',
    backgroundColor: 'transparent',
    fontFamily: 'var(--sans)',
    fontSize: '17px',
    height: '100%',
  },
  // A clear ring while the editor holds the keyboard, inside its box so nothing clips it.
  '&.cm-focused': { outline: '2px solid var(--tarvo-ring)', outlineOffset: '-2px' },
  '.cm-scroller': { fontFamily: 'inherit', lineHeight: '1.6', overflowX: 'hidden' },
  // A measure of about seventy characters, centred in the pane.
  '.cm-content': {
    boxSizing: 'border-box',
    maxWidth: 'calc(70ch + 64px)',
    margin: '0 auto',
    padding: '32px 32px 40vh',
    caretColor: 'var(--tarvo-ring)',
  },
  '.cm-line': { padding: '0' },
  '.cm-cursor, .cm-dropCursor': { borderLeft: '2px solid var(--tarvo-ring)' },
  '.cm-selectionBackground': { backgroundColor: 'var(--tarvo-selection-away)' },
  '&.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground': {
    backgroundColor: 'var(--tarvo-selection)',
  },
  '.cm-placeholder': { color: muted, fontStyle: 'italic' },
  '.cm-specialChar': { color: 'var(--tarvo-alarm)' },

  // Headings, at their sizes relative to the text.
  '.tv-h1': { fontSize: '1.75em' },
  '.tv-h2': { fontSize: '1.5em' },
  '.tv-h3': { fontSize: '1.3em' },
  '.tv-h4': { fontSize: '1.15em' },
  '.tv-h5': { fontSize: '1.05em' },
  '.tv-h6': { fontSize: '1em' },
  '.tv-h1, .tv-h2, .tv-h3, .tv-h4, .tv-h5, .tv-h6': { fontWeight: '650', lineHeight: '1.3', paddingTop: '0.5em' },

  // Marks that show on the line being edited.
  '.tv-mark': { color: 'var(--tarvo-syntax-punctuation)' },

  '.tv-code': {
    fontFamily: 'var(--mono)',
    fontSize: '0.9em',
    backgroundColor: 'var(--tarvo-code-bg)',
    color: 'var(--tarvo-syntax-mark)',
    borderRadius: '4px',
    padding: '1px 4px',
  },
  '.tv-block': {
    fontFamily: 'var(--mono)',
    fontSize: '0.9em',
    backgroundColor: 'var(--tarvo-code-bg)',
    padding: '0 12px',
  },
  '.tv-block-first': { borderRadius: '4px 4px 0 0', paddingTop: '4px' },
  '.tv-block-last': { borderRadius: '0 0 4px 4px', paddingBottom: '4px' },
  '.tv-fence': { color: muted },

  '.tv-quote': {
    borderLeft: '3px solid var(--tarvo-panel-border)',
    paddingLeft: '12px',
    color: muted,
  },

  '.tv-bullet': { color: 'var(--tarvo-syntax-punctuation)', display: 'inline-block', minWidth: '1ch' },
  '.tv-task': {
    verticalAlign: 'middle',
    margin: '0 4px 0 0',
    width: '1em',
    height: '1em',
    accentColor: 'var(--tarvo-ring)',
    cursor: 'pointer',
  },
  '.tv-done': { color: muted, textDecoration: 'line-through' },

  '.tv-rule': { position: 'relative' },
  '.tv-rule::after': {
    content: '""',
    position: 'absolute',
    left: '0',
    right: '0',
    top: '50%',
    borderTop: '1px solid var(--tarvo-edge)',
  },
  '.tv-rule-hidden': { color: 'transparent' },

  '.tv-link': { color: 'var(--tarvo-syntax-name)', textDecoration: 'underline', textUnderlineOffset: '2px' },

  '.tv-picture': { display: 'inline-block', maxWidth: '100%', verticalAlign: 'bottom' },
  '.tv-picture img': { display: 'block', maxWidth: '100%', height: 'auto', borderRadius: '4px' },
  '.tv-picture.tv-missing': {
    border: '1px dashed var(--tarvo-field-border)',
    borderRadius: '4px',
    color: muted,
    padding: '4px 12px',
    fontSize: '0.85em',
  },

  '.tv-table': { margin: '4px 0 8px', overflowX: 'auto' },
  '.tv-table table': {
    borderCollapse: 'collapse',
    border: '1px solid var(--tarvo-panel-border)',
    fontSize: '0.95em',
  },
  '.tv-table th, .tv-table td': {
    border: '1px solid var(--tarvo-panel-border)',
    padding: '4px 12px',
    minWidth: '3ch',
    cursor: 'text',
  },
  '.tv-table th': { backgroundColor: 'var(--tarvo-table-head-bg)', fontWeight: '600' },
  '.tv-table-actions': { display: 'flex', gap: '8px', marginTop: '4px' },
  '.tv-table-actions button': {
    font: 'inherit',
    fontSize: '0.8em',
    color: muted,
    background: 'var(--tarvo-panel-bg)',
    border: '1px solid var(--tarvo-panel-border)',
    borderRadius: '4px',
    padding: '2px 8px',
    cursor: 'pointer',
  },
  '.tv-table-actions button:hover': { color: 'var(--tarvo-node-fg)', borderColor: 'var(--tarvo-field-border)' },

  // The stretch an agent is changing, and the point where it will insert.
  '.tv-live': { backgroundColor: 'var(--tarvo-highlight)', borderRadius: '2px' },
  '.tv-live-point': {
    display: 'inline-block',
    width: '0',
    height: '1.2em',
    verticalAlign: 'text-bottom',
    borderLeft: '2px dashed var(--tarvo-caution-fg)',
    margin: '0 -1px',
  },
});

// Colours of Markdown's own text and of fenced code in any language.
export const editorHighlight = HighlightStyle.define([
  { tag: t.strong, fontWeight: '700' },
  { tag: t.emphasis, fontStyle: 'italic' },
  { tag: t.strikethrough, textDecoration: 'line-through' },
  { tag: t.heading, fontWeight: '650' },
  { tag: t.link, color: 'var(--tarvo-syntax-name)' },
  { tag: t.url, color: muted },
  { tag: t.monospace, fontFamily: 'var(--mono)' },
  { tag: [t.processingInstruction, t.contentSeparator, t.quote], color: 'inherit' },
  { tag: t.keyword, color: 'var(--tarvo-syntax-keyword)' },
  { tag: [t.name, t.variableName, t.propertyName, t.function(t.variableName)], color: 'var(--tarvo-syntax-name)' },
  { tag: [t.typeName, t.className, t.namespace, t.tagName], color: 'var(--tarvo-syntax-type)' },
  { tag: [t.string, t.special(t.string), t.regexp, t.attributeValue], color: 'var(--tarvo-syntax-string)' },
  { tag: [t.number, t.bool, t.atom, t.null], color: 'var(--tarvo-syntax-number)' },
  { tag: [t.comment, t.meta], color: 'var(--tarvo-syntax-comment)', fontStyle: 'italic' },
  { tag: [t.punctuation, t.operator, t.bracket], color: 'var(--tarvo-syntax-punctuation)' },
  { tag: t.invalid, color: 'var(--tarvo-alarm)' },
]);
