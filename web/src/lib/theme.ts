// The theme in the page. The server puts the worn theme into the start page as two style blocks
// (the colour scheme, then the theme's CSS) so the first frame is already dressed; from then on
// the page follows the theme service's Changed stream and, on every change of a theme file,
// asks again which theme is worn and puts its CSS in place of the old, with no reload. A theme
// whose file went is replaced by what the service then wears (the default).
//
// The CSS goes into a style element's text, never into markup, so no theme can add elements.
import { Mode } from '../gen/tarvo/v1/theme_pb';
import type { ThemeClient } from './client';
import { follow, type Wait } from './follow';

export function schemeOf(mode: Mode): string {
  if (mode === Mode.LIGHT) return 'light';
  if (mode === Mode.DARK) return 'dark';
  return 'light dark';
}

// The two style blocks the page wears: the ones the server put into the head, or new ones.
export interface Blocks {
  scheme: HTMLStyleElement;
  theme: HTMLStyleElement;
}

// Takes over the blocks the server put just before </head> (the last style elements of the
// head at start), making any that are missing.
export function servedBlocks(doc: Document): Blocks {
  const styles = [...doc.head.querySelectorAll('style')];
  const scheme = styles.find((s) => /^:root \{ color-scheme: [a-z ]+; \}$/.test(s.textContent ?? ''));
  const after = scheme ? styles.slice(styles.indexOf(scheme) + 1) : [];
  const make = () => doc.head.appendChild(doc.createElement('style'));
  return { scheme: scheme ?? make(), theme: after[0] ?? make() };
}

// Puts the worn theme in place now.
export async function wear(client: ThemeClient, blocks: Blocks, signal?: AbortSignal) {
  const worn = await client.themes({}, { signal });
  const { css } = await client.theme({ name: worn.applied }, { signal });
  const scheme = `:root { color-scheme: ${schemeOf(worn.mode)}; }`;
  if (blocks.scheme.textContent !== scheme) blocks.scheme.textContent = scheme;
  if (blocks.theme.textContent !== css) blocks.theme.textContent = css;
}

// Follows the themes folder for the page's life; the function returned stops it.
export function followThemes(
  client: ThemeClient,
  blocks: Blocks,
  options: { wait?: Wait; again?: number } = {},
): () => void {
  return follow({
    open: (signal) => client.changed({}, { signal }),
    // A failed look is left for the next change to mend.
    message: () => void wear(client, blocks).catch(() => undefined),
    ...options,
  });
}
