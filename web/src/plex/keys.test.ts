import { describe, expect, it } from 'vitest';

import { keyAction, nextNode, type Keyed } from './keys';

function press(key: string, mods: string = ''): Keyed {
  return {
    key,
    shiftKey: mods.includes('shift'),
    altKey: mods.includes('alt'),
    ctrlKey: mods.includes('ctrl'),
    metaKey: mods.includes('meta'),
  };
}

describe('keys on a node', () => {
  it.each([
    [press('Enter'), { kind: 'travel' }],
    [press(' '), { kind: 'travel' }],
    [press('Enter', 'shift'), { kind: 'open', beside: false }],
    [press(' ', 'shift'), { kind: 'open', beside: false }],
    [press('Enter', 'shift alt'), { kind: 'open', beside: true }],
    [press('ContextMenu'), { kind: 'menu' }],
    [press('F10', 'shift'), { kind: 'menu' }],
    [press('+'), { kind: 'reach' }],
    [press('+', 'shift'), { kind: 'reach' }], // "+" is a shifted key on many keyboards
    [press('Insert'), { kind: 'reach' }],
    [press('ArrowLeft'), { kind: 'move', towards: 'left' }],
    [press('Home'), { kind: 'home' }],
    [press('Escape'), { kind: 'cancel' }],
    // Left to the page: its palette keys and everything with Control or Command.
    [press('Enter', 'alt'), undefined],
    [press('Enter', 'ctrl'), undefined],
    [press('k', 'ctrl'), undefined],
    [press('F10'), undefined],
    [press('ArrowLeft', 'shift'), undefined],
    [press('a'), undefined],
  ])('%j means %j', (key, action) => {
    expect(keyAction(key)).toEqual(action);
  });
});

describe('arrows between nodes', () => {
  // A focus with a parent row above, a jump to the left and a sibling up to the right.
  const nodes = [
    { path: 'F', x: 400, y: 300 },
    { path: 'P1', x: 300, y: 200 },
    { path: 'P2', x: 420, y: 200 },
    { path: 'J', x: 150, y: 300 },
    { path: 'S', x: 650, y: 220 },
  ];

  it.each([
    ['F', 'up', 'P2'],
    ['F', 'left', 'J'],
    ['F', 'right', 'S'],
    ['F', 'down', undefined],
    ['P2', 'left', 'P1'],
    ['P1', 'down', 'F'],
    ['J', 'right', 'F'],
    ['nowhere', 'up', undefined],
  ] as const)('from %s %s goes to %s', (from, towards, to) => {
    expect(nextNode(nodes, from, towards)?.path).toBe(to);
  });
});
