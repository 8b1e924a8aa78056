// The command palette: with no step open, the bands "This note", "This window" and "This vault"
// list the offered commands whose text holds the typed text; a command that needs something
// opens a step whose items are built here. Pure: what choosing does comes in as `Choose`.
import { bandTitles, byId, commands, secondOf, type CommandId, type Context } from '../commands/table';
import type { Band, Item } from './items';
import { contains, quoted } from './items';
import type { NameHit } from './search';

export type Step =
  | { kind: 'name'; command: CommandId; fill: string }
  | { kind: 'picked'; command: CommandId }
  | { kind: 'answer'; command: CommandId }
  | { kind: 'exact'; command: CommandId };

export interface Choose {
  // A command chosen from the list: runs it, or opens its step.
  command(id: CommandId): void;
  // A step's result.
  named(command: CommandId, name: string): void;
  picked(command: CommandId, path: string): void;
  answered(command: CommandId): void;
  back(): void;
}

export function stepFor(id: CommandId, c: Context): Step | undefined {
  const cmd = byId.get(id);
  switch (cmd?.needs) {
    case 'name':
      return { kind: 'name', command: id, fill: id === 'title' ? (c.note?.title ?? '') : '' };
    case 'picked':
      return { kind: 'picked', command: id };
    case 'answer':
      return { kind: 'answer', command: id };
    case 'exact':
      return { kind: 'exact', command: id };
    default:
      return undefined;
  }
}

export function prompt(step: Step | undefined): string {
  switch (step?.kind) {
    case 'name':
      return 'What is it called';
    case 'picked':
      return 'Look for a note';
    case 'answer':
      return 'Choose an answer';
    case 'exact':
      return 'Type the name of the note';
    default:
      return 'Type a command';
  }
}

// The list of commands with no step open.
export function commandBands(typed: string, c: Context, choose: Choose): Band[] {
  const query = typed.trim();
  const bands: Band[] = [];
  for (const band of ['note', 'window', 'vault'] as const) {
    const items: Item[] = [];
    for (const cmd of commands) {
      if (cmd.band !== band || cmd.second || !cmd.offered(c)) continue;
      const spans = contains(cmd.text, query);
      if (!spans) continue;
      const actions = [{ label: cmd.text, run: () => choose.command(cmd.id) }];
      const second = secondOf[cmd.id];
      if (second) actions.push({ label: byId.get(second)!.text, run: () => choose.command(second) });
      items.push({
        key: cmd.id,
        title: cmd.text,
        titleSpans: spans,
        detail: band === 'note' ? c.note?.title : cmd.id === 'find' ? 'Control+K' : undefined,
        actions,
      });
    }
    if (items.length) bands.push({ title: bandTitles[band], items });
  }
  return bands;
}

// The items of an open step. `names` are the answers of the note search ("a note picked").
export function stepBands(step: Step, typed: string, c: Context, choose: Choose, names: NameHit[] = []): Band[] {
  switch (step.kind) {
    case 'name': {
      const name = typed.trim();
      if (name === '') return [];
      return [
        {
          title: byId.get(step.command)!.text,
          items: [
            {
              key: 'call',
              title: `Call it ${quoted(name)}`,
              actions: [{ label: 'Call it', run: () => choose.named(step.command, name) }],
            },
          ],
        },
      ];
    }
    case 'picked': {
      const seen = new Set<string>();
      const items: Item[] = [];
      for (const h of names) {
        if (seen.has(h.path)) continue;
        seen.add(h.path);
        items.push({
          key: h.path,
          title: h.title || h.path,
          titleSpans: h.heading ? undefined : h.at,
          detail: h.path,
          actions: [{ label: 'Show in plex', run: () => choose.picked(step.command, h.path) }],
        });
      }
      return [{ title: 'Notes', items, empty: typed.trim() ? 'Nothing' : undefined }];
    }
    case 'answer': {
      const name = c.note?.title ?? '';
      return [
        {
          title: byId.get(step.command)!.text,
          items: [
            {
              key: 'keep',
              title: 'Keep the note',
              detail: 'Nothing happens to it',
              actions: [{ label: 'Keep the note', run: () => choose.back() }],
            },
            {
              key: 'do',
              title: `Remove ${quoted(name)}`,
              detail: 'It goes to the .trash folder of the vault',
              actions: [{ label: 'Remove', run: () => choose.answered(step.command) }],
            },
          ],
        },
      ];
    }
    case 'exact': {
      const name = c.note?.title ?? '';
      return [
        {
          title: 'This cannot be undone',
          items: [
            {
              key: 'destroy',
              title: `Destroy ${quoted(name)}`,
              detail: 'Nothing brings it back',
              disabled: typed !== name,
              actions: [{ label: 'Destroy', run: () => choose.answered(step.command) }],
            },
          ],
        },
      ];
    }
  }
}
