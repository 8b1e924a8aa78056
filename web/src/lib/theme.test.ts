import { createClient, createRouterTransport } from '@connectrpc/connect';
import { describe, expect, it } from 'vitest';

import { Mode, ThemeService } from '../gen/tarvo/v1/theme_pb';
import { manualClock, until } from './testing';
import { followThemes, type Blocks } from './theme';

// A theme service whose files the test edits: each edit is one Changed message.
function server() {
  const files: Record<string, string> = { 'mine:paper': ':root { --tarvo-surface: #fffef8; }' };
  const applied = 'mine:paper';
  let tell: ((names: string[]) => void) | undefined;
  const transport = createRouterTransport(({ service }) => {
    service(ThemeService, {
      themes: () => ({ applied: files[applied] === undefined ? 'preset:tarvo' : applied, mode: Mode.DARK }),
      theme: ({ name }) => ({ css: files[name] ?? '' }),
      async *changed(_req, ctx) {
        const queue: string[][] = [];
        let wake: (() => void) | undefined;
        tell = (names) => {
          queue.push(names);
          wake?.();
        };
        while (!ctx.signal.aborted) {
          if (queue.length) yield { names: queue.shift()! };
          else await new Promise<void>((r) => (wake = r));
        }
      },
    });
  });
  return {
    client: createClient(ThemeService, transport),
    edit(name: string, css: string | undefined) {
      if (css === undefined) delete files[name];
      else files[name] = css;
      tell?.([name]);
    },
    listening: () => tell !== undefined,
  };
}

const blocks = (): Blocks =>
  ({ scheme: { textContent: '' }, theme: { textContent: '' } }) as unknown as Blocks;

describe('theme in the page', () => {
  it('puts the edited theme in place, and the default once its file went', async () => {
    const s = server();
    const b = blocks();
    const stop = followThemes(s.client, b, { wait: manualClock().wait });
    await until(s.listening);
    s.edit('mine:paper', ':root { --tarvo-surface: #000000; }');
    await until(() => b.theme.textContent === ':root { --tarvo-surface: #000000; }');
    expect(b.scheme.textContent).toBe(':root { color-scheme: dark; }');
    s.edit('mine:paper', undefined);
    await until(() => b.theme.textContent === '');
    stop();
  });
});
