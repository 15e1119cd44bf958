// The scales of the Appearance section (the same bounds as the record's checks) and the rules of
// their controls: how a number field shows a value, reads a typed text and steps, and what a
// slider says of its value. No DOM here.
export type ScaleKind = 'slider' | 'size' | 'height' | 'lines';

export interface Scale {
  readonly key: string;
  readonly least: number;
  readonly most: number;
  readonly fallback: number;
  readonly step: number;
  readonly kind: ScaleKind;
}

const scale = (key: string, least: number, most: number, fallback: number, step: number, kind: ScaleKind): Scale =>
  ({ key, least, most, fallback, step, kind });

export const SCALES = {
  interface_size: scale('interface_size', 12, 16, 13, 1, 'slider'),
  window_opacity: scale('window_opacity', 0, 100, 50, 5, 'slider'),
  code_size: scale('code_size', 9, 24, 13, 0.5, 'size'),
  code_line_height: scale('code_line_height', 1, 2, 1.55, 0.05, 'height'),
  terminal_size: scale('terminal_size', 9, 24, 12.5, 0.5, 'size'),
  terminal_line_height: scale('terminal_line_height', 1, 2, 1.45, 0.05, 'height'),
  terminal_scrollback: scale('terminal_scrollback', 1000, 50000, 10000, 1000, 'lines'),
} as const satisfies Record<string, Scale>;

export const UNITS: Partial<Record<ScaleKind, string>> = { size: 'pt', lines: 'lines' };

const clamp = (s: Scale, n: number): number => Math.min(s.most, Math.max(s.least, n));

// The multiple of `step` nearest to `n`, free of the binary noise of the division (1.555 is
// 1.56, as typed, not 1.55), with at most two decimals.
export function roundTo(n: number, step: number): number {
  const steps = Math.round(Number((n / step).toPrecision(12)));
  return Number((steps * step).toFixed(2));
}

// The value a setting holds for the scale: a number in the scale, else its default.
export function valueOf(s: Scale, held: unknown): number {
  return typeof held === 'number' && Number.isFinite(held) && held >= s.least && held <= s.most ? held : s.fallback;
}

// The text a number field shows: sizes as plain numbers, line heights with two decimals, the
// scrollback with English thousands separators.
export function formatted(s: Scale, value: number): string {
  if (s.kind === 'height') return value.toFixed(2);
  if (s.kind === 'lines') return String(Math.round(value)).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
  return String(value);
}

const DECIMAL = '([+-]?(?:\\d+(?:\\.\\d*)?|\\.\\d+))';
const SIZE = new RegExp(`^${DECIMAL}\\s*(?:pt)?$`, 'i');
const HEIGHT = new RegExp(`^${DECIMAL}$`);

// The value a typed text gives, or null when it does not read (the field then shows the
// current value again). Sizes: a decimal number, "pt" after it allowed, to the nearest 0.5;
// line heights: a decimal number to two decimals; both clamped into the scale. The scrollback:
// the leading digits once the commas are gone, refused outside the scale.
export function typedValue(s: Scale, text: string): number | null {
  const t = text.trim();
  if (s.kind === 'lines') {
    const digits = /^\d+/.exec(t.replace(/,/g, ''));
    if (!digits) return null;
    const n = Number(digits[0]);
    return n >= s.least && n <= s.most ? n : null;
  }
  const m = (s.kind === 'size' ? SIZE : HEIGHT).exec(t);
  if (!m) return null;
  const n = Number(m[1]);
  if (!Number.isFinite(n)) return null;
  return clamp(s, roundTo(n, s.kind === 'size' ? 0.5 : 0.01));
}

// One step up (1) or down (-1), rounded to two decimals and kept in the scale.
export function stepped(s: Scale, value: number, direction: 1 | -1): number {
  return clamp(s, Number((value + direction * s.step).toFixed(2)));
}

export const canStep = (s: Scale, value: number, direction: 1 | -1): boolean =>
  direction > 0 ? value < s.most : value > s.least;

// What a slider says of its value.
export function spoken(s: Scale, value: number): string {
  if (s.key === 'window_opacity') return value === 50 ? `${value} percent, the fill of the theme` : `${value} percent`;
  return value === 13 ? `${value} points, the default` : `${value} points`;
}
