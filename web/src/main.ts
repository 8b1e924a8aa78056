import { mount } from 'svelte';

import './app.css';
import App from './App.svelte';
import { connectServices } from './lib/client';
import { makePage } from './lib/page';
import { answerFlushes } from './lib/quitting';

const target = document.getElementById('app');
if (!target) throw new Error('the page has no element with id "app"');
const page = makePage(connectServices());
mount(App, { target, props: { vault: page.vault, tasks: page.tasks } });
// This page keeps no edits of its own yet: every flush request is answered at once.
answerFlushes(page.services.vault);
