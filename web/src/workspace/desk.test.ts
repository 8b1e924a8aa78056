import { Code, ConnectError } from '@connectrpc/connect';
import { get } from 'svelte/store';
import { describe, expect, it } from 'vitest';

import { makeDesk, type Desk, type Ids, type NoteTabsPort, type VaultPort } from './desk';
import { frontTab } from './model';

// A vault of plain records, answering as the service does, and note tabs that only keep paths.
function setup(held: string[] = []) {
  const calls: unknown[] = [];
  const titles = new Set(held);
  const vault: VaultPort = {
    opening: async () => 'home.md',
    title: async (path) => path.replace(/\.md$/, ''),
    async create(title, folder, links) {
      calls.push(['create', title, folder, links]);
      if (titles.has(title)) return { refusal: 'occupied' };
      titles.add(title);
      return { path: (folder ? folder + '/' : '') + title + '.md' };
    },
    join: async () => ({ changed: false }),
    async rename(path, title) {
      calls.push(['rename', path, title]);
      return { path: title + '.md', title, frontmatter: false, repaired: ['b.md'], retargeted: [] };
    },
    async remove(path, destroy) {
      calls.push(['remove', path, destroy]);
      return { trashed: destroy ? '' : '.trash/' + path, dangling: [] };
    },
  };
  const paths = new Map<string, string>();
  let overtaken = false;
  const notes: NoteTabsPort = {
    open(path) {
      for (const [id, p] of paths) if (p === path) return id;
      const id = 'tab:' + path;
      paths.set(id, path);
      return id;
    },
    pathOf: (id) => paths.get(id),
    overtaken: () => overtaken,
    settle: async () => void calls.push(['settle']),
    close: async (id) => (paths.delete(id), true),
    drop: (id) => void paths.delete(id),
    goToLine: () => {},
  };
  const travelled: string[] = [];
  let n = 0;
  const ids: Ids = (kind) => `${kind}${++n}`;
  const desk = makeDesk({
    notes,
    makePlex: () => ({ travel: (p) => void travelled.push(p), focus: () => undefined }),
    vault,
    words: { noteRefusal: (w, creating) => `${w}${creating ? ' (creating)' : ''}` },
    ready: () => true,
    vaultInfo: () => ({ id: 'v', name: 'V' }),
    ids,
  });
  return { desk, vault, calls, travelled, setOvertaken: (v: boolean) => (overtaken = v) };
}

describe('the desk', () => {
  it('creates a child in the folder of the note in front, linked back as its parent, and opens it beside', async () => {
    const { desk, calls } = setup();
    desk.openNote('notes/a.md');
    await desk.run('child', 'Tea');
    expect(calls).toContainEqual(['create', 'Tea', 'notes', [{ to: 'notes/a.md', seat: 'parent' }]]);
    const ws = get(desk).ws;
    expect(ws.panes.length).toBe(3);
    expect(frontTab(ws)?.id).toBe('tab:notes/Tea.md');
  });
  it('numbers untitled notes past the ones the vault holds', async () => {
    const { desk, travelled } = setup(['Untitled note', 'Untitled note 2']);
    await desk.run('note');
    expect(travelled.at(-1)).toBe('Untitled note 3.md');
  });
  it('will not rename a note whose tab waits for an answer, and settles it otherwise', async () => {
    const { desk, calls, setOvertaken } = setup();
    desk.openNote('a.md');
    setOvertaken(true);
    await desk.run('title', 'B');
    expect(get(desk).message).toBe('that note changed on disk, and its tab is waiting for an answer');
    setOvertaken(false);
    await desk.run('title', 'B');
    expect(calls.slice(-2)).toEqual([['settle'], ['rename', 'a.md', 'B']]);
    expect(get(desk).message).toBe('These notes linked by the name it had, and were written again: b.md');
  });
  it('removing closes the note tab and says where the note went', async () => {
    const { desk } = setup();
    desk.openNote('a.md');
    await desk.run('remove');
    expect(get(desk).ws.panes.flatMap((p) => p.tabs).some((t) => t.kind === 'note')).toBe(false);
    expect(get(desk).message).toBe('The note is in the trash, at .trash/a.md');
  });
  it('a node menu acts on its own note, not the one in front', async () => {
    const { desk, calls } = setup();
    desk.openNote('a.md');
    await desk.choose('remove', { path: 'z.md', title: 'z' });
    expect(get(desk).palette).toEqual({ mode: 'commands', typed: '', step: { kind: 'answer', command: 'remove' } });
    await desk.stepDone('remove');
    expect(calls).toContainEqual(['remove', 'z.md', false]);
    expect(desk.context().note?.path).toBe('a.md');
  });
  it.each([
    ['closing the palette', (desk: Desk) => desk.closePalette()],
    ['going back from the step and out of the palette', (desk: Desk) => (desk.back(), desk.back())],
    ['toggling the palette shut by its key', (desk: Desk) => desk.togglePalette('commands')],
    ['opening the other palette by its key', (desk: Desk) => desk.togglePalette('search')],
  ])('a node menu\'s note is forgotten on %s', async (_, leave) => {
    const { desk, calls } = setup();
    desk.openNote('a.md');
    await desk.choose('remove', { path: 'z.md', title: 'z' });
    leave(desk);
    expect(get(desk).about).toBeUndefined();
    await desk.run('remove');
    expect(calls).toContainEqual(['remove', 'a.md', false]);
  });
  it.each([
    ['a named note', 'note', 'Tea'],
    ['an untitled note', 'note', undefined],
    ['a link drawn', 'join', undefined],
    ['the first note', 'first', undefined],
  ] as const)('says a failed call to the vault in the server\'s words: %s', async (_, what, input) => {
    const { desk, vault } = setup();
    const down = () => Promise.reject(new ConnectError('connection refused', Code.Unavailable));
    vault.create = vault.join = vault.opening = down;
    if (what === 'join') await desk.join('a.md', 'b.md', 'child');
    else await desk.run(what, input);
    expect(get(desk).message).toBe('connection refused');
  });
  it('shows a document in the tab it has, asked once more, and names tabs with the ids it is given', () => {
    const { desk } = setup();
    expect(get(desk).ws.panes.map((p) => p.tabs.map((t) => t.id))).toEqual([['plex1'], ['blank2']]);
    desk.document('b.pdf', [{ start: 1, length: 2 }]);
    desk.openNote('a.md');
    desk.document('b.pdf', [{ start: 5, length: 1 }]);
    expect(get(desk).documents).toEqual({ document3: { path: 'b.pdf', stretches: [{ start: 5, length: 1 }], asked: 2 } });
    expect(frontTab(get(desk).ws)?.id).toBe('document3');
  });
});
