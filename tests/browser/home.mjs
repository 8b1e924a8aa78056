// A home of its own for the program: the environment whose home, configuration, cache and data
// folders lie in `work`, with no display, so that the program serves a browser. Node's own
// modules only, so that tools outside the tests can use it too.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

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
