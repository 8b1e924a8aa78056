// The window's top lines, in their order: not following the vault, the vault not read, a stream
// lost or the graph's trouble, the last message of an action, and then the failure, or the
// start wait, or that nothing was read.
export interface LineInputs {
  unwatched?: string;
  failed?: string;
  lost?: string;
  graphTrouble?: string;
  message?: string;
  failure?: string; // the start wait's
  waiting: boolean; // the start wait runs
  noOpening: boolean; // the vault has no opening note and a failure was reported
}

export interface Line {
  key: string;
  text: string;
  tone: 'warn' | 'note' | 'wait';
}

export function topLines(i: LineInputs): Line[] {
  const out: Line[] = [];
  if (i.unwatched) out.push({ key: 'unwatched', text: `not following the vault — ${i.unwatched}`, tone: 'warn' });
  if (i.failed) out.push({ key: 'failed', text: `the vault could not be read — ${i.failed}`, tone: 'warn' });
  const trouble = i.lost || i.graphTrouble;
  if (trouble) out.push({ key: 'trouble', text: trouble, tone: 'warn' });
  if (i.message) out.push({ key: 'message', text: i.message, tone: 'note' });
  if (i.failure) out.push({ key: 'failure', text: i.failure, tone: 'warn' });
  else if (i.waiting) out.push({ key: 'waiting', text: 'reading the vault…', tone: 'wait' });
  else if (i.noOpening) out.push({ key: 'nothing', text: 'nothing was read', tone: 'note' });
  return out;
}
