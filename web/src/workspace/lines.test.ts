import { describe, expect, it } from 'vitest';

import { topLines } from './lines';

describe('the top lines', () => {
  it('come in their order, the lost warning before the graph trouble', () => {
    const l = topLines({
      unwatched: 'too many folders',
      failed: 'disk full',
      lost: 'connection reset',
      graphTrouble: 'x.md is not in the vault',
      message: 'The note is in the trash, at .trash/a.md',
      waiting: true,
      noOpening: false,
    });
    expect(l.map((x) => x.text)).toEqual([
      'not following the vault — too many folders',
      'the vault could not be read — disk full',
      'connection reset',
      'The note is in the trash, at .trash/a.md',
      'reading the vault…',
    ]);
  });
  it('a failure takes the place of the wait; nothing read shows only after it', () => {
    expect(topLines({ failure: 'refused', waiting: true, noOpening: true }).map((x) => x.key)).toEqual(['failure']);
    expect(topLines({ waiting: false, noOpening: true }).map((x) => x.text)).toEqual(['nothing was read']);
  });
});
