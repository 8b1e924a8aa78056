import { Code, ConnectError } from '@connectrpc/connect';
import { describe, expect, it } from 'vitest';

import { Refusal } from '../gen/tarvo/v1/vault_pb';
import { VaultsRefusal } from '../gen/tarvo/v1/vaults_pb';
import {
  createRefusalWords,
  describe as failureText,
  noteRefusal,
  noteRefusalWords,
  vaultRefusal,
  vaultRefusalWords,
} from './words';

describe('failures in words', () => {
  it.each<[string, unknown, string]>([
    ['the server\'s message, without its code', new ConnectError(' connection refused ', Code.Unavailable), 'connection refused'],
    ['the code when the server said nothing', new ConnectError('', Code.DeadlineExceeded), 'deadlineexceeded'],
    ['an error\'s message', new Error('no such page'), 'no such page'],
    ['an error with nothing to say', new Error(''), 'unknown'],
    ['something thrown that is no error', 'gone', 'gone'],
  ])('%s', (_, err, text) => {
    expect(failureText(err)).toBe(text);
  });
});

describe('refusal words', () => {
  it('names every note refusal, the unspecified one and unknown ones as unreadable', () => {
    expect(noteRefusal(undefined)).toBeUndefined();
    expect(noteRefusal(Refusal.UNSPECIFIED)).toBe('unreadable');
    expect(noteRefusal(99 as Refusal)).toBe('unreadable');
    expect(noteRefusal(Refusal.BODY_REFUSED)).toBe('bodyRefused');
    for (const r of Object.values(Refusal).filter((v) => typeof v === 'number'))
      expect(noteRefusalWords[noteRefusal(r as Refusal)!]).toBeTruthy();
  });

  it('names every vault refusal', () => {
    expect(vaultRefusal(VaultsRefusal.UNSPECIFIED)).toBe('unreadable');
    expect(vaultRefusal(VaultsRefusal.NAME_TAKEN)).toBe('nameTaken');
    for (const r of Object.values(VaultsRefusal).filter((v) => typeof v === 'number'))
      expect(vaultRefusalWords[vaultRefusal(r as VaultsRefusal)!]).toBeTruthy();
  });

  it('tells a taken name differently when renaming and when creating', () => {
    expect(noteRefusalWords.occupied).toMatch(/renamed and its file was not/);
    expect(createRefusalWords.occupied).toBe('a note of that name is filed there already');
  });
});
