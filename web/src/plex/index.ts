// The plex, as the workspace uses it: one store per plex tab (its view, Plex.svelte, is
// imported by the views themselves: state imports no view).
export { plexStore, plexTitle, type PlexStore, type PlexView, type Rename } from './plex';
export type { Made } from './drag';
