// The entry mounts the view: not refused.
import App from './App.svelte';
