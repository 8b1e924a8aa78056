import { describe, expect, it } from 'vitest';

import { fingerprintOf, fingerprintText, movedFingerprint } from './fingerprint';

describe('fingerprint text', () => {
  it.each([
    ['a.md', 56n, 1797348362953721126n],
    ['notes/with  two blanks .md', 0n, 1n],
    [' leading.md', 7n, 8n],
  ])('carries %j there and back, every digit kept', (path, size, mtime) => {
    const text = fingerprintText({ path, size, mtime });
    expect(fingerprintOf(text)).toEqual({ path, size, mtime });
  });

  it.each(['', '12', '12 34', 'x 34 a.md', '12 y a.md'])('refuses %j', (text) => {
    expect(fingerprintOf(text)).toBeUndefined();
  });

  it('moves a fingerprint to another path', () => {
    expect(movedFingerprint('5 6 a.md', 'b c.md')).toBe('5 6 b c.md');
  });
});
