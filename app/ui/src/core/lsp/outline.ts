// A document's outline for the Go-to palette: a markdown file's headings, read here, or the
// language server's document symbols within a time limit.
import { isNumber, isObject, isString, type Obj } from '../read.js';

export interface OutlineSymbol {
  name: string;
  // The protocol's symbol kind; 0 for a markdown heading.
  kind: number;
  container: string;
  // 1-based, as the editor counts.
  line: number;
  column: number;
}

export interface Outline {
  symbols: OutlineSymbol[];
  // The file has no language server to ask (or asking it failed).
  none: boolean;
}

export const OUTLINE_LIMIT_MS = 1500;
// Children are followed to this depth, the top level being 0.
const MAX_DEPTH = 32;

export const isMarkdownName = (name: string): boolean => /\.(md|markdown)$/i.test(name);

// The headings of a markdown text outside fenced blocks, each with the nearest earlier heading
// of a lower level as its container.
export function markdownOutline(text: string): OutlineSymbol[] {
  const out: OutlineSymbol[] = [];
  const open: { level: number; name: string }[] = [];
  let fence: string | null = null;
  const lines = text.split(/\r\n|\n|\r/);
  for (const [index, line] of lines.entries()) {
    const marks = /^ {0,3}(`{3,}|~{3,})/.exec(line);
    if (fence !== null) {
      if (marks && marks[1]![0] === fence) fence = null;
      continue;
    }
    if (marks) {
      fence = marks[1]![0]!;
      continue;
    }
    const heading = /^( {0,3})(#{1,6})[ \t](.*)$/.exec(line);
    if (!heading) continue;
    const level = heading[2]!.length;
    const name = heading[3]!.replace(/[ \t]+$/, '').replace(/(^|[ \t]+)#+$/, '').replace(/[ \t]+$/, '').trim();
    if (!name) continue;
    while (open.length && open[open.length - 1]!.level >= level) open.pop();
    out.push({
      name, kind: 0, container: open.length ? open[open.length - 1]!.name : '',
      line: index + 1,
      // The column of the first "#" (counted from 1), the level, and the one space after them.
      column: heading[1]!.length + 1 + level + 1,
    });
    open.push({ level, name });
  }
  return out;
}

const startOf = (item: Obj): { line: number; character: number } | null => {
  for (const range of [item.selectionRange, item.range, isObject(item.location) ? item.location.range : undefined]) {
    if (isObject(range) && isObject(range.start) && isNumber(range.start.line) && isNumber(range.start.character)) {
      return { line: range.start.line, character: range.start.character };
    }
  }
  return null;
};

// The document symbols of an answer, flattened in order, children after their parent.
export function flattenSymbols(answer: unknown): OutlineSymbol[] {
  const out: OutlineSymbol[] = [];
  const walk = (items: unknown, parent: string, depth: number) => {
    if (!Array.isArray(items)) return;
    for (const item of items) {
      if (!isObject(item) || !isString(item.name) || !isNumber(item.kind)) continue;
      const start = startOf(item);
      if (!start) continue;
      const container = isString(item.containerName) && item.containerName ? item.containerName : parent;
      out.push({ name: item.name, kind: item.kind, container, line: start.line + 1, column: start.character + 1 });
      if (depth < MAX_DEPTH) walk(item.children, item.name, depth + 1);
    }
  };
  walk(answer, '', 0);
  return out;
}

export interface OutlineFile {
  // The file's name or path (its extension decides whether it is markdown).
  path: string;
  text(): string;
  // Null when the file has no language.
  language: string | null;
}

export interface Clock {
  setTimeout(f: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

// The outline of one open file. `ask` is the document's documentSymbol request through the
// bridge (null when the client cannot ask).
export async function outlineOf(file: OutlineFile, ask: (() => Promise<unknown>) | null, clock: Clock,
  limit = OUTLINE_LIMIT_MS): Promise<Outline> {
  if (isMarkdownName(file.path)) return { symbols: markdownOutline(file.text()), none: false };
  if (file.language === null || ask === null) return { symbols: [], none: true };
  let timer: unknown;
  const late = new Promise<'late'>((resolve) => { timer = clock.setTimeout(() => resolve('late'), limit); });
  try {
    const got = await Promise.race([ask().then((answer) => ({ answer }), () => 'failed' as const), late]);
    if (got === 'late') return { symbols: [], none: false };
    if (got === 'failed') return { symbols: [], none: true };
    return { symbols: flattenSymbols(got.answer), none: false };
  } finally {
    clock.clearTimeout(timer);
  }
}
