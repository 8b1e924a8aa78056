// The page's pass in browser mode. The address the program prints carries a one-time secret in
// its #fragment (which the browser never sends to any server); the page trades it once, by a POST
// to "/session", for a session that it keeps for its tab (sessionStorage, so a reload keeps it)
// and sends in the "Tarvo-Session" field with every call and every asset it fetches. A field,
// unlike a cookie, reaches no other server on this machine. In the window the page is served
// in-process and needs no pass: there is no fragment, no session, and no field is sent.
export const sessionField = 'Tarvo-Session';
export const secretField = 'Tarvo-Secret';
const storageKey = 'tarvo-session';

// What the page needs of its surroundings (the browser's, or a test's).
export interface Surroundings {
  location: Pick<Location, 'hash' | 'pathname' | 'search' | 'protocol'>;
  history: Pick<History, 'replaceState'>;
  storage: Pick<Storage, 'getItem' | 'setItem'>;
  fetch: typeof fetch;
}

// Why the page cannot come in: shown instead of the interface.
export class NoPass extends Error {}

// The secret the address carries ("#secret=..."), if any.
function secretIn(hash: string): string | undefined {
  const params = new URLSearchParams(hash.startsWith('#') ? hash.slice(1) : hash);
  return params.get('secret') ?? undefined;
}

// The session this page calls with; undefined when it needs none (the window). Trades the
// address's secret when it carries one, and takes it off the address first, so that neither the
// address bar nor the history keeps it.
export async function enter(s: Surroundings): Promise<string | undefined> {
  const secret = secretIn(s.location.hash);
  if (secret !== undefined) {
    s.history.replaceState(null, '', s.location.pathname + s.location.search);
    const r = await s.fetch('/session', {
      method: 'POST',
      headers: { [secretField]: secret },
      cache: 'no-store',
      credentials: 'omit',
    });
    if (!r.ok) {
      // A second tab opened from the same address, or a reload of one already traded.
      const kept = s.storage.getItem(storageKey);
      if (kept) return kept;
      const why = (await r.text()).trim();
      throw new NoPass(why || `the address could not be traded for a session (${r.status})`);
    }
    const { session } = (await r.json()) as { session?: string };
    if (!session) throw new NoPass('the program gave no session');
    s.storage.setItem(storageKey, session);
    return session;
  }
  const kept = s.storage.getItem(storageKey);
  if (kept) return kept;
  if (s.location.protocol === 'http:' || s.location.protocol === 'https:')
    throw new NoPass('Open the address tarvo printed when it started: it lets this page in once.');
  return undefined;
}

// fetch with the session's field on every request (the Connect transport's and the page's own,
// such as document pictures shown from blobs).
export function withSession(session: string | undefined, base: typeof fetch = fetch): typeof fetch {
  if (!session) return base;
  return (input, init) => {
    const headers = new Headers(init?.headers ?? (input instanceof Request ? input.headers : {}));
    headers.set(sessionField, session);
    return base(input, { ...init, headers, credentials: 'omit' });
  };
}
