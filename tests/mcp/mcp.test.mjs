// The agent endpoint of the real program (browser mode on a fresh home and vault), driven by
// the reference MCP client over streamable HTTP.
//
// Environment: TARVO (the program).
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync, existsSync } from 'node:fs';
import { request } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const tarvo = process.env.TARVO;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function eventually(what, check, ms = 20_000) {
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
    await sleep(50);
  }
}

// Every tool, in the order the endpoint registers them: notes, links, the vault, the vaults,
// the view, the sources.
const TOOLS = [
  'note_search', 'note_get', 'note_read', 'note_neighbourhood', 'note_create', 'note_write',
  'note_edit', 'note_rename', 'note_move', 'note_remove',
  'link_add', 'link_update', 'link_remove', 'link_list',
  'vault_get', 'vault_problems', 'vault_named',
  'vault_list', 'vault_add', 'vault_rename', 'vault_forget', 'vault_open',
  'note_focus', 'source_show',
  'source_list', 'source_read',
];

// A fresh home, a vault of a few notes, and the program serving it with agents let in.
class Program {
  static async start() {
    const p = new Program();
    p.dir = mkdtempSync(join(tmpdir(), 'tarvo-mcp-'));
    p.vault = join(p.dir, 'vault');
    const env = {
      ...process.env,
      HOME: join(p.dir, 'home'),
      XDG_CONFIG_HOME: join(p.dir, 'config'),
      XDG_CACHE_HOME: join(p.dir, 'cache'),
      XDG_DATA_HOME: join(p.dir, 'data'),
    };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    mkdirSync(env.HOME, { recursive: true });
    const lay = {
      'Entropy.md': '# Entropy\n\nEntropy measures the quokka of a system.\n',
      'Heat.md': '---\ntitle: Heat\nlinks:\n  - to: Entropy\n    role: child\n---\nHeat flows.\n',
      'ideas/Order.md': '# Order\n\nOrder is the absence of disorder.\n',
    };
    for (const [path, text] of Object.entries(lay)) {
      mkdirSync(join(p.vault, path, '..'), { recursive: true });
      writeFileSync(join(p.vault, path), text);
    }
    p.registry = join(p.dir, 'vaults.json');
    writeFileSync(
      p.registry,
      JSON.stringify({ vaults: [{ id: '01HZX3J4Q5R6S7T8V9W0XYZMCP', name: 'Physics', path: p.vault }] }),
    );
    p.child = spawn(
      tarvo,
      ['-registry', p.registry, '-index', join(p.dir, 'index.db'), '-mcp-addr', '127.0.0.1:0',
        '-serve', '127.0.0.1:0'],
      { env, stdio: ['ignore', 'pipe', 'pipe'] },
    );
    p.out = '';
    p.err = '';
    p.child.stdout.setEncoding('utf8').on('data', (d) => (p.out += d));
    p.child.stderr.setEncoding('utf8').on('data', (d) => (p.err += d));
    p.exited = new Promise((resolve) => p.child.on('exit', (code, signal) => resolve({ code, signal })));
    const m = await eventually('the endpoint to be announced', () => {
      if (p.child.exitCode !== null) throw new Error(`tarvo ended:\n${p.err}`);
      return /^agents: (http:\/\/127\.0\.0\.1:(\d+)\/mcp)$/m.exec(p.out);
    });
    p.url = m[1];
    p.port = Number(m[2]);
    p.announcement = join(p.dir, 'agents.json');
    p.token = readFileSync(join(p.dir, 'agents.token'), 'utf8');
    return p;
  }

  async client(token = this.token) {
    const client = new Client({ name: 'tarvo-test', version: '1.0.0' });
    const transport = new StreamableHTTPClientTransport(new URL(this.url), {
      requestInit: { headers: { Authorization: `Bearer ${token}` } },
    });
    await client.connect(transport);
    return { client, transport };
  }

  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill('SIGTERM');
    const timer = setTimeout(() => this.child.kill('SIGKILL'), 15_000);
    const end = await this.exited;
    clearTimeout(timer);
    return end;
  }

  remove() {
    rmSync(this.dir, { recursive: true, force: true });
  }
}

// A raw request to the endpoint with the fields given (Host included), answering
// {status, headers, body}.
function raw(port, { method = 'POST', path = '/mcp', headers = {}, body = '' } = {}) {
  return new Promise((resolve, reject) => {
    const r = request({ host: '127.0.0.1', port, method, path, headers, setHost: !('Host' in headers) }, (res) => {
      let text = '';
      res.setEncoding('utf8').on('data', (d) => (text += d));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: text }));
    });
    r.on('error', reject);
    r.end(body);
  });
}

const initialize = JSON.stringify({
  jsonrpc: '2.0',
  id: 1,
  method: 'initialize',
  params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'raw', version: '1' } },
});

function call(client, name, args) {
  return client.callTool({ name, arguments: args });
}
// The structured answer of a call that must succeed.
async function ok(client, name, args) {
  const r = await call(client, name, args);
  assert.ok(!r.isError, `${name} failed: ${JSON.stringify(r.content)}`);
  assert.deepEqual(JSON.parse(r.content[0].text), r.structuredContent);
  return r.structuredContent;
}

describe('the agent endpoint', () => {
  let p;
  let c;
  before(async () => {
    p = await Program.start();
    c = (await p.client()).client;
    // The first scan has filed the notes once a note is known.
    await eventually('the first scan', async () => (await ok(c, 'note_get', { paths: ['Entropy.md'] })).notes.length === 1);
  });
  after(async () => {
    await p?.stop();
    p?.remove();
  });

  test('announces its address and token in files only its owner reads', () => {
    const a = JSON.parse(readFileSync(p.announcement, 'utf8'));
    assert.deepEqual(Object.keys(a), ['url', 'token']);
    assert.equal(a.url, p.url);
    assert.match(a.token, /^[A-Za-z0-9_-]{43}$/);
    assert.equal(a.token, p.token);
    assert.equal(statSync(p.announcement).mode & 0o777, 0o600);
    assert.equal(statSync(join(p.dir, 'agents.token')).mode & 0o777, 0o600);
    assert.ok(!p.out.includes(p.token) && !p.err.includes(p.token), 'the token is never printed');
  });

  test('lists the tools in order, with schemas from their records', async () => {
    const { tools } = await c.listTools();
    assert.deepEqual(tools.map((t) => t.name), TOOLS);
    for (const t of tools) {
      assert.equal(t.inputSchema.type, 'object', t.name);
      assert.equal(t.outputSchema.type, 'object', t.name);
      assert.ok(t.title && t.description, t.name);
    }
    assert.deepEqual(tools.find((t) => t.name === 'link_add').inputSchema.properties.links.items.required, ['from', 'to', 'role']);
    assert.deepEqual(tools.find((t) => t.name === 'vault_get').inputSchema.properties, {});
    const search = tools.find((t) => t.name === 'note_search');
    assert.equal(search.title, 'Search the vault');
    assert.deepEqual(search.inputSchema.required, ['query']);
    assert.deepEqual(Object.keys(search.inputSchema.properties), ['query', 'kinds', 'limit']);
    assert.equal(search.inputSchema.properties.limit.type, 'integer');
    assert.equal(search.inputSchema.properties.query.description, 'words to look for');
    assert.deepEqual(search.outputSchema.required, ['matches']);
    const passage = search.outputSchema.properties.matches.items;
    assert.deepEqual(passage.required, ['source', 'text', 'start', 'length']);
    const rename = tools.find((t) => t.name === 'note_rename');
    assert.deepEqual(rename.outputSchema.required, ['Path', 'Title', 'By', 'Moved']);
    const create = tools.find((t) => t.name === 'note_create');
    assert.deepEqual(create.inputSchema.properties.links.items.required, ['to', 'role']);
    assert.deepEqual(
      tools.find((t) => t.name === 'note_remove').outputSchema.properties.removed.items.required,
      ['Path', 'Trashed', 'Dangling'],
    );
  });

  test('greets with its identity and the vault in its instructions', () => {
    const v = c.getServerVersion();
    assert.equal(v.name, 'tarvo');
    assert.equal(v.version, '0.1.0');
    const text = c.getInstructions();
    assert.ok(text.includes(`The vault "Physics" is at ${p.vault} on this machine.`), text);
  });

  test('searches the notes by their words', async () => {
    const { matches } = await ok(c, 'note_search', { query: 'quokka' });
    assert.equal(matches[0].source, 'Entropy.md');
    assert.match(matches[0].text, /quokka/);
    const refused = await call(c, 'note_search', { query: 'x', kinds: ['Book'] });
    assert.ok(refused.isError);
    assert.equal(refused.content[0].text, '"Book" is not a sort of file this vault holds: try "note" or "book"');
  });

  test('refuses input its schema refuses, before the tool runs', async () => {
    for (const [args, words] of [
      [{ paths: 'Entropy.md' }, /paths must be a list/],
      [{}, /paths is required/],
      [{ paths: ['Entropy.md'], colour: 'red' }, /colour/],
    ]) {
      const r = await call(c, 'note_read', args);
      assert.ok(r.isError, JSON.stringify(args));
      assert.match(r.content[0].text, words);
    }
  });

  test('reads, writes, edits and creates notes, and the files and the index follow', async () => {
    const read = await ok(c, 'note_read', { paths: ['Heat.md', 'Gone.md'] });
    assert.equal(read.notes[0].body, 'Heat flows.\n');
    assert.deepEqual(read.missing, ['Gone.md']);

    const w = await ok(c, 'note_write', {
      path: 'Heat.md',
      body: 'Heat flows from hot to cold.\n',
      fingerprint: read.notes[0].fingerprint,
    });
    const heat = readFileSync(join(p.vault, 'Heat.md'), 'utf8');
    assert.ok(heat.startsWith('---\ntitle: Heat\n'), heat);
    assert.ok(heat.endsWith('---\nHeat flows from hot to cold.\n'), heat);
    // The old fingerprint no longer stands for the file.
    const stale = await call(c, 'note_write', { path: 'Heat.md', body: 'x\n', fingerprint: read.notes[0].fingerprint });
    assert.ok(stale.isError);

    const e = await ok(c, 'note_edit', { path: 'Heat.md', stood: 'hot to cold', becomes: 'warm to cool' });
    assert.equal(e.stood, 'hot to cold');
    assert.notEqual(e.fingerprint, w.fingerprint);
    assert.ok(readFileSync(join(p.vault, 'Heat.md'), 'utf8').endsWith('Heat flows from warm to cool.\n'));
    assert.match((await ok(c, 'note_search', { query: 'cool' })).matches[0].source, /^Heat\.md$/);

    const made = await ok(c, 'note_create', {
      title: 'Temperature',
      body: 'What a thermometer reads.\n',
      folder: 'ideas',
      links: [{ to: 'Heat', role: 'parent' }],
    });
    assert.equal(made.Path, 'ideas/Temperature.md');
    assert.match(made.Identifier, /^[0-9A-Z]{26}$/);
    const text = readFileSync(join(p.vault, 'ideas/Temperature.md'), 'utf8');
    assert.match(text, /to: Heat/);
    assert.ok(text.endsWith('What a thermometer reads.\n'));
    const { focus, related } = await ok(c, 'note_neighbourhood', { path: 'ideas/Temperature.md' });
    assert.equal(focus.title, 'Temperature');
    assert.deepEqual(related.map((r) => [r.note.path, r.seat]), [
      ['Heat.md', 'parent'],
      ['Entropy.md', 'sibling'],
    ]);
    assert.equal(related[1].through, 'Heat.md');

    const again = await ok(c, 'note_create', { title: 'Temperature', folder: 'ideas' });
    assert.ok(again.refused, 'a second note of the same name in one folder is refused in the answer');
  });

  test('renames, moves and removes notes, and the files and the index follow', async () => {
    const r = await ok(c, 'note_rename', { path: 'ideas/Order.md', title: 'Structure' });
    assert.equal(r.Path, 'ideas/Structure.md');
    assert.equal(r.By, 'heading');
    assert.ok(existsSync(join(p.vault, 'ideas/Structure.md')) && !existsSync(join(p.vault, 'ideas/Order.md')));

    const { moved } = await ok(c, 'note_move', { paths: ['ideas/Nowhere.md', 'ideas/Structure.md'], folder: '' });
    assert.equal(moved[0].From, 'ideas/Nowhere.md');
    assert.ok(moved[0].refused);
    assert.equal(moved[1].To, 'Structure.md');
    assert.ok(moved[1].Landed);
    assert.ok(existsSync(join(p.vault, 'Structure.md')));
    const got = await ok(c, 'note_get', { paths: ['Structure.md', 'ideas/Structure.md'] });
    assert.deepEqual(got.notes.map((n) => n.path), ['Structure.md']);
    assert.deepEqual(got.missing, ['ideas/Structure.md']);

    const { removed } = await ok(c, 'note_remove', { paths: ['Entropy.md'] });
    assert.equal(removed[0].Trashed, '.trash/Entropy.md');
    assert.deepEqual(removed[0].Dangling, ['Heat.md']);
    assert.ok(existsSync(join(p.vault, '.trash/Entropy.md')) && !existsSync(join(p.vault, 'Entropy.md')));
    assert.deepEqual((await ok(c, 'note_get', { paths: ['Entropy.md'] })).missing, ['Entropy.md']);
    assert.deepEqual((await ok(c, 'note_search', { query: 'quokka' })).matches, []);

    const gone = await ok(c, 'note_remove', { paths: ['Structure.md'], destroy: true });
    assert.equal(gone.removed[0].Trashed, '');
    assert.ok(!existsSync(join(p.vault, 'Structure.md')) && !existsSync(join(p.vault, '.trash/Structure.md')));
  });

  test('links notes, and tells the vault and the vaults', async () => {
    const { added } = await ok(c, 'link_add', {
      links: [
        { from: 'Heat.md', to: 'Temperature', role: 'jump', label: 'tends to' },
        { from: 'Heat.md', to: 'Temperature', role: 'cousin' },
      ],
    });
    assert.equal(added[0].refused, undefined);
    assert.match(added[1].refused, /cousin/);
    assert.match(readFileSync(join(p.vault, 'Heat.md'), 'utf8'), /to: Temperature\n\s+role: jump/);
    // Entropy went to the trash in the test before: its link reaches nothing now.
    const { links, backlinks } = await ok(c, 'link_list', { path: 'Heat.md' });
    assert.deepEqual(links.map((l) => [l.to, l.role, l.address]), [
      [undefined, 'child', 'name://Entropy'],
      ['ideas/Temperature.md', 'jump', 'name://Temperature'],
    ]);
    assert.equal(links[1].label, 'tends to');
    assert.deepEqual(backlinks.map((l) => [l.from, l.role]), [['ideas/Temperature.md', 'parent']]);

    const v = await ok(c, 'vault_get', {});
    assert.deepEqual([v.name, v.folder, v.id], ['Physics', p.vault, '01HZX3J4Q5R6S7T8V9W0XYZMCP']);
    assert.equal(v.notes, 2); // Heat and Temperature are left
    const { vaults } = await ok(c, 'vault_list', {});
    assert.deepEqual(vaults, [{ id: '01HZX3J4Q5R6S7T8V9W0XYZMCP', name: 'Physics', folder: p.vault, showing: true }]);
    const home = await call(c, 'vault_add', { path: join(p.dir, 'home') });
    assert.ok(home.isError);
    assert.match(home.content[0].text, /is the person's home directory/);
    const itself = await call(c, 'vault_open', { vault: 'Physics' });
    assert.equal(itself.content[0].text, 'Physics is the vault the window is already showing');
  });

  test('a wrong or missing token and nothing is served', async () => {
    for (const headers of [{}, { Authorization: `Bearer ${p.token}x` }, { Authorization: p.token }]) {
      const r = await raw(p.port, { headers: { 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream', ...headers }, body: initialize });
      assert.equal(r.status, 401);
      assert.equal(r.headers['www-authenticate'], 'Bearer realm="tarvo"');
      assert.equal(r.body, 'this vault is not open to you');
    }
    await assert.rejects(p.client('not-the-token'), /401|not open/);
  });

  test('a foreign Origin or Host is refused, the endpoint\'s own is served', async () => {
    const fields = { Authorization: `Bearer ${p.token}`, 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream' };
    const cases = [
      [{ Origin: 'http://evil.example' }, 403],
      [{ Origin: `http://127.0.0.1:${p.port + 1}` }, 403],
      [{ Origin: 'null' }, 403],
      [{ Host: `evil.example:${p.port}` }, 403],
      [{ Host: `127.0.0.1:${p.port + 1}` }, 403],
      [{ Origin: `http://127.0.0.1:${p.port}` }, 200],
      [{ Host: `localhost:${p.port}` }, 200],
      [{}, 200],
    ];
    for (const [extra, status] of cases) {
      const r = await raw(p.port, { headers: { ...fields, ...extra }, body: initialize });
      assert.equal(r.status, status, JSON.stringify(extra));
      if (status === 200) assert.match(r.headers['mcp-session-id'], /^[0-9a-f]{48}$/);
    }
    assert.equal((await raw(p.port, { path: '/other', headers: fields, body: initialize })).status, 404);
  });

  test('sessions end on DELETE and an unknown session is 404', async () => {
    const { client, transport } = await p.client();
    const id = transport.sessionId;
    assert.ok(id);
    await client.listTools();
    await transport.terminateSession();
    const r = await raw(p.port, {
      headers: {
        Authorization: `Bearer ${p.token}`,
        'Content-Type': 'application/json',
        Accept: 'application/json, text/event-stream',
        'Mcp-Session-Id': id,
      },
      body: JSON.stringify({ jsonrpc: '2.0', id: 2, method: 'tools/list' }),
    });
    assert.equal(r.status, 404);
    await client.close();
  });
});

describe('stopping the program', () => {
  test('takes the announcement away and keeps the token for the next run', async () => {
    const p = await Program.start();
    try {
      assert.ok(existsSync(p.announcement));
      const end = await p.stop();
      assert.equal(end.code, 0, p.err);
      assert.ok(!existsSync(p.announcement));
      assert.equal(readFileSync(join(p.dir, 'agents.token'), 'utf8'), p.token);
    } finally {
      await p.stop();
      p.remove();
    }
  });
});
