// Where a picture of a note may be fetched from. Only the page's own origin is ever asked, so a
// note cannot make the window call another server. The program serves no vault files by path
// ("/assets/" answers documents' pages, not files), so a path relative to the note has no
// address and is shown as a box with its description.
export function pictureAddress(written: string, origin: string): string | undefined {
  let url = written.trim();
  if (url.startsWith('<') && url.endsWith('>')) url = url.slice(1, -1);
  if (url === '') return undefined;
  const scheme = /^[a-z][a-z0-9+.-]*:/i.test(url);
  if (!scheme && !url.startsWith('/')) return undefined; // relative to the note
  let parsed: URL;
  try {
    parsed = new URL(url, origin);
  } catch {
    return undefined;
  }
  if (parsed.origin !== origin || (parsed.protocol !== 'http:' && parsed.protocol !== 'https:'))
    return undefined;
  return parsed.href;
}
