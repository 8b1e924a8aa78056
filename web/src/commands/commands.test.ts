import { describe, expect, it } from 'vitest';

import { renamedMessage, removedMessage } from './messages';
import { createUntitled } from './untitled';

describe('untitled notes', () => {
  it('skips the titles the vault holds', async () => {
    const held = new Set(['Untitled note', 'Untitled note 2']);
    const tried: string[] = [];
    const got = await createUntitled(async (t) => {
      tried.push(t);
      return held.has(t) ? { refusal: 'occupied' } : { path: t + '.md' };
    });
    expect(got).toEqual({ path: 'Untitled note 3.md' });
    expect(tried).toEqual(['Untitled note', 'Untitled note 2', 'Untitled note 3']);
  });
  it('stops at another refusal, and says so when every name is taken', async () => {
    expect(await createUntitled(async () => ({ refusal: 'unnameable' }))).toEqual({ refusal: 'unnameable' });
    let n = 0;
    const got = await createUntitled(async () => (n++, { refusal: 'occupied' }));
    expect(n).toBe(100);
    expect(got).toEqual({ message: 'every name from Untitled note onwards is taken' });
  });
});

describe('messages', () => {
  it('joins the parts that apply', () => {
    expect(renamedMessage({ frontmatter: true, repaired: ['a.md', 'b.md'], retargeted: [] })).toBe(
      'The title is written in the frontmatter of the note. These notes linked by the name it had, and were written again: a.md, b.md',
    );
    expect(renamedMessage({ frontmatter: false, repaired: [], retargeted: [] })).toBe('');
    expect(removedMessage('.trash/a.md', ['c.md'])).toBe(
      'The note is in the trash, at .trash/a.md. These notes link to nothing now: c.md',
    );
  });
});
