// The brief of a project as the Inspector header shows it once unfolded: each section under its
// heading with its lines (quotes with their source, lines with who said them, the counts left
// out), or one line when the brief has nothing to tell.
import { isObject } from '../read.js';

export const BRIEF_EMPTY = 'Nothing to tell yet: no agent, change, spec or task of this project has news.';

export const SECTION_TITLES: Record<string, string> = {
  'what-it-is': 'What it is',
  now: 'Now',
  left: 'Left to do',
  since: 'Since you were away',
  next: 'Next',
};

export interface BriefBlock {
  section: string;
  title: string;
  lines: string[];
}

const text = (v: unknown): string => (typeof v === 'string' ? v : '');

function lineText(line: unknown): string | null {
  if (!isObject(line)) return null;
  const said = text(line.text).trim();
  if (!said) return null;
  const who = text(line.who).trim();
  const notes = Array.isArray(line.notes) ? line.notes.filter((n): n is string => typeof n === 'string' && n.trim() !== '') : [];
  return [who ? `${who}: ${said}` : said, ...notes.map((n) => `(${n})`)].join(' ');
}

const linesOf = (list: unknown): string[] =>
  (Array.isArray(list) ? list : []).map(lineText).filter((l): l is string => l !== null);

const more = (n: unknown): string[] => (typeof n === 'number' && n > 0 ? [`and ${n} more`] : []);

// The blocks of a brief's sections in their order; sections without a line are left out.
export function briefBlocks(sections: unknown): BriefBlock[] {
  const out: BriefBlock[] = [];
  for (const s of Array.isArray(sections) ? sections : []) {
    if (!isObject(s) || typeof s.section !== 'string' || !(s.section in SECTION_TITLES)) continue;
    let lines: string[] = [];
    if (s.section === 'what-it-is') {
      const quotes = (Array.isArray(s.quotes) ? s.quotes : []).flatMap((q) => {
        if (!isObject(q) || !text(q.text).trim()) return [];
        const source = text(q.source).trim();
        return [source ? `“${text(q.text).trim()}” (${source})` : `“${text(q.text).trim()}”`];
      });
      lines = [...quotes, ...linesOf(s.lines)];
    } else if (s.section === 'now') {
      lines = (Array.isArray(s.parts) ? s.parts : []).flatMap((p) => (isObject(p) ? linesOf(p.lines) : []));
    } else {
      lines = [...linesOf(s.lines), ...more(s.more)];
    }
    if (lines.length > 0) out.push({ section: s.section, title: SECTION_TITLES[s.section]!, lines });
  }
  return out;
}
