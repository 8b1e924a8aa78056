// What the browser tests share: the program in browser mode with a home of its own, and
// Debian's Chromium.
import { spawn } from 'node:child_process';

import { chromium } from 'playwright-core';

import { homeIn } from './home.mjs';

export { homeIn };

// Starts the program with `args`; what it prints gathers in `said.out` and `said.err`.
export function start(tarvo, work, args) {
  const said = { out: '', err: '' };
  const child = spawn(tarvo, args, { env: homeIn(work), stdio: ['ignore', 'pipe', 'pipe'] });
  child.stdout.setEncoding('utf8').on('data', (d) => (said.out += d));
  child.stderr.setEncoding('utf8').on('data', (d) => (said.err += d));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return { child, said, exited };
}

export function launch() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}
