// The settings of a fresh install, as the page shows them while the settings are unread and as
// the Restore Defaults buttons put them back; the same values as the native record's.
import type { QuickResponse } from '../../core/threads/quick.js';

export type { QuickResponse } from '../../core/threads/quick.js';

export const DEFAULT_QUICK: readonly QuickResponse[] = [
  { id: 'fix', emoji: '\u{1F527}', label: 'Fix as suggested', text: 'Fix as suggested.' },
  { id: 'approve', emoji: '\u{1F44D}', label: 'Looks good', text: 'Looks good, proceed.' },
  { id: 'explain', emoji: '\u{2753}', label: 'Explain', text: 'Explain this further.' },
  { id: 'test', emoji: '\u{1F9EA}', label: 'Add a test', text: 'Add a test for this.' },
  { id: 'check', emoji: '\u{1F440}', label: 'Double-check', text: 'Double-check this and its callers.' },
  { id: 'dismiss', emoji: '\u{1F44E}', label: 'Leave as-is', text: 'Leave as-is, not a defect.' },
];

export const DEFAULTS: Readonly<Record<string, unknown>> = {
  interface_size: 13,
  code_family: null,
  code_size: 13,
  code_line_height: 1.55,
  terminal_family: null,
  terminal_size: 12.5,
  terminal_line_height: 1.45,
  terminal_cursor: 'block',
  terminal_cursor_blink: false,
  terminal_scrollback: 10000,
  terminal_option_as_meta: false,
  terminal_copy_on_select: false,
  terminal_shell: null,
  terminal_ligatures: false,
  code_ligatures: false,
  show_whats_new_indicator: true,
  idea_folder: null,
  session_parent: null,
  default_harness: 'claude',
  ask_recap: true,
  tracker_address: null,
  light_theme: 'paper-light',
  dark_theme: 'graphite',
  window_opacity: 50,
  quick_responses: DEFAULT_QUICK.map((q) => ({ ...q })),
};

export { bytes, hasControl, hasDirectionMark } from '../../core/threads/quick.js';
export const hasWhiteSpace = (text: string): boolean => /\p{White_Space}/u.test(text);
