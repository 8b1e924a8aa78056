import { type MessageInitShape } from '@bufbuild/protobuf';
import { Code, ConnectError, createClient, createRouterTransport } from '@connectrpc/connect';
import { get } from 'svelte/store';
import { describe, expect, it } from 'vitest';

import { NeighbourhoodResponseSchema, Seat, VaultService } from '../gen/tarvo/v1/vault_pb';
import { flush, until } from '../lib/testing';
import { plexStore, plexTitle } from './plex';

type Answer = MessageInitShape<typeof NeighbourhoodResponseSchema>;

interface Asked {
  path: string;
  signal: AbortSignal;
  answer(a: Answer | Error): void;
}

// A vault whose Neighbourhood answers only when the test says so.
function vault() {
  const asked: Asked[] = [];
  const transport = createRouterTransport(({ service }) => {
    service(VaultService, {
      neighbourhood(req, ctx) {
        return new Promise<Answer>((resolve, reject) =>
          asked.push({
            path: req.path,
            signal: ctx.signal,
            answer: (a) => (a instanceof Error ? reject(a) : resolve(a)),
          }),
        );
      },
    });
  });
  return { client: createClient(VaultService, transport), asked };
}

// A with parent P (which has a second child B) and a child C without a title.
const aroundA: Answer = {
  focus: { path: 'notes/a.md', title: 'Alpha' },
  related: [
    { note: { path: 'notes/p.md', title: 'Plans' }, seat: Seat.PARENT, label: 'part of' },
    { note: { path: 'notes/c.md', title: '' }, seat: Seat.CHILD },
    { note: { path: 'notes/b.md', title: 'Beta' }, seat: Seat.SIBLING, through: 'notes/p.md' },
    { note: { path: 'notes/x.md', title: 'Odd' }, seat: Seat.UNSPECIFIED },
  ],
};

describe('plex store', () => {
  it('travels to a note and keeps its neighbourhood, named as the plex names notes', async () => {
    const { client, asked } = vault();
    const plex = plexStore(client);
    expect(plexTitle(get(plex))).toBe('Plex');
    const done = plex.travel('notes/a.md');
    expect(get(plex)).toMatchObject({ focus: { path: 'notes/a.md', title: 'a' }, asking: true });
    await until(() => asked.length === 1);
    asked[0].answer(aroundA);
    await done;
    const view = get(plex);
    expect(plexTitle(view)).toBe('Plex · Alpha');
    expect(view.asking).toBe(false);
    expect(view.neighbourhood).toEqual({
      focus: { path: 'notes/a.md', title: 'Alpha' },
      related: [
        { path: 'notes/p.md', title: 'Plans', seat: 'parent', label: 'part of', through: '' },
        { path: 'notes/c.md', title: '', seat: 'child', label: '', through: '' },
        { path: 'notes/b.md', title: 'Beta', seat: 'sibling', label: '', through: 'notes/p.md' },
      ],
    });
    // Travelling to a note of the drawing names the tab at once, before the vault answers.
    void plex.travel('notes/c.md');
    expect(plexTitle(get(plex))).toBe('Plex · c');
    void plex.travel('notes/p.md');
    expect(plexTitle(get(plex))).toBe('Plex · Plans');
    plex.stop();
  });

  it.each<[string, Answer]>([
    ['an empty focus', { focus: {} }],
    ['no focus at all', {}],
  ])('says a note is not in the vault when the vault answers with %s', async (_, answer) => {
    const { client, asked } = vault();
    const plex = plexStore(client);
    const done = plex.travel('notes/gone.md');
    await until(() => asked.length === 1);
    asked[0].answer(answer);
    await done;
    expect(get(plex)).toMatchObject({
      focus: { path: 'notes/gone.md', title: 'gone' },
      trouble: 'notes/gone.md is not in the vault',
      neighbourhood: undefined,
    });
  });

  it('drops an answer that a newer travel overtook, and cancels its call', async () => {
    const { client, asked } = vault();
    const plex = plexStore(client);
    const first = plex.travel('notes/a.md');
    const second = plex.travel('notes/b.md');
    await until(() => asked.length === 2);
    expect(asked[0].signal.aborted).toBe(true);
    await flush();
    expect(get(plex)).toMatchObject({ asking: true, trouble: undefined }); // cancelling is no trouble
    asked[1].answer({ focus: { path: 'notes/b.md', title: 'Beta' } });
    await second;
    asked[0].answer(aroundA); // late: must change nothing
    await first;
    await flush();
    expect(get(plex).focus).toEqual({ path: 'notes/b.md', title: 'Beta' });
    expect(get(plex).neighbourhood?.focus.path).toBe('notes/b.md');
  });

  it('says why the vault could not answer; a failed re-ask keeps the drawing, a failed travel drops it', async () => {
    const { client, asked } = vault();
    const plex = plexStore(client);
    void plex.travel('notes/a.md');
    await until(() => asked.length === 1);
    asked[0].answer(aroundA);
    await until(() => !get(plex).asking);

    plex.changed();
    await until(() => asked.length === 2);
    asked[1].answer(new ConnectError('index is locked', Code.Internal));
    await until(() => !get(plex).asking);
    expect(get(plex).trouble).toBe('The vault could not answer: index is locked');
    expect(get(plex).neighbourhood?.focus.path).toBe('notes/a.md');

    void plex.travel('notes/c.md');
    expect(get(plex).trouble).toBeUndefined();
    await until(() => asked.length === 3);
    asked[2].answer(new ConnectError('index is locked', Code.Internal));
    await until(() => !get(plex).asking);
    expect(get(plex)).toMatchObject({ trouble: 'The vault could not answer: index is locked', neighbourhood: undefined });
  });

  it('follows renames of its note and of the notes around it', async () => {
    const { client, asked } = vault();
    const plex = plexStore(client);
    void plex.travel('notes/a.md');
    await until(() => asked.length === 1);
    asked[0].answer(aroundA);
    await until(() => !get(plex).asking);

    // Another note moved: the drawing follows at once, nothing is asked (changes are told next).
    plex.renamed([{ from: 'notes/p.md', to: 'old/p.md' }]);
    expect(get(plex).neighbourhood?.related.map((r) => [r.path, r.through])).toEqual([
      ['old/p.md', ''],
      ['notes/c.md', ''],
      ['notes/b.md', 'old/p.md'],
    ]);
    await flush();
    expect(asked).toHaveLength(1);

    // Its own note moved twice in one message: it follows to the end and asks there.
    plex.renamed([
      { from: 'notes/a.md', to: 'notes/a2.md' },
      { from: 'notes/a2.md', to: 'done/a.md' },
    ]);
    expect(get(plex).focus).toEqual({ path: 'done/a.md', title: 'Alpha' });
    await until(() => asked.length === 2);
    expect(asked[1].path).toBe('done/a.md');
  });

  it('asks again when notes change, unless nothing changed or it looks at nothing', async () => {
    const { client, asked } = vault();
    const plex = plexStore(client);
    plex.changed(['notes/a.md']);
    plex.changed();
    await flush();
    expect(asked).toHaveLength(0);

    void plex.travel('notes/a.md');
    await until(() => asked.length === 1);
    asked[0].answer(aroundA);
    await until(() => !get(plex).asking);
    const drawn = get(plex).neighbourhood;

    plex.changed([]);
    await flush();
    expect(asked).toHaveLength(1);
    // A note that is not in the drawing may have just linked to this one.
    plex.changed(['elsewhere/new.md']);
    await until(() => asked.length === 2);
    asked[1].answer(aroundA);
    await until(() => !get(plex).asking);
    expect(get(plex).neighbourhood).toBe(drawn); // the same answer draws nothing anew
  });

  it('sends a plex that looks at nothing to the opening note, and only such a plex', async () => {
    const { client, asked } = vault();
    const plex = plexStore(client);
    plex.home(undefined);
    await flush();
    expect(asked).toHaveLength(0);
    plex.home('index.md');
    await until(() => asked.length === 1);
    expect(asked[0].path).toBe('index.md');
    asked[0].answer({ focus: { path: 'index.md', title: 'Start' } });
    await until(() => !get(plex).asking);
    plex.home('other.md');
    await flush();
    expect(asked).toHaveLength(1);
  });
});
