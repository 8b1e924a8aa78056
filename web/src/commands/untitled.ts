// "New note" without a name: the first free title of "Untitled note", "Untitled note 2", …
// "Untitled note 100", skipping every title the vault answers "occupied".
export const untitled = 'Untitled note';
export const untitledMost = 100;

export type Made = { path: string } | { refusal: string } | { message: string };

// `create` makes the note and answers its path, or the refusal word that stopped it.
export async function createUntitled(
  create: (title: string) => Promise<{ path: string } | { refusal: string }>,
): Promise<Made> {
  for (let n = 1; n <= untitledMost; n++) {
    const title = n === 1 ? untitled : `${untitled} ${n}`;
    const got = await create(title);
    if ('path' in got) return got;
    if (got.refusal !== 'occupied') return got;
  }
  return { message: `every name from ${untitled} onwards is taken` };
}
