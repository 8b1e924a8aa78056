import { describe, expect, it } from 'vitest';

import { enter, NoPass, sessionField, withSession, type Surroundings } from './session';

// A page at `href` with a tab's storage, and a server that answers the trade with `answer`.
function at(href: string, answer: () => Response, stored: Record<string, string> = {}) {
  const url = new URL(href);
  const calls: { url: string; init?: RequestInit }[] = [];
  const address: string[] = [];
  const s: Surroundings = {
    location: { hash: url.hash, pathname: url.pathname, search: url.search, protocol: url.protocol },
    history: { replaceState: (_d, _t, to) => void address.push(String(to)) },
    storage: {
      getItem: (k) => stored[k] ?? null,
      setItem: (k, v) => void (stored[k] = v),
    },
    fetch: async (input, init) => {
      calls.push({ url: String(input), init });
      return answer();
    },
  };
  return { s, calls, address, stored };
}

const granted = () => new Response('{"session":"S1"}', { status: 200 });
const used = () => new Response('403 Forbidden: this address was used already\n', { status: 403 });

describe('enter', () => {
  it('trades the secret of the address once, and takes it off the address first', async () => {
    const p = at('http://127.0.0.1:7718/?x=1#secret=ABC', granted);
    expect(await enter(p.s)).toBe('S1');
    expect(p.address).toEqual(['/?x=1']);
    expect(p.calls).toHaveLength(1);
    expect(p.calls[0].url).toBe('/session');
    expect(p.calls[0].init?.method).toBe('POST');
    expect((p.calls[0].init?.headers as Record<string, string>)['Tarvo-Secret']).toBe('ABC');
    expect(p.calls[0].init?.credentials).toBe('omit');
    expect(p.stored['tarvo-session']).toBe('S1');
  });

  it('keeps the session of the tab over a reload, without the secret', async () => {
    const p = at('http://127.0.0.1:7718/', used, { 'tarvo-session': 'S0' });
    expect(await enter(p.s)).toBe('S0');
    expect(p.calls).toHaveLength(0);
  });

  it('says why when the secret was used and the tab has no session', async () => {
    const p = at('http://127.0.0.1:7718/#secret=OLD', used);
    await expect(enter(p.s)).rejects.toThrow(new NoPass('403 Forbidden: this address was used already'));
  });

  it('asks for the printed address when a browser comes without one', async () => {
    const p = at('http://127.0.0.1:7718/', granted);
    await expect(enter(p.s)).rejects.toBeInstanceOf(NoPass);
  });

  it('needs no pass in the window', async () => {
    const p = at('tarvo://app/', granted);
    expect(await enter(p.s)).toBeUndefined();
    expect(p.calls).toHaveLength(0);
  });
});

describe('withSession', () => {
  it('puts the session on every request, keeping the caller own fields', async () => {
    const seen: Headers[] = [];
    const base = (async (_input: RequestInfo | URL, init?: RequestInit) => {
      seen.push(new Headers(init?.headers));
      expect(init?.credentials).toBe('omit');
      return new Response('');
    }) as typeof fetch;
    const f = withSession('S1', base);
    await f('/tarvo.v1.VaultService/State', { headers: { 'Content-Type': 'application/json' } });
    await f('/assets/doc');
    expect(seen.map((h) => h.get(sessionField))).toEqual(['S1', 'S1']);
    expect(seen[0].get('Content-Type')).toBe('application/json');
  });

  it('leaves fetch alone without a session', () => {
    const base = (async () => new Response('')) as typeof fetch;
    expect(withSession(undefined, base)).toBe(base);
  });
});
