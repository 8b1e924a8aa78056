// Background tasks as the page shows them: each Task of the Tasks stream becomes a notice, and
// the vault's state may add one of its own. Progress is only shown for a task that knows its
// total; bytes are written in KB, MB or GB.
import { Counting, type StateResponse, type Task } from '../gen/tarvo/v1/vault_pb';

export type CountingWord = 'bytes' | 'things';

export interface Notice {
  id: string;
  says: string; // what is being done
  about: string; // what it is done to
  working: boolean; // false once it failed
  trouble: string; // the failure's text; empty while working
  asked: boolean;
  // Only when the task knows its total (total > 0).
  done?: number;
  total?: number;
  counting?: CountingWord;
}

export function notice(t: Task): Notice {
  const n: Notice = {
    id: t.id,
    says: t.doing,
    about: t.about,
    working: t.failed === '',
    trouble: t.failed,
    asked: t.asked,
  };
  if (t.total > 0n) {
    n.done = Number(t.done);
    n.total = Number(t.total);
    n.counting = t.counting === Counting.BYTES ? 'bytes' : 'things';
  }
  return n;
}

export const wordsOnlyId = 'wordsOnly';

// The notice a vault with text to search but no model gets: searches go by words alone.
export function wordsOnly(
  state: Pick<StateResponse, 'chunks' | 'embedding'> | undefined,
): Notice | undefined {
  if (!state || state.chunks <= 0n || state.embedding) return undefined;
  return {
    id: wordsOnlyId,
    says: 'Searching by words only — no model set',
    about: '',
    working: false,
    trouble: '',
    asked: false,
  };
}

const units = ['B', 'KB', 'MB', 'GB', 'TB'];

// 512 → "512 B", 1536 → "1.5 KB", 12 * 2^20 → "12 MB": one decimal below 10, none above.
export function formatBytes(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 0) bytes = 0;
  let unit = 0;
  let value = bytes;
  while (unit < units.length - 1 && value >= 1024) {
    value /= 1024;
    unit++;
  }
  if (unit === 0) return `${Math.round(value)} B`;
  let text = value < 10 ? value.toFixed(1) : Math.round(value).toString();
  // 1023.97 KB rounds to "1024 KB": say "1.0 MB" instead.
  if (Number(text) >= 1024 && unit < units.length - 1) {
    unit++;
    text = (value / 1024).toFixed(1);
  }
  if (text.endsWith('.0')) text = text.slice(0, -2);
  return `${text} ${units[unit]}`;
}

const count = new Intl.NumberFormat('en');

export interface Progress {
  fraction: number; // 0 to 1, for the bar
  text: string; // "3 of 10", "1.5 MB of 12 MB"
}

export function progress(n: Notice): Progress | undefined {
  if (n.total === undefined || n.done === undefined || n.total <= 0) return undefined;
  const done = Math.max(0, n.done);
  const fraction = Math.min(1, done / n.total);
  const say = n.counting === 'bytes' ? formatBytes : (v: number) => count.format(v);
  return { fraction, text: `${say(done)} of ${say(n.total)}` };
}
