// What the browser tests share: the program in browser mode with a home of its own, and
// Debian's Chromium.
import { spawn } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

import { chromium } from 'playwright-core';

// An environment whose home, configuration, cache and data folders lie in `work`, with no
// display, so that the program serves a browser.
export function homeIn(work) {
  const env = {
    ...process.env,
    HOME: join(work, 'home'),
    XDG_CONFIG_HOME: join(work, 'config'),
    XDG_CACHE_HOME: join(work, 'cache'),
    XDG_DATA_HOME: join(work, 'data'),
  };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  mkdirSync(env.HOME, { recursive: true });
  return env;
}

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
