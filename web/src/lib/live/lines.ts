// The window's top lines, in the order they show: what the vault's state reports, then the
// trouble of a followed stream or of the graph, the last action's message, and what the start
// wait came to.
import type { VaultState } from '../stores/vault';

export interface LinesInput {
  state?: Pick<VaultState, 'unwatched' | 'failed'>;
  lost?: string; // a followed stream is down
  trouble?: string; // the graph's trouble (shown when no stream is down)
  message?: string; // the last action's message
  failure?: string; // the window's failure text
  waiting: boolean; // the start wait runs
  opening: boolean; // the vault has an opening note
}

export const readingLine = 'reading the vault…';
export const nothingReadLine = 'nothing was read';

export function topLines(i: LinesInput): string[] {
  const lines: string[] = [];
  if (i.state?.unwatched) lines.push(`not following the vault — ${i.state.unwatched}`);
  if (i.state?.failed) lines.push(`the vault could not be read — ${i.state.failed}`);
  const trouble = i.lost || i.trouble;
  if (trouble) lines.push(trouble);
  if (i.message) lines.push(i.message);
  if (i.failure) lines.push(i.failure);
  else if (i.waiting) lines.push(readingLine);
  else if (!i.opening && i.state?.failed) lines.push(nothingReadLine);
  return lines;
}
