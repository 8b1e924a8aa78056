// What the vault service tests and the benchmark share: a temporary home with its XDG folders,
// a vault list naming the test's vault, the real program started in browser mode, the session
// its printed secret is traded for, Connect clients that carry that session, and small readers of
// the note files as they lie on disk.
//
// Environment: TARVO (the program).
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import {
  lstatSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  statSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { createClient } from '@connectrpc/connect';
import { createConnectTransport } from '@connectrpc/connect-node';

import { VaultService } from './gen/tarvo/v1/vault_pb.js';
import { VaultsService } from './gen/tarvo/v1/vaults_pb.js';

export { VaultService, VaultsService };
export * from './gen/tarvo/v1/vault_pb.js';

export const tarvo = process.env.TARVO;

// Programs still running when the test process ends are killed, whatever failed.
const running = new Set();
process.on('exit', () => {
  for (const p of running) if (p.exitCode === null && p.signalCode === null) p.kill('SIGKILL');
});

// A temporary work folder with a home of its own, removed by `remove()`.
export function workspace(prefix) {
  const dir = mkdtempSync(join(tmpdir(), `tarvo-${prefix}-`));
  const env = {
    ...process.env,
    HOME: join(dir, 'home'),
    XDG_CONFIG_HOME: join(dir, 'config'),
    XDG_CACHE_HOME: join(dir, 'cache'),
    XDG_DATA_HOME: join(dir, 'data'),
  };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  mkdirSync(env.HOME, { recursive: true });
  return {
    dir,
    env,
    registry: join(dir, 'vaults.json'),
    index: join(dir, 'index.db'),
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}

// Writes the vault list with the one vault at `path`, called `name`.
export function register(work, path, name, id = '01HZX3J4Q5R6S7T8V9W0XYZRPC') {
  writeFileSync(work.registry, JSON.stringify({ vaults: [{ id, name, path }] }));
}

// Writes files into `root`: an object from relative path to text.
export function lay(root, files) {
  for (const [path, text] of Object.entries(files)) {
    const full = join(root, path);
    mkdirSync(join(full, '..'), { recursive: true });
    writeFileSync(full, text);
  }
}

// Every file below `root` (dot-folders included), as relative path → bytes, for checking that
// nothing changed.
export function snapshot(root, skip = () => false) {
  const out = new Map();
  const walk = (rel) => {
    for (const e of readdirSync(join(root, rel), { withFileTypes: true })) {
      const p = rel ? `${rel}/${e.name}` : e.name;
      if (skip(p)) continue;
      if (e.isDirectory()) walk(p);
      else if (e.isFile()) out.set(p, readFileSync(join(root, p)).toString('base64'));
      else if (e.isSymbolicLink()) out.set(p, `link`);
    }
  };
  walk('');
  return out;
}

// The notes of a vault as they lie on disk: relative path → text, leaving out everything under
// a folder or file whose name begins with a dot (the trash, the program's own folder, the
// temporary files of an atomic replace).
export function notesOnDisk(root) {
  const out = new Map();
  const walk = (rel) => {
    for (const e of readdirSync(join(root, rel), { withFileTypes: true })) {
      if (e.name.startsWith('.')) continue;
      const p = rel ? `${rel}/${e.name}` : e.name;
      if (e.isDirectory()) walk(p);
      else if (e.isFile() && p.endsWith('.md')) out.set(p, readFileSync(join(root, p), 'utf8'));
    }
  };
  walk('');
  return out;
}

// The temporary files of atomic replaces left in `root` (by a process that was killed).
export function strayTemporaries(root) {
  const out = [];
  const walk = (rel) => {
    for (const e of readdirSync(join(root, rel), { withFileTypes: true })) {
      const p = rel ? `${rel}/${e.name}` : e.name;
      if (e.isDirectory()) {
        if (e.name !== '.tarvo' && e.name !== '.trash') walk(p);
      } else if (/^\..*\.tmp-/.test(e.name)) out.push(p);
    }
  };
  walk('');
  return out;
}

// A note's text split into its frontmatter block (with both fence lines, or '' when it has
// none) and its body. Line breaks are "\n" in every file these tests write.
export function split(text) {
  if (!text.startsWith('---\n')) return { front: '', body: text };
  const end = text.indexOf('\n---\n', 3);
  if (end < 0) return { front: null, body: text }; // never closed
  return { front: text.slice(0, end + 5), body: text.slice(end + 5) };
}

// The simple "key: value" lines of a frontmatter block, and its links as [target, role].
export function frontmatter(front) {
  const keys = {};
  const links = [];
  let link = null;
  for (const line of front.split('\n')) {
    let m;
    if ((m = /^([a-z]+):\s*(.*)$/.exec(line))) keys[m[1]] = m[2];
    else if ((m = /^\s*-\s+to:\s*(.*?)\s*$/.exec(line)))
      links.push((link = { to: target(m[1].replace(/^(["'])(.*)\1$/, '$2')), role: '' }));
    else if ((m = /^\s+role:\s*(\S+)\s*$/.exec(line)) && link) link.role = m[1];
  }
  return { ...keys, links };
}

// The name a written link target reaches: "[[Name#Heading|shown]]" and "Name" both give Name.
export function target(written) {
  return written
    .trim()
    .replace(/^\[\[/, '')
    .replace(/\]\]$/, '')
    .split('|')[0]
    .split('#')[0]
    .trim();
}

// The names that the wiki links of a text reach: [[Name]], [[Name#Heading]], [[Name|shown]].
export function proseLinks(text) {
  return [...text.matchAll(/\[\[([^\]|#]*)[^\]]*\]\]/g)].map((m) => m[1].trim());
}

// The file's fingerprint as the program reports it: size and modification time in nanoseconds.
export function fingerprintOf(file) {
  const st = statSync(file, { bigint: true });
  return { size: st.size, mtime: st.mtimeNs };
}

export function exists(file) {
  try {
    lstatSync(file);
    return true;
  } catch {
    return false;
  }
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Calls `check` until it gives a true value, or fails after `ms`.
export async function eventually(what, check, ms = 10_000, every = 50) {
  const until = Date.now() + ms;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > until) throw new Error(`${what}: not within ${ms} ms (last: ${last})`);
    await sleep(every);
  }
}

// The real program in browser mode over the vault list of `work`.
export class Program {
  static async start(work, { vault, args = [] } = {}) {
    if (!tarvo) throw new Error('TARVO must name the program');
    const p = new Program();
    p.child = spawn(
      tarvo,
      [
        '-registry',
        work.registry,
        '-index',
        work.index,
        ...(vault ? ['-vault', vault] : []),
        '-no-mcp',
        ...args,
        '-serve',
        '127.0.0.1:0',
      ],
      { env: work.env, stdio: ['ignore', 'pipe', 'pipe'] },
    );
    running.add(p.child);
    p.out = '';
    p.err = '';
    p.child.stdout.setEncoding('utf8').on('data', (d) => (p.out += d));
    p.child.stderr.setEncoding('utf8').on('data', (d) => (p.err += d));
    p.exited = new Promise((resolve) =>
      p.child.on('exit', (code, signal) => {
        running.delete(p.child);
        resolve({ code, signal, at: Date.now() });
      }),
    );
    const printed =
      /^open (http:\/\/127\.0\.0\.1:(\d+))\/#secret=([A-Za-z0-9_-]+) in a browser$/m;
    const m = await Promise.race([
      eventually('the address to open', () => printed.exec(p.out), 30_000, 20),
      p.exited.then(({ code, signal }) => {
        throw new Error(`tarvo ended (${code ?? signal}) before serving:\n${p.err}`);
      }),
    ]);
    p.port = Number(m[2]);
    p.base = m[1];
    // The printed secret is traded once, as the page does, for the session every call carries.
    const r = await fetch(`${p.base}/session`, {
      method: 'POST',
      headers: { 'Tarvo-Secret': m[3] },
    });
    if (r.status !== 200) throw new Error(`the trade answered ${r.status}: ${await r.text()}`);
    p.session = (await r.json()).session;
    if (!p.session) throw new Error('the trade gave no session');
    p.rpc = p.client();
    return p;
  }

  // A client on a connection of its own (as another page or tab would have).
  client({ useBinaryFormat = true, service = VaultService } = {}) {
    const session = this.session;
    return createClient(
      service,
      createConnectTransport({
        baseUrl: this.base,
        httpVersion: '1.1',
        useBinaryFormat,
        interceptors: [
          (next) => async (req) => {
            req.header.set('Tarvo-Session', session);
            return next(req);
          },
        ],
      }),
    );
  }

  alive() {
    return this.child.exitCode === null && this.child.signalCode === null;
  }

  // Waits until the first scan of the vault has finished.
  async ready(ms = 60_000) {
    await eventually(
      'the vault to be ready',
      async () => {
        if (!this.alive()) throw new Error(`tarvo ended:\n${this.err}`);
        return (await this.rpc.state({})).ready;
      },
      ms,
      50,
    );
  }

  // SIGTERM, then waits for the end: {code, signal, ms}.
  async stop(ms = 15_000) {
    if (!this.alive()) return this.exited;
    const sent = Date.now();
    this.child.kill('SIGTERM');
    const timer = setTimeout(() => this.child.kill('SIGKILL'), ms);
    const end = await this.exited;
    clearTimeout(timer);
    return { ...end, ms: end.at - sent };
  }

  async kill() {
    if (this.alive()) this.child.kill('SIGKILL');
    return this.exited;
  }
}

// Reads a stream into `got` until `signal` aborts it; resolves when the stream ends and never
// rejects (an aborted or broken stream is the normal end here).
export function listen(stream, got) {
  return (async () => {
    try {
      for await (const m of stream) got.push(m);
      return null;
    } catch (e) {
      return e;
    }
  })();
}
