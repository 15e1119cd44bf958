// Diagnostics of the UI: one line each, beginning "Brelk cannot ", to the view's console.
export type Log = (line: string, ...detail: unknown[]) => void;

export const consoleLog: Log = (line, ...detail) => console.error(line, ...detail);

// A payload as the log lines show it: its JSON text, or its text form when it has none.
export function jsonText(value: unknown): string {
  try {
    const text = JSON.stringify(value);
    if (text !== undefined) return text;
  } catch {
    // a cycle or a BigInt: fall through to the text form
  }
  try {
    return String(value);
  } catch {
    return Object.prototype.toString.call(value);
  }
}

// At most `limit` characters (code units), with "…" after a cut.
export function cut(text: string, limit = 500): string {
  return text.length > limit ? text.slice(0, limit) + '…' : text;
}
