// The contexts of keys as the page carries them: each place and view names its contexts in the
// attribute data-keys (names separated by blanks), and the key dispatcher reads them from the
// element a key event reaches up through its parents.
export const KEYS_ATTRIBUTE = 'data-keys';

// Marks a node with contexts, keeping those it has.
export function withKeys<T extends HTMLElement>(node: T, ...contexts: string[]): T {
  const had = (node.getAttribute(KEYS_ATTRIBUTE) ?? '').split(/\s+/).filter(Boolean);
  node.setAttribute(KEYS_ATTRIBUTE, [...new Set([...had, ...contexts])].join(' '));
  return node;
}

// The names of data-keys from the target up to the document, each once, in the order found
// (innermost first). The dispatcher adds what the DOM does not say (text boxes, the editor, the
// terminal, "window") and orders them by the registry's depth.
export function keysAt(target: Element | null): string[] {
  const found: string[] = [];
  for (let at = target; at; at = at.parentElement) {
    for (const name of (at.getAttribute(KEYS_ATTRIBUTE) ?? '').split(/\s+/)) {
      if (name && !found.includes(name)) found.push(name);
    }
  }
  return found;
}
