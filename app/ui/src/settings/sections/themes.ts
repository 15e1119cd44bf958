// The themes of the Appearance section (light first) with the swatch each tile shows, and the
// rules of the tiles and of Restore Defaults. No DOM here.
import type { Appearance, Choice } from '../../core/appearance.js';
import { DEFAULTS } from './defaults.js';

export interface Theme {
  readonly id: string;
  readonly name: string;
  readonly kind: Appearance;
  // background, side, text, dim text, accent, waiting, working, done
  readonly swatch: readonly string[];
}

const theme = (id: string, name: string, kind: Appearance, swatch: string): Theme =>
  ({ id, name, kind, swatch: swatch.split(' ') });

export const THEMES: readonly Theme[] = [
  theme('paper-light', 'Paper Light', 'light', '#fbfaf7 #f1efe9 #24231f #77746b #3a6fd8 #c98a0b #2f80c0 #3c9a5f'),
  theme('catppuccin-latte', 'Catppuccin Latte', 'light', '#eff1f5 #e6e9ef #4c4f69 #8c8fa1 #8839ef #df8e1d #1e66f5 #40a02b'),
  theme('github-light', 'GitHub Light', 'light', '#ffffff #f6f8fa #1f2328 #656d76 #0969da #9a6700 #0550ae #1a7f37'),
  theme('tokyo-night-day', 'Tokyo Night Day', 'light', '#e1e2e7 #d5d6db #3760bf #848cb5 #2e7de9 #8c6c3e #007197 #587539'),
  theme('rose-pine-dawn', 'Rosé Pine Dawn', 'light', '#faf4ed #f2e9e1 #575279 #9893a5 #907aa9 #ea9d34 #286983 #56949f'),
  theme('graphite', 'Graphite', 'dark', '#1e1f22 #2a2b2f #e4e4e6 #8d8e94 #6ea0f5 #e0b050 #5fb0e8 #67c28a'),
  theme('obsidian-dark', 'Obsidian Dark', 'dark', '#101114 #1a1b20 #d8d9dd #7b7d86 #8b7cf6 #e5a84b #5aa9e6 #5cc08a'),
  theme('catppuccin-frappe', 'Catppuccin Frappé', 'dark', '#303446 #292c3c #c6d0f5 #838ba7 #ca9ee6 #e5c890 #8caaee #a6d189'),
  theme('catppuccin-macchiato', 'Catppuccin Macchiato', 'dark', '#24273a #1e2030 #cad3f5 #8087a2 #c6a0f6 #eed49f #8aadf4 #a6da95'),
  theme('catppuccin-mocha', 'Catppuccin Mocha', 'dark', '#1e1e2e #181825 #cdd6f4 #7f849c #cba6f7 #f9e2af #89b4fa #a6e3a1'),
  theme('tokyo-night', 'Tokyo Night', 'dark', '#1a1b26 #16161e #c0caf5 #565f89 #7aa2f7 #e0af68 #7dcfff #9ece6a'),
  theme('tokyo-night-storm', 'Tokyo Night Storm', 'dark', '#24283b #1f2335 #c0caf5 #565f89 #7aa2f7 #e0af68 #7dcfff #9ece6a'),
  theme('tokyo-night-moon', 'Tokyo Night Moon', 'dark', '#222436 #1e2030 #c8d3f5 #636da6 #82aaff #ffc777 #86e1fc #c3e88d'),
  theme('nord', 'Nord', 'dark', '#2e3440 #3b4252 #eceff4 #81a1c1 #88c0d0 #ebcb8b #5e81ac #a3be8c'),
  theme('github-dark', 'GitHub Dark', 'dark', '#0d1117 #161b22 #e6edf3 #7d8590 #2f81f7 #d29922 #58a6ff #3fb950'),
  theme('rose-pine', 'Rosé Pine', 'dark', '#191724 #1f1d2e #e0def4 #6e6a86 #c4a7e7 #f6c177 #31748f #9ccfd8'),
  theme('rose-pine-moon', 'Rosé Pine Moon', 'dark', '#232136 #2a273f #e0def4 #6e6a86 #c4a7e7 #f6c177 #3e8fb0 #9ccfd8'),
];

export const KIND_NAMES: Record<Appearance, string> = { light: 'Light', dark: 'Dark' };
export const SLOTS: Record<Appearance, 'light_theme' | 'dark_theme'> = { light: 'light_theme', dark: 'dark_theme' };
const FALLBACK: Record<Appearance, string> = { light: 'paper-light', dark: 'graphite' };

export const themesOf = (kind: Appearance): Theme[] => THEMES.filter((t) => t.kind === kind);

// The theme a slot shows: its id when it is a theme of that kind, else the kind's default.
export function shownTheme(kind: Appearance, held: unknown): string {
  return themesOf(kind).some((t) => t.id === held) ? (held as string) : FALLBACK[kind];
}

export const tileName = (t: Theme): string => `${t.name}, ${t.kind} theme`;
export const runTitle = (kind: Appearance, shown: Appearance): string =>
  kind === shown ? `${KIND_NAMES[kind]} · showing now` : KIND_NAMES[kind];
export const THEME_FOOT = 'Brelk shows the light or the dark theme with the system.';

// What a click on a tile does: the member to change (when the slot changes) and the kind to
// show (when it is not the kind shown now).
export function tileClick(t: Theme, settings: Readonly<Record<string, unknown>>, shown: Appearance):
  { change: Record<string, string> | null; appearance: Appearance | null } {
  const slot = SLOTS[t.kind];
  return {
    change: settings[slot] === t.id ? null : { [slot]: t.id },
    appearance: t.kind === shown ? null : t.kind,
  };
}

// ---- Restore Defaults -----------------------------------------------------------------------------

// The members Restore Defaults puts back in one change; the code ligatures with them, so that
// the button is off exactly when a click would change nothing.
export const RESTORED = [
  'interface_size', 'code_family', 'code_size', 'code_line_height', 'terminal_family', 'terminal_size',
  'terminal_line_height', 'terminal_cursor', 'light_theme', 'dark_theme', 'window_opacity', 'code_ligatures',
] as const;

export function restoredChange(): Record<string, unknown> {
  return Object.fromEntries(RESTORED.map((k) => [k, DEFAULTS[k]]));
}

export function restoreEnabled(settings: Readonly<Record<string, unknown>> | null, choice: Choice): boolean {
  if (settings === null) return false;
  return choice !== 'system' || RESTORED.some((k) => settings[k] !== DEFAULTS[k]);
}
