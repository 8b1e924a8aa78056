// What the window says after renaming or removing a note: the parts that apply, joined by ". ".

export interface Renamed {
  frontmatter: boolean; // the title went into the note's frontmatter
  repaired: string[]; // notes that linked by the old name and were written again
  retargeted: string[]; // notes whose link by name means another note now
}

function join(parts: (string | undefined)[]): string {
  return parts.filter((p): p is string => !!p).join('. ');
}

export function renamedMessage(r: Renamed): string {
  return join([
    r.frontmatter ? 'The title is written in the frontmatter of the note' : undefined,
    r.repaired.length
      ? 'These notes linked by the name it had, and were written again: ' + r.repaired.join(', ')
      : undefined,
    r.retargeted.length
      ? 'These notes link by a name that means another note now: ' + r.retargeted.join(', ')
      : undefined,
  ]);
}

export function removedMessage(trashed: string, dangling: string[]): string {
  return join([
    trashed ? 'The note is in the trash, at ' + trashed : undefined,
    dangling.length ? 'These notes link to nothing now: ' + dangling.join(', ') : undefined,
  ]);
}
