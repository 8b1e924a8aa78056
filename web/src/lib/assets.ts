// Document assets beside the RPC services: a document's shape (pages and their sizes), the
// picture of a page at a width, and the marks that cover stretches of its text. The document's
// path travels as one URL component. Drawing is slow, so a busy program answers 503 with
// "Retry-After": the call waits that many seconds (1 when it gives none) and tries again, at most
// three times. Any other failure raises the answer's text, or its status number.
//
// Pass the page's fetch: in browser mode it carries the session (session.ts), which is also why
// pictures are fetched as blobs rather than put into an <img> by address.
import { wait as realWait, type Wait } from './follow';

export interface Sheet {
  wide: number; // points; 0 when the size could not be read
  high: number;
}

export interface DocumentShape {
  pages: number;
  sheets: Sheet[];
}

export interface Rect {
  minX: number;
  minY: number;
  maxX: number;
  maxY: number;
}

export interface Mark {
  page: number;
  rects: Rect[];
}

export interface Stretch {
  start: number;
  length: number;
}

export interface AssetsOptions {
  fetch?: typeof fetch;
  wait?: Wait;
  retries?: number; // 3
}

export interface Assets {
  shape(path: string, signal?: AbortSignal): Promise<DocumentShape>;
  pageAddress(path: string, page: number, wide: number): string;
  picture(path: string, page: number, wide: number, signal?: AbortSignal): Promise<Blob>;
  // Per stretch asked, in order, the marks that cover it.
  marks(path: string, stretches: Stretch[], signal?: AbortSignal): Promise<Mark[][]>;
}

export const mostWide = 4096;

export function documentAddress(path: string): string {
  return '/assets/' + encodeURIComponent(path);
}

// Seconds of a Retry-After header as milliseconds; a date or nothing reads as 1 second.
function retryAfter(header: string | null): number {
  const s = header === null ? NaN : Number(header.trim());
  return Number.isFinite(s) && s >= 0 ? s * 1000 : 1000;
}

export function assets(options: AssetsOptions = {}): Assets {
  const get = options.fetch ?? ((input, init) => globalThis.fetch(input, init));
  const sleep = options.wait ?? realWait;
  const retries = options.retries ?? 3;

  async function fetched(address: string, signal?: AbortSignal): Promise<Response> {
    const never = new AbortController().signal;
    for (let attempt = 0; ; attempt++) {
      const r = await get(address, { signal, cache: 'no-store' });
      if (r.status === 503 && attempt < retries) {
        await r.body?.cancel();
        await sleep(retryAfter(r.headers.get('Retry-After')), signal ?? never);
        signal?.throwIfAborted();
        continue;
      }
      if (!r.ok) {
        const text = (await r.text().catch(() => '')).trim();
        throw new Error(text || String(r.status));
      }
      return r;
    }
  }

  const pageAddress = (path: string, page: number, wide: number) => {
    const w = Math.min(mostWide, Math.max(0, Math.round(Number.isFinite(wide) ? wide : 0)));
    return `${documentAddress(path)}/pages/${page}?wide=${w}`;
  };

  return {
    async shape(path, signal) {
      const j = (await (await fetched(documentAddress(path), signal)).json()) as Partial<DocumentShape>;
      return { pages: j.pages ?? 0, sheets: j.sheets ?? [] };
    },
    pageAddress,
    async picture(path, page, wide, signal) {
      return (await fetched(pageAddress(path, page, wide), signal)).blob();
    },
    async marks(path, stretches, signal) {
      const query = stretches.map((s) => `start=${s.start}&length=${s.length}`).join('&');
      const r = await fetched(`${documentAddress(path)}/marks?${query}`, signal);
      const j = (await r.json()) as { runs?: { marks?: Mark[] }[] };
      return stretches.map((_, i) => j.runs?.[i]?.marks ?? []);
    },
  };
}
