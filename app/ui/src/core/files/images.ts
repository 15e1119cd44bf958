// The images of a Markdown preview: each source resolved against the Markdown file's own folder,
// and read once per path for the preview's life with `file_read_image`. Sources that leave the
// folder, name another place (an address with a scheme, an absolute path) or name nothing read
// nothing: the preview shows their alt text.
import { isObject, isString } from '../read.js';

const SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:/;

// The path in the folder that `source` names, seen from the Markdown file at `file`, or null.
export function resolveImage(source: string, file: string): string | null {
  let s = source.trim();
  if (s === '' || s.startsWith('#') || s.startsWith('/') || SCHEME.test(s)) return null;
  const hash = s.indexOf('#');
  if (hash >= 0) s = s.slice(0, hash);
  const query = s.indexOf('?');
  if (query >= 0) s = s.slice(0, query);
  if (s === '') return null;
  try {
    s = decodeURIComponent(s);
  } catch {
    // A malformed escape: the source as written.
  }
  const folder = file.split('/').slice(0, -1);
  const out: string[] = [];
  for (const component of [...folder, ...s.split('/')]) {
    if (component === '' || component === '.') continue;
    if (component === '..') {
      if (out.length === 0) return null;
      out.pop();
      continue;
    }
    out.push(component);
  }
  return out.length === 0 ? null : out.join('/');
}

export type ImageShown = { kind: 'image'; url: string } | { kind: 'text' };

// What an answer of `file_read_image` shows: a picture only from an "image" answer.
export function imageOf(answer: unknown): ImageShown {
  if (isObject(answer) && answer.kind === 'image' && isString(answer.mime) && isString(answer.data) &&
    /^image\/[A-Za-z0-9.+-]+$/.test(answer.mime) && /^[A-Za-z0-9+/]*={0,2}$/.test(answer.data)) {
    return { kind: 'image', url: `data:${answer.mime};base64,${answer.data}` };
  }
  return { kind: 'text' };
}

export type ReadImage = (args: { project: number; folder: string; path: string }) => Promise<unknown>;

// The reads of one preview: each path once, for the preview's life.
export class ImageReads {
  private readonly reads = new Map<string, Promise<ImageShown>>();

  constructor(private readonly read: ReadImage, private readonly project: number | null,
    private readonly folder: string | null, private readonly file: string) {}

  // What a source shows, with the path it resolved to (null when it names nothing to read).
  show(source: string): { path: string | null; shown: Promise<ImageShown> } {
    const path = resolveImage(source, this.file);
    if (path === null || this.project === null || this.folder === null) return { path, shown: Promise.resolve({ kind: 'text' }) };
    let shown = this.reads.get(path);
    if (!shown) {
      shown = this.read({ project: this.project, folder: this.folder, path }).then(imageOf, () => ({ kind: 'text' }) as ImageShown);
      this.reads.set(path, shown);
    }
    return { path, shown };
  }
}
