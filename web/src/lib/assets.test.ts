import { describe, expect, it } from 'vitest';

import { assets } from './assets';

// A fetch that answers from a list in turn and records what it was asked.
function answering(...answers: Response[]) {
  const asked: string[] = [];
  const fetch = (async (input: RequestInfo | URL) => {
    asked.push(String(input));
    return answers.shift() ?? new Response('no more answers', { status: 500 });
  }) as typeof globalThis.fetch;
  return { fetch, asked };
}

const busy = (after?: string) =>
  new Response('the document is busy', { status: 503, headers: after ? { 'Retry-After': after } : {} });
const json = (v: unknown) => new Response(JSON.stringify(v), { headers: { 'Content-Type': 'application/json' } });

describe('document assets', () => {
  it('asks for the shape under the path as one component', async () => {
    const { fetch, asked } = answering(json({ path: 'x', pages: 2, sheets: [{ wide: 612, high: 792 }, { wide: 0, high: 0 }] }));
    const shape = await assets({ fetch }).shape('books/a b#1.pdf');
    expect(shape).toEqual({ pages: 2, sheets: [{ wide: 612, high: 792 }, { wide: 0, high: 0 }] });
    expect(asked).toEqual(['/assets/books%2Fa%20b%231.pdf']);
  });

  it('gives the page address with a width rounded into 0..4096', () => {
    const a = assets({ fetch: answering().fetch });
    expect(a.pageAddress('a.pdf', 3, 799.6)).toBe('/assets/a.pdf/pages/3?wide=800');
    expect(a.pageAddress('a.pdf', 1, 10000)).toBe('/assets/a.pdf/pages/1?wide=4096');
    expect(a.pageAddress('a.pdf', 1, -3)).toBe('/assets/a.pdf/pages/1?wide=0');
  });

  it('asks marks for every stretch and gives them per stretch in order', async () => {
    const { fetch, asked } = answering(json({ runs: [{ marks: [{ page: 1, rects: [{ minX: 1, minY: 2, maxX: 3, maxY: 4 }] }] }, { marks: [] }] }));
    const marks = await assets({ fetch }).marks('a.pdf', [{ start: 10, length: 5 }, { start: 40, length: 2 }]);
    expect(asked).toEqual(['/assets/a.pdf/marks?start=10&length=5&start=40&length=2']);
    expect(marks).toEqual([[{ page: 1, rects: [{ minX: 1, minY: 2, maxX: 3, maxY: 4 }] }], []]);
  });

  it('waits as long as Retry-After says, 1 s without it, and gives up after the third retry', async () => {
    const waits: number[] = [];
    const wait = async (ms: number) => void waits.push(ms);
    const { fetch, asked } = answering(busy('2'), busy(), busy('soon'), busy('1'));
    await expect(assets({ fetch, wait }).shape('a.pdf')).rejects.toThrow('the document is busy');
    expect(waits).toEqual([2000, 1000, 1000]);
    expect(asked).toHaveLength(4);

    const again = answering(busy(), json({ pages: 1, sheets: [] }));
    await expect(assets({ fetch: again.fetch, wait }).shape('a.pdf')).resolves.toEqual({ pages: 1, sheets: [] });
  });

  it.each([
    [new Response('  stat a.pdf: no such file or directory\n', { status: 404 }), 'stat a.pdf: no such file or directory'],
    [new Response('', { status: 500 }), '500'],
  ])('raises the trimmed text of a failure, or its status', async (answer, text) => {
    await expect(assets({ fetch: answering(answer).fetch }).picture('a.pdf', 1, 100)).rejects.toThrow(new Error(text));
  });
});
