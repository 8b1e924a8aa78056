// Measures the agent endpoint of the real program against the vault service of the same
// program (the window's own door, through its Connect client), over a copy of the generated
// 10,000-note vault: reading a 10 KB note, writing it (fingerprint-guarded on both sides), and
// a search by words. Prints medians, 99th percentiles and the ratio to the vault service; then
// 100 clients at once searching and reading for 10 seconds, with the program's memory.
// Run through bench/mcp/run.
//
// Environment: TARVO, TARVO_BENCH_VAULT (copied first), TARVO_RPC_HARNESS (the vault service
// tests' harness, prepared).
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { connect } from 'node:net';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const { Program, lay, register, workspace, eventually } = await import(process.env.TARVO_RPC_HARNESS);
const rounds = Number(process.env.TARVO_BENCH_ROUNDS ?? 300);

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil(q * s.length) - 1)];
};
const ms = (x) => `${x.toFixed(2)} ms`;
function compare(what, agent, peer) {
  const a = quantile(agent, 0.5);
  const p = quantile(peer, 0.5);
  console.log(
    `${what.padEnd(30)} agents median ${ms(a)} p99 ${ms(quantile(agent, 0.99))}   ` +
      `vault service median ${ms(p)} p99 ${ms(quantile(peer, 0.99))}   ratio ${(a / p).toFixed(2)}`,
  );
}
async function timed(n, f) {
  const out = [];
  for (let i = 0; i < n; i++) {
    const start = performance.now();
    await f(i);
    out.push(performance.now() - start);
  }
  return out;
}

const work = workspace('mcp-bench');
const vault = join(work.dir, 'vault');
let program;
try {
  execFileSync('cp', ['-r', process.env.TARVO_BENCH_VAULT, vault]);
  const words = 'river stone garden letter morning journey market theory method memory'.split(' ');
  const filler = Array.from({ length: 2000 }, (_, i) => words[(i * 7) % words.length])
    .join(' ')
    .slice(0, 10_000);
  const path = 'bench-mcp/Bench note.md';
  lay(vault, { [path]: `---\ntitle: Bench note\n---\n${filler}\n` });
  register(work, vault, 'Bench');
  // The harness keeps agents out; the later options let them in, at a free port.
  program = await Program.start(work, { vault: 'Bench', args: ['-no-mcp=false', '-mcp-addr', '127.0.0.1:0'] });
  await program.ready(600_000);
  const url = await eventually('the endpoint', () => /^agents: (http:\S+)$/m.exec(program.out)?.[1], 30_000);
  const token = readFileSync(join(work.dir, 'agents.token'), 'utf8');
  const client = new Client({ name: 'bench', version: '1' });
  await client.connect(
    new StreamableHTTPClientTransport(new URL(url), {
      requestInit: { headers: { Authorization: `Bearer ${token}` } },
    }),
  );
  const call = async (name, args) => {
    const r = await client.callTool({ name, arguments: args });
    if (r.isError) throw new Error(`${name}: ${r.content[0].text}`);
    return r.structuredContent;
  };
  const rpc = program.rpc;

  compare(
    'read a 10 KB note',
    await timed(rounds, () => call('note_read', { paths: [path] })),
    await timed(rounds, () => rpc.read({ path })),
  );

  let fingerprint = (await call('note_read', { paths: [path] })).notes[0].fingerprint;
  const agent = await timed(rounds, async (k) => {
    fingerprint = (await call('note_write', { path, body: `## A${k}\n\n${filler}\n`, fingerprint })).fingerprint;
  });
  let seen = await rpc.read({ path });
  seen = { prose: seen.body, at: seen.at };
  const peer = await timed(rounds, async (k) => {
    const body = `## P${k}\n\n${filler}\n`;
    const w = await rpc.write({ path, body, seen });
    seen = { prose: body, at: w.at };
  });
  compare('write a 10 KB note', agent, peer);

  compare(
    'search by words',
    await timed(rounds, () => call('note_search', { query: 'garden memory' })),
    await timed(rounds, () => rpc.search({ query: 'garden memory', limit: 20 })),
  );
  await client.close();

  // 100 clients at once, each searching and reading in a loop for 10 seconds.
  const rss = () =>
    Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${program.child.pid}/status`, 'utf8'))[1]);
  const before = rss();
  const clients = await Promise.all(
    Array.from({ length: 100 }, async (_, i) => {
      const c = new Client({ name: `load-${i}`, version: '1' });
      await c.connect(
        new StreamableHTTPClientTransport(new URL(url), {
          requestInit: { headers: { Authorization: `Bearer ${token}` } },
        }),
      );
      return c;
    }),
  );
  const latencies = [];
  let failed = 0;
  const until = performance.now() + 10_000;
  await Promise.all(
    clients.map(async (c, i) => {
      for (let k = 0; performance.now() < until; k++) {
        const start = performance.now();
        try {
          const r =
            k % 2
              ? await c.callTool({ name: 'note_read', arguments: { paths: [path] } })
              : await c.callTool({ name: 'note_search', arguments: { query: words[(i + k) % words.length] } });
          if (r.isError) failed++;
        } catch {
          failed++;
        }
        latencies.push(performance.now() - start);
      }
    }),
  );
  const during = rss();
  await Promise.all(clients.map((c) => c.close()));
  await new Promise((r) => setTimeout(r, 2000));
  console.log(
    `100 clients for 10 s: ${latencies.length} calls (${(latencies.length / 10).toFixed(0)}/s), ` +
      `${failed} failed, p50 ${ms(quantile(latencies, 0.5))}, p99 ${ms(quantile(latencies, 0.99))}; ` +
      `memory ${(before / 1024).toFixed(0)} MB before, ${(during / 1024).toFixed(0)} MB during, ` +
      `${(rss() / 1024).toFixed(0)} MB two seconds after`,
  );

  // A vault switch while 20 clients are in the middle of calls: every call ends (answered, or
  // refused cleanly), and the vault then shown holds nothing but its own files.
  const other = join(work.dir, 'other');
  lay(other, { 'Elsewhere.md': '# Elsewhere\n\nA note of the other vault.\n' });
  const ctl = new Client({ name: 'switch', version: '1' });
  await ctl.connect(
    new StreamableHTTPClientTransport(new URL(url), {
      requestInit: { headers: { Authorization: `Bearer ${token}` } },
    }),
  );
  const added = await ctl.callTool({ name: 'vault_add', arguments: { path: other, name: 'Other' } });
  if (added.isError) throw new Error(`vault_add: ${added.content[0].text}`);
  const busy = await Promise.all(
    Array.from({ length: 20 }, async (_, i) => {
      const c = new Client({ name: `switch-${i}`, version: '1' });
      await c.connect(
        new StreamableHTTPClientTransport(new URL(url), {
          requestInit: { headers: { Authorization: `Bearer ${token}` } },
        }),
      );
      return c;
    }),
  );
  const outcome = { answered: 0, refused: 0, failed: 0, hung: 0 };
  const stopAt = performance.now() + 4000;
  const loops = busy.map(async (c, i) => {
    for (let k = 0; performance.now() < stopAt; k++) {
      const timeout = new Promise((resolve) => setTimeout(() => resolve('hung'), 30_000));
      const r = await Promise.race([
        (k % 2
          ? c.callTool({ name: 'note_read', arguments: { paths: [path] } })
          : c.callTool({ name: 'note_search', arguments: { query: words[(i + k) % words.length] } })
        ).then((v) => (v.isError ? 'refused' : 'answered'), () => 'failed'),
        timeout,
      ]);
      outcome[r]++;
      if (r !== 'answered') break;  // the session ended with its vault
    }
  });
  await new Promise((r) => setTimeout(r, 1000));
  const opening = await ctl.callTool({ name: 'vault_open', arguments: { vault: 'Other' } });
  if (opening.isError) throw new Error(`vault_open: ${opening.content[0].text}`);
  await Promise.all(loops);
  await Promise.all([...busy, ctl].map((c) => c.close().catch(() => {})));
  const stray = execFileSync('find', [other, '-name', '*.md', '-not', '-path', '*/.tarvo/*']).toString().trim().split('\n');
  console.log(
    `a vault switch under 20 clients: ${outcome.answered} calls answered, ${outcome.refused} refused, ` +
      `${outcome.failed} ended with the session, ${outcome.hung} hung; ` +
      `the vault then shown holds ${stray.length} note(s): ${stray.map((p) => p.slice(other.length + 1)).join(', ')}`,
  );

  // Clients that hang up in the middle of an event-stream answer: the program's threads and
  // descriptors afterwards. The endpoint of the vault now shown is announced anew.
  const now = await eventually(
    'the endpoint of the other vault',
    () => [...program.out.matchAll(/^agents: (http:\S+)$/gm)].map((m) => m[1]).at(1),
    30_000,
  );
  const count = () => ({
    fds: readdirSync(`/proc/${program.child.pid}/fd`).length,
    threads: Number(/Threads:\s+(\d+)/.exec(readFileSync(`/proc/${program.child.pid}/status`, 'utf8'))[1]),
  });
  const endpoint = new URL(now);
  const init = await fetch(now, {
    method: 'POST',
    headers: {
      Authorization: `Bearer ${token}`,
      'Content-Type': 'application/json',
      Accept: 'application/json, text/event-stream',
    },
    body: JSON.stringify({
      jsonrpc: '2.0', id: 1, method: 'initialize',
      params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'hangup', version: '1' } },
    }),
  });
  const session = init.headers.get('mcp-session-id');
  await init.text();
  const settled = count();
  for (let i = 0; i < 50; i++) {
    await new Promise((resolve) => {
      const body = JSON.stringify({
        jsonrpc: '2.0', id: i + 2, method: 'tools/call',
        params: { name: 'note_search', arguments: { query: words[i % words.length] } },
      });
      const s = connect(Number(endpoint.port), endpoint.hostname, () => {
        s.write(
          `POST /mcp HTTP/1.1\r\nHost: ${endpoint.host}\r\nAuthorization: Bearer ${token}\r\n` +
            `Mcp-Session-Id: ${session}\r\nMCP-Protocol-Version: 2025-06-18\r\n` +
            `Content-Type: application/json\r\nAccept: text/event-stream\r\n` +
            `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`,
        );
        // Hang up as soon as the answer begins (or at once, every other time).
        if (i % 2) s.destroy();
      });
      s.once('data', () => s.destroy());
      s.on('close', resolve);
      s.on('error', resolve);
    });
  }
  await new Promise((r) => setTimeout(r, 2000));
  const after = count();
  console.log(
    `50 clients hanging up mid-answer: descriptors ${settled.fds} before, ${after.fds} after; ` +
      `threads ${settled.threads} before, ${after.threads} after`,
  );
} finally {
  await program?.stop();
  work.remove();
}
