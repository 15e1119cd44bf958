// The two font menus of the Appearance section: the default entry (the null family, which is
// fontconfig's "monospace" alias), "Loading fonts…" while the families load, the monospace
// families of "code_fonts", and a chosen family that is not among them. No DOM here.
export const DEFAULT_FONT = 'Monospace (Default)';
export const LOADING_FONTS = 'Loading fonts…';
export const CANNOT_READ_FONTS = 'Brelk cannot read the fonts of this computer.';

// The families as the page knows them: still loading, read, or not read (a failure).
export type Families = { state: 'loading' } | { state: 'read'; names: readonly string[] } | { state: 'failed' };

export interface FontEntry {
  value: string | null;
  label: string;
  disabled?: true;
}

export function fontEntries(families: Families, chosen: string | null): FontEntry[] {
  const out: FontEntry[] = [{ value: null, label: DEFAULT_FONT }];
  if (families.state === 'loading') out.push({ value: null, label: LOADING_FONTS, disabled: true });
  const names = families.state === 'read' ? families.names : [];
  for (const name of names) out.push({ value: name, label: name });
  if (chosen !== null && !names.includes(chosen)) {
    out.push({ value: chosen, label: families.state === 'read' ? `${chosen} (not installed)` : chosen });
  }
  return out;
}

// The warning of a chosen family that is not installed (known only once the families are
// read): its bold lead and the rest, or null.
export function missingNote(families: Families, chosen: string | null, what: 'code' | 'terminal'):
  { lead: string; rest: string } | null {
  if (chosen === null || families.state !== 'read' || families.names.includes(chosen)) return null;
  return { lead: `${chosen} is not installed.`, rest: `The ${what} shows in the system's monospace font.` };
}

// The family a setting holds: a text, else the default (null).
export const familyOf = (held: unknown): string | null => (typeof held === 'string' && held !== '' ? held : null);
