// A file's fingerprint as the page carries it: one text, "size mtime path". The path comes last
// so that one with blanks in it is simply everything after the second blank. Sizes and times are
// 64-bit on the wire (bigint here), and the text keeps every digit of the nanoseconds.
import type { Fingerprint } from '../../gen/tarvo/v1/vault_pb';

export interface FileMark {
  path: string;
  size: bigint;
  mtime: bigint;
}

export function fingerprintText(f: Pick<Fingerprint, 'path' | 'size' | 'mtime'>): string {
  return `${f.size} ${f.mtime} ${f.path}`;
}

// The fields back; undefined for a text this page did not make.
export function fingerprintOf(text: string): FileMark | undefined {
  const first = text.indexOf(' ');
  const second = first < 0 ? -1 : text.indexOf(' ', first + 1);
  if (second < 0) return undefined;
  const size = text.slice(0, first);
  const mtime = text.slice(first + 1, second);
  if (!/^-?\d+$/.test(size) || !/^-?\d+$/.test(mtime)) return undefined;
  return { path: text.slice(second + 1), size: BigInt(size), mtime: BigInt(mtime) };
}

// The same file, now under another path (a rename keeps the size and the time).
export function movedFingerprint(text: string, path: string): string {
  const f = fingerprintOf(text);
  return f ? fingerprintText({ ...f, path }) : text;
}
