// Names read off vault paths: relative, "/"-separated, as the services send them. A note's file
// ends in ".md" in any case ("A.MD" is a note called "A"); no other ending marks a note.
export const fileOf = (path: string): string => path.slice(path.lastIndexOf('/') + 1);

export const folderOf = (path: string): string => (path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : '');

// The name a note goes by when its title is not known: its file name without ".md".
export function noteName(path: string): string {
  const file = fileOf(path);
  return file.toLowerCase().endsWith('.md') ? file.slice(0, -3) : file;
}
