import { type MessageInitShape } from '@bufbuild/protobuf';
import { Code, ConnectError, createClient, createRouterTransport } from '@connectrpc/connect';
import { get } from 'svelte/store';
import { describe, expect, it } from 'vitest';

import { StateResponseSchema, VaultService } from '../../gen/tarvo/v1/vault_pb';
import { flush, manualClock, until } from '../testing';
import { vaultStore } from './vault';

type State = MessageInitShape<typeof StateResponseSchema>;

// Answers State with each entry in turn (the last one again once they run out).
function server(answers: (State | ConnectError)[]) {
  let calls = 0;
  const transport = createRouterTransport(({ service }) => {
    service(VaultService, {
      state() {
        const a = answers[Math.min(calls++, answers.length - 1)];
        if (a instanceof ConnectError) throw a;
        return a;
      },
    });
  });
  return { client: createClient(VaultService, transport), calls: () => calls };
}

describe('vault store', () => {
  it('asks until the first scan is ready, then stops asking', async () => {
    const { client, calls } = server([
      { name: 'Notes', path: '/home/a/Notes' },
      { name: 'Notes', path: '/home/a/Notes' },
      { name: 'Notes', path: '/home/a/Notes', ready: true, chunks: 4n },
    ]);
    const clock = manualClock();
    const vault = vaultStore(client, { wait: clock.wait });
    vault.start();
    expect([await clock.tick(), await clock.tick()]).toEqual([100, 100]);
    await until(() => get(vault).state?.ready === true);
    await flush();
    expect(calls()).toBe(3);
    expect(clock.pending).toHaveLength(0);
    expect(get(vault).state).toMatchObject({ name: 'Notes', path: '/home/a/Notes', chunks: 4n });
    vault.stop();
  });

  it('stops asking at a failed scan too', async () => {
    const { client, calls } = server([{ name: 'Notes', failed: 'index is locked' }]);
    const clock = manualClock();
    const vault = vaultStore(client, { wait: clock.wait });
    vault.start();
    await until(() => get(vault).state?.failed === 'index is locked');
    await flush();
    expect(calls()).toBe(1);
    expect(clock.pending).toHaveLength(0);
    vault.stop();
  });

  it('says why the service cannot be reached until it answers again', async () => {
    const down = new ConnectError('connection refused', Code.Unavailable);
    const { client } = server([down, down, { name: 'Notes', ready: true }]);
    const clock = manualClock();
    const vault = vaultStore(client, { wait: clock.wait });
    vault.start();
    expect(await clock.tick()).toBe(1000);
    expect(get(vault)).toEqual({ unreachable: 'connection refused', retryIn: 1000 });
    expect(await clock.tick()).toBe(2000);
    await until(() => get(vault).state !== undefined);
    expect(get(vault)).toEqual({ state: expect.objectContaining({ name: 'Notes', ready: true }) });
    vault.stop();
  });

  it('asks again on refresh, also when a refresh comes while a question is out', async () => {
    const { client, calls } = server([{ name: 'Notes', ready: true }]);
    const vault = vaultStore(client, { wait: manualClock().wait });
    vault.refresh(); // before start: nothing to refresh
    vault.start();
    vault.refresh(); // the first question is out
    await until(() => calls() === 2);
    await flush();
    expect(calls()).toBe(2);
    vault.refresh();
    await until(() => calls() === 3);
    vault.stop();
    vault.refresh();
    await flush();
    expect(calls()).toBe(3);
  });
});
