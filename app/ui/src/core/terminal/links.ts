// The web and mail addresses in a line of terminal output, for the pane's links. What an address
// may open is the window's own check (open_terminal_link); this only finds the text: from its
// scheme to the first blank or quote, less the punctuation that ends a sentence and a closing
// bracket that the address did not open.

export interface FoundLink {
  // Indices in the line's text, the end exclusive.
  start: number;
  end: number;
  url: string;
}

const ADDRESS = /\b(?:https?:\/\/|mailto:)[^\s"'`<>\u0000-\u001f\u007f]+/gi;
const CLOSERS: Readonly<Record<string, string>> = { ')': '(', ']': '[', '}': '{' };

function trimmed(text: string): string {
  let end = text.length;
  for (;;) {
    const last = text[end - 1]!;
    if ('.,;:!?'.includes(last)) {
      end -= 1;
      continue;
    }
    const opener = CLOSERS[last];
    if (opener) {
      const part = text.slice(0, end);
      if (part.split(last).length > part.split(opener).length) {
        end -= 1;
        continue;
      }
    }
    return text.slice(0, end);
  }
}

export function findLinks(line: string): FoundLink[] {
  const found: FoundLink[] = [];
  for (const m of line.matchAll(ADDRESS)) {
    const url = trimmed(m[0]);
    // A scheme alone is no address.
    if (/^(?:https?:\/\/|mailto:)$/i.test(url)) continue;
    found.push({ start: m.index!, end: m.index! + url.length, url });
  }
  return found;
}
