// The plex, as the workspace uses it: one store per plex tab, and its view.
export { default as Plex } from './Plex.svelte';
export { plexStore, plexTitle, type PlexStore, type PlexView, type Rename } from './plex';
export type { Made } from './drag';
