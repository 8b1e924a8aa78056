import { type MessageInitShape } from '@bufbuild/protobuf';
import { createRouterTransport } from '@connectrpc/connect';
import { get } from 'svelte/store';
import { describe, it } from 'vitest';

import { ChangesResponseSchema, VaultService } from '../gen/tarvo/v1/vault_pb';
import { services } from './client';
import { makePage } from './page';
import { manualClock, until } from './testing';

type Changes = MessageInitShape<typeof ChangesResponseSchema>;

describe('the page', () => {
  it('passes changes on to the note tabs: a clean tab rereads its note', async () => {
    let body = 'one';
    let send: ((m: Changes) => void) | undefined;
    const transport = createRouterTransport(({ service }) => {
      service(VaultService, {
        state: () => ({ name: 'Notes', path: '/v', ready: true }),
        opening: () => ({ note: { path: 'a.md', title: 'A' } }),
        read: () => ({ body, at: { path: 'a.md', size: 3n, mtime: 1n } }),
        async *follow(_r, ctx) {
          const queue: Changes[] = [{}];
          for (;;) {
            while (queue.length) yield { what: { case: 'changes' as const, value: queue.shift()! } };
            await new Promise<void>((r) => {
              send = (m) => (queue.push(m), r());
              ctx.signal.addEventListener('abort', () => r(), { once: true });
            });
            if (ctx.signal.aborted) return;
          }
        },
      });
    });
    const page = makePage(services(transport), { wait: manualClock().wait });
    page.live.start();
    const id = page.tabs.open('a.md');
    await until(() => get(page.tabs.tab(id))?.shown === 'one');
    await until(() => get(page.live.view).read);
    body = 'two';
    await until(() => send !== undefined);
    send!({ paths: ['a.md'] });
    await until(() => get(page.tabs.tab(id))?.shown === 'two');
    page.close();
  });
});
