import { mount } from 'svelte';

import './app.css';
import App from './App.svelte';
import { connectServices } from './lib/client';
import { makePage } from './lib/page';
import { followThemes, servedBlocks } from './lib/theme';
import { enter, NoPass, withSession } from './lib/session';
import { describe } from './lib/words';
import { makeWindow } from './workspace/window';

const target = document.getElementById('app');
if (!target) throw new Error('the page has no element with id "app"');

async function start(root: HTMLElement) {
  let session: string | undefined;
  try {
    session = await enter({
      location: window.location,
      history: window.history,
      storage: window.sessionStorage,
      fetch: window.fetch.bind(window),
    });
  } catch (e) {
    if (!(e instanceof NoPass)) throw e;
    const p = document.createElement('p');
    p.className = 'no-pass';
    p.textContent = describe(e);
    root.replaceChildren(p);
    return;
  }
  const fetcher = withSession(session, window.fetch.bind(window));
  const page = makePage(connectServices(fetcher));
  // The worn theme came with the page; an edited theme file shows without a reload.
  followThemes(page.services.theme, servedBlocks(document));
  const win = makeWindow(page);
  root.replaceChildren();
  mount(App, { target: root, props: { page, win, fetcher } });
}

void start(target);
