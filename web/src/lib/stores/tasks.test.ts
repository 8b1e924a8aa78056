import { create, type MessageInitShape } from '@bufbuild/protobuf';
import { Code, ConnectError, createClient, createRouterTransport } from '@connectrpc/connect';
import { get } from 'svelte/store';
import { describe, expect, it } from 'vitest';

import { TaskSchema, TasksResponseSchema, VaultService } from '../../gen/tarvo/v1/vault_pb';
import { flush, manualClock, until } from '../testing';
import { tasksStore, type TasksView } from './tasks';

type Tasks = MessageInitShape<typeof TasksResponseSchema>;
// What the server does on each opening of the stream, in turn: send lists, then end or fail.
type Turn = { send: Tasks[]; fail?: ConnectError; hold?: boolean };

function server(turns: Turn[]) {
  const seen = { opens: 0, aborted: 0 };
  const transport = createRouterTransport(({ service }) => {
    service(VaultService, {
      async *tasks(_req, ctx) {
        const turn = turns[seen.opens++] ?? { send: [], hold: true };
        for (const m of turn.send) yield create(TasksResponseSchema, m);
        if (turn.fail) throw turn.fail;
        if (turn.hold) {
          await new Promise<void>((resolve) => ctx.signal.addEventListener('abort', () => resolve()));
          seen.aborted++;
        }
      },
    });
  });
  return { client: createClient(VaultService, transport), seen };
}

const list = (...ids: string[]): Tasks => ({
  tasks: ids.map((id) => create(TaskSchema, { id, doing: `doing ${id}` })),
});
const ids = (v: TasksView) => v.notices.map((n) => n.id);

describe('tasks store', () => {
  it('replaces the list with each message and reopens a stream that ended', async () => {
    const { client, seen } = server([
      { send: [list('a'), list('a', 'b')] },
      { send: [list('c')], hold: true },
    ]);
    const clock = manualClock();
    const store = tasksStore(client, { wait: clock.wait });
    const views: TasksView[] = [];
    const unsubscribe = store.subscribe((v) => views.push(v));

    expect(await clock.tick()).toBe(1000); // an end is no trouble: the shortest pause
    expect(views.map(ids)).toEqual([[], ['a'], ['a', 'b']]);
    expect(views.every((v) => v.lost === undefined)).toBe(true);

    await until(() => get(store).notices[0]?.id === 'c');
    expect(seen.opens).toBe(2);
    unsubscribe();
  });

  it('reports a failing stream for the second before each new attempt, and recovers', async () => {
    const down = new ConnectError('connection refused', Code.Unavailable);
    const { client, seen } = server([
      { send: [list('a')], fail: down },
      { send: [], fail: down },
      { send: [], fail: down },
      { send: [list('b')], hold: true },
    ]);
    const clock = manualClock();
    const store = tasksStore(client, { wait: clock.wait });
    const unsubscribe = store.subscribe(() => {});

    await until(() => get(store).lost !== undefined);
    expect(get(store)).toEqual({ notices: [expect.objectContaining({ id: 'a' })], lost: 'connection refused', retryIn: 1000 });
    expect(await clock.tick()).toBe(1000);
    expect(await clock.tick()).toBe(1000); // no growing pause: the server is on this machine
    expect(await clock.tick()).toBe(1000);
    await until(() => get(store).notices[0]?.id === 'b');
    expect(get(store).lost).toBeUndefined();
    expect(seen.opens).toBe(4);
    unsubscribe();
  });

  it('waits one second after every end or failure', async () => {
    const down = new ConnectError('gone', Code.Unavailable);
    const { client } = server([
      { send: [], fail: down },
      { send: [list('a')], fail: down },
      { send: [], hold: true },
    ]);
    const clock = manualClock();
    const unsubscribe = tasksStore(client, { wait: clock.wait }).subscribe(() => {});
    expect([await clock.tick(), await clock.tick()]).toEqual([1000, 1000]);
    unsubscribe();
  });

  it('tells when the list empties after holding tasks', async () => {
    const { client } = server([{ send: [list(), list('a'), list('a'), list()], hold: true }]);
    let emptied = 0;
    const store = tasksStore(client, { emptied: () => emptied++ });
    const unsubscribe = store.subscribe(() => {});
    await until(() => emptied > 0);
    await flush();
    expect(emptied).toBe(1); // not for the first, empty, list
    unsubscribe();
  });

  it('closes the stream and stops reopening once nobody listens', async () => {
    const { client, seen } = server([{ send: [list('a')], hold: true }]);
    const clock = manualClock();
    const store = tasksStore(client, { wait: clock.wait });
    const unsubscribe = store.subscribe(() => {});
    await until(() => get(store).notices.length === 1);
    unsubscribe();
    await until(() => seen.aborted === 1);
    await flush();
    expect(seen.opens).toBe(1);
    expect(clock.pending).toHaveLength(0);
  });
});
