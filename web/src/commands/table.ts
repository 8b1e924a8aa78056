// The window's commands: their words, their band, what each needs before it runs and when it
// is offered. The palette lists them; running them is commands/run.ts.

export type Band = 'note' | 'window' | 'vault';

// What a command asks for before it can run (a step of the palette).
export type Need = 'name' | 'picked' | 'answer' | 'exact';

export type CommandId =
  | 'read'
  | 'beside'
  | 'travel'
  | 'child'
  | 'parent'
  | 'jump'
  | 'title'
  | 'remove'
  | 'destroy'
  | 'copy'
  | 'note'
  | 'plex'
  | 'close'
  | 'find'
  | 'first'
  | 'goto';

export type TabKind = 'note' | 'plex' | 'blank' | 'document';

// What a command is run against: the tab in front and the vault shown.
export interface Context {
  front?: { kind: TabKind; id: string };
  note?: { path: string; title: string }; // the note shown in front (a plex: its focus)
  vault?: { id: string; name: string };
  ready: boolean; // read, and not failed
}

export interface Command {
  id: CommandId;
  text: string;
  band: Band;
  needs?: Need;
  // Listed as the second action of another command, not by itself.
  second?: boolean;
  offered(c: Context): boolean;
}

const withNote = (c: Context) => c.ready && c.note !== undefined;

export const commands: readonly Command[] = [
  { id: 'read', text: 'Open the note', band: 'note', offered: withNote },
  { id: 'beside', text: 'Open beside', band: 'note', second: true, offered: withNote },
  { id: 'travel', text: 'Show in plex', band: 'note', offered: withNote },
  { id: 'child', text: 'New child note', band: 'note', needs: 'name', offered: withNote },
  { id: 'parent', text: 'New parent note', band: 'note', needs: 'name', offered: withNote },
  { id: 'jump', text: 'New jump note', band: 'note', needs: 'name', offered: withNote },
  { id: 'title', text: 'Change title', band: 'note', needs: 'name', offered: withNote },
  { id: 'remove', text: 'Remove note', band: 'note', needs: 'answer', offered: withNote },
  { id: 'destroy', text: 'Destroy note', band: 'note', needs: 'exact', second: true, offered: withNote },
  { id: 'copy', text: 'Copy path', band: 'note', offered: withNote },
  { id: 'note', text: 'New note', band: 'window', needs: 'name', offered: (c) => c.ready },
  { id: 'plex', text: 'New plex', band: 'window', offered: () => true },
  { id: 'close', text: 'Close this tab', band: 'window', offered: (c) => c.front !== undefined },
  { id: 'find', text: 'Search the vault', band: 'window', offered: () => true },
  { id: 'first', text: 'Go to the note the vault opens with', band: 'vault', offered: (c) => c.ready },
  { id: 'goto', text: 'Go to a note', band: 'vault', needs: 'picked', offered: (c) => c.ready },
];

export const byId = new Map(commands.map((c) => [c.id, c]));

// The second action a command's item offers.
export const secondOf: Partial<Record<CommandId, CommandId>> = { read: 'beside', remove: 'destroy' };

export const bandTitles: Record<Band, string> = {
  note: 'This note',
  window: 'This window',
  vault: 'This vault',
};

// The relation a new note has to the note in front, and the seat of the one link it carries
// back to it: a child links to its parent, a parent to its child.
export type Relation = 'child' | 'parent' | 'jump';
export const backSeat: Record<Relation, Relation> = { child: 'parent', parent: 'child', jump: 'jump' };
