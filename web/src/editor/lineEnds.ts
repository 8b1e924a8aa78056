// Line ends as a note has them. A note may end its lines with "\n", "\r\n" or a lone "\r", and
// may mix them; the editor must give every one back exactly as it found it.
export type LineEnd = '\n' | '\r\n' | '\r';

const anyEnd = /\r\n|\r|\n/g;

// The line end the note uses: its first one, "\n" when it has none. New lines get this one.
export function firstLineEnd(text: string): LineEnd {
  const m = /\r\n|\r|\n/.exec(text);
  return m ? (m[0] as LineEnd) : '\n';
}

// The lines of `text` without their ends, and the end after each line but the last
// (`ends.length === lines.length - 1`).
export function splitLines(text: string): { lines: string[]; ends: LineEnd[] } {
  const lines: string[] = [];
  const ends: LineEnd[] = [];
  let at = 0;
  anyEnd.lastIndex = 0;
  for (let m = anyEnd.exec(text); m; m = anyEnd.exec(text)) {
    lines.push(text.slice(at, m.index));
    ends.push(m[0] as LineEnd);
    at = m.index + m[0].length;
  }
  lines.push(text.slice(at));
  return { lines, ends };
}
