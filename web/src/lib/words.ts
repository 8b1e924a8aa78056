// Refusals and failures as the page speaks of them. The services answer with enumerations; the
// page turns each into a word once, and every view and command looks its sentence up in one of
// the tables here, so the same refusal always reads the same way. A failure (a call that threw)
// is put in words by `describe` alone, wherever it is shown.
import { Code, ConnectError } from '@connectrpc/connect';

import { Refusal } from '../gen/tarvo/v1/vault_pb';
import { VaultsRefusal } from '../gen/tarvo/v1/vaults_pb';

// A failure's text for a person: the server's own message when it sent one (without the
// "[unavailable]" that ConnectError puts in front), else an Error's message, else its code.
export function describe(err: unknown): string {
  const e = ConnectError.from(err);
  const text = e.rawMessage.trim();
  if (text) return text;
  return Code[e.code]?.toLowerCase() ?? 'unknown failure';
}

export type NoteRefusal =
  | 'missing'
  | 'notANote'
  | 'notText'
  | 'tooLarge'
  | 'bodyRefused'
  | 'unreadable'
  | 'occupied'
  | 'unnameable';

export type VaultRefusal =
  | 'unreadable'
  | 'copy'
  | 'overlaps'
  | 'nameTaken'
  | 'lastVault'
  | 'showing'
  | 'unknown'
  | 'noTrash'
  | 'asking';

const noteWords: Record<Refusal, NoteRefusal> = {
  [Refusal.UNSPECIFIED]: 'unreadable',
  [Refusal.MISSING]: 'missing',
  [Refusal.NOT_A_NOTE]: 'notANote',
  [Refusal.NOT_TEXT]: 'notText',
  [Refusal.TOO_LARGE]: 'tooLarge',
  [Refusal.BODY_REFUSED]: 'bodyRefused',
  [Refusal.UNREADABLE]: 'unreadable',
  [Refusal.OCCUPIED]: 'occupied',
  [Refusal.UNNAMEABLE]: 'unnameable',
};

// The word of a note refusal; undefined when the answer carries none. A value this page does not
// know (a newer program) reads as "unreadable", like the unspecified one.
export function noteRefusal(r: Refusal | undefined): NoteRefusal | undefined {
  if (r === undefined) return undefined;
  return noteWords[r] ?? 'unreadable';
}

const vaultWords: Record<VaultsRefusal, VaultRefusal> = {
  [VaultsRefusal.UNSPECIFIED]: 'unreadable',
  [VaultsRefusal.UNREADABLE]: 'unreadable',
  [VaultsRefusal.COPY]: 'copy',
  [VaultsRefusal.OVERLAPS]: 'overlaps',
  [VaultsRefusal.NAME_TAKEN]: 'nameTaken',
  [VaultsRefusal.LAST_VAULT]: 'lastVault',
  [VaultsRefusal.SHOWING]: 'showing',
  [VaultsRefusal.UNKNOWN]: 'unknown',
  [VaultsRefusal.NO_TRASH]: 'noTrash',
  [VaultsRefusal.ASKING]: 'asking',
};

export function vaultRefusal(r: VaultsRefusal | undefined): VaultRefusal | undefined {
  if (r === undefined) return undefined;
  return vaultWords[r] ?? 'unreadable';
}

// What stopped a note tab: the refusals a tab can keep, and "unreachable" for a call that failed.
export type TabRefusal =
  | 'notANote'
  | 'notText'
  | 'tooLarge'
  | 'bodyRefused'
  | 'unreadable'
  | 'unreachable';

// The line a stopped note tab shows.
export const tabRefusalWords: Record<TabRefusal, string> = {
  notANote: 'this file is not a note',
  notText: 'this file is not text',
  tooLarge: 'this note is longer than the editor holds',
  bodyRefused: 'a note begins below its frontmatter, and this text begins with one',
  unreadable: 'the frontmatter of this note cannot be read',
  unreachable: 'the vault could not be reached, so this note was not written',
};

export const overtakenLine = 'The file changed on disk, so this note stopped saving.';
export const goneLine =
  'This note is no longer in the vault, so saving stopped. What is here is still yours.';
export const keepMineButton = 'Keep mine';
export const takeFilesButton = "Take the file's";
export const makeAgainButton = 'make it again';

// A note refusal told in a command's message (renaming, removing, linking).
export const noteRefusalWords: Record<NoteRefusal, string> = {
  missing: 'that note is not in the vault',
  notANote: 'that file is not a note',
  notText: 'that file is not text',
  tooLarge: 'that note is longer than this writes',
  bodyRefused: 'that text cannot be written into a note',
  unreadable: 'the frontmatter of that note cannot be read',
  occupied: 'a note of that name is filed there, so the note was renamed and its file was not',
  unnameable: 'a note cannot be called that',
};

// Creating a note: the same words, except that a taken name stops the creation.
export const createRefusalWords: Record<NoteRefusal, string> = {
  ...noteRefusalWords,
  occupied: 'a note of that name is filed there already',
};

export const vaultRefusalWords: Record<VaultRefusal, string> = {
  unreadable: 'that folder is not there, or cannot be read',
  copy: 'that folder is a copy of a vault this installation already holds',
  overlaps: 'that folder is inside a vault already added, or holds one',
  nameTaken: 'a vault is already called that',
  lastVault: 'that is the only vault this installation has',
  showing: 'that is the vault in front of you',
  unknown: 'that vault is not on the list',
  noTrash: 'this machine has nowhere to put what is deleted',
  asking: 'a tab is holding text you have to answer for, so the window stayed where it was',
};
