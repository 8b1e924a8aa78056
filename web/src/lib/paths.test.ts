import { describe, expect, it } from 'vitest';

import { fileOf, folderOf, noteName } from './paths';

describe('names from paths', () => {
  it.each([
    ['a.md', 'a'],
    ['A.MD', 'A'],
    ['notes/b.Md', 'b'],
    ['c.txt', 'c.txt'],
    ['d.markdown', 'd.markdown'],
    ['deep/er/v1.md.md', 'v1.md'],
    ['notes/plain', 'plain'],
    ['notes/.md', ''],
  ])('the note at %j is called %j', (path, name) => {
    expect(noteName(path)).toBe(name);
  });

  it.each([
    ['a.md', '', 'a.md'],
    ['notes/b.pdf', 'notes', 'b.pdf'],
    ['x/y/c.md', 'x/y', 'c.md'],
  ])('%j lies in %j as %j', (path, folder, file) => {
    expect(folderOf(path)).toBe(folder);
    expect(fileOf(path)).toBe(file);
  });
});
