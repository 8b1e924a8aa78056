// The note editor as the rest of the page sees it. The CodeMirror half is loaded on demand
// (`loadEditor`), so the first paint of the page does not wait for it.
export interface LiveChange { from: number; to: number; text: string } // UTF-16 offsets into the text
export interface EditorOptions {
  text: string;                      // the first text
  onText(text: string): void;        // after every change the PERSON makes (never for replace())
  onSave(): void;                    // Mod-s
  placeholder?: string;              // default "Write"
}
export interface EditorHandle {
  replace(text: string): void;       // a change from outside: smallest change, out of the undo history, selection kept at line and column; no onText
  text(): string;                    // the full text, byte-for-byte what the person sees (see CRLF below)
  goToLine(line: number): void;      // 0-based line: cursor at the line's start, line scrolled to the top, editor focused
  live(change: LiveChange | undefined): void; // highlight the stretch an agent is changing
  focus(): void;
  destroy(): void;
}
export type MakeEditor = (parent: HTMLElement, options: EditorOptions) => EditorHandle;
export function loadEditor(): Promise<MakeEditor> { // dynamic import of the CodeMirror half
  return import('./codemirror').then((m) => m.makeEditor);
}
