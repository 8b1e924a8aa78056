// The smallest change that turns one text into another: the common beginning and the common
// end are kept. Offsets are UTF-16 code units into the old text. A surrogate pair is never cut
// in half, and the end never reaches back into the beginning (for "aa" → "aaa" the change is an
// insertion after the common "aa", not an overlap).
export interface Change {
  from: number;
  to: number;
  insert: string;
}

const isHigh = (c: number) => c >= 0xd800 && c <= 0xdbff;
const isLow = (c: number) => c >= 0xdc00 && c <= 0xdfff;

export function smallestChange(old: string, next: string): Change {
  const most = Math.min(old.length, next.length);
  let start = 0;
  while (start < most && old.charCodeAt(start) === next.charCodeAt(start)) start++;
  // The kept beginning may not end between the halves of a pair.
  if (start > 0 && isHigh(old.charCodeAt(start - 1))) start--;
  let end = 0;
  while (
    end < most - start &&
    old.charCodeAt(old.length - 1 - end) === next.charCodeAt(next.length - 1 - end)
  )
    end++;
  // Nor may the kept end begin between them.
  if (end > 0 && isLow(old.charCodeAt(old.length - end))) end--;
  return { from: start, to: old.length - end, insert: next.slice(start, next.length - end) };
}
