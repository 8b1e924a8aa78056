import { create } from '@bufbuild/protobuf';
import { describe, expect, it } from 'vitest';

import { Counting, StateResponseSchema, TaskSchema } from '../gen/tarvo/v1/vault_pb';
import { formatBytes, notice, progress, wordsOnly } from './notices';

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '1.5 KB'],
    [10 * 1024, '10 KB'],
    [1024 * 1024 - 1, '1 MB'],
    [12.4 * 1024 * 1024, '12 MB'],
    [3.25 * 1024 ** 3, '3.3 GB'],
    [-5, '0 B'],
    [Number.NaN, '0 B'],
  ])('%d bytes reads %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe('notice', () => {
  it('keeps progress only for a task that knows its total', () => {
    const open = notice(create(TaskSchema, { id: 'a', doing: 'Reading notes', done: 3n, total: 0n }));
    expect(open).toEqual({
      id: 'a',
      says: 'Reading notes',
      about: '',
      working: true,
      trouble: '',
      asked: false,
    });
    expect(progress(open)).toBeUndefined();

    const counted = notice(
      create(TaskSchema, { id: 'b', doing: 'Embedding', about: 'notes', done: 1200n, total: 2500n }),
    );
    expect(counted).toMatchObject({ done: 1200, total: 2500, counting: 'things' });
    expect(progress(counted)).toEqual({ fraction: 0.48, text: '1,200 of 2,500' });
  });

  it('writes bytes in KB and MB', () => {
    const n = notice(
      create(TaskSchema, {
        id: 'model',
        doing: 'Downloading',
        about: 'model.onnx',
        done: 1536n,
        total: 12n * 1024n * 1024n,
        counting: Counting.BYTES,
      }),
    );
    expect(progress(n)).toEqual({ fraction: 1536 / (12 * 1024 * 1024), text: '1.5 KB of 12 MB' });
  });

  it('marks a failed task as not working, with its failure', () => {
    const n = notice(create(TaskSchema, { id: 'c', doing: 'Reading', failed: 'disk is full' }));
    expect(n.working).toBe(false);
    expect(n.trouble).toBe('disk is full');
  });

  it('keeps the bar inside its track when done overshoots or goes negative', () => {
    const over = notice(create(TaskSchema, { id: 'd', done: 15n, total: 10n }));
    expect(progress(over)?.fraction).toBe(1);
    const under = notice(create(TaskSchema, { id: 'e', done: -4n, total: 10n }));
    expect(progress(under)).toEqual({ fraction: 0, text: '0 of 10' });
  });
});

describe('wordsOnly', () => {
  it.each([
    [{ chunks: 10n, embedding: false }, true],
    [{ chunks: 10n, embedding: true }, false],
    [{ chunks: 0n, embedding: false }, false],
  ])('%o gives the words-only notice: %s', (state, shown) => {
    const n = wordsOnly(create(StateResponseSchema, state));
    expect(n !== undefined).toBe(shown);
    if (n) expect(n).toMatchObject({ id: 'wordsOnly', says: 'Searching by words only — no model set', working: false });
  });

  it('needs a state to say anything', () => {
    expect(wordsOnly(undefined)).toBeUndefined();
  });
});
