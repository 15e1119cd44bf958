// The Appearance section of the Settings window: the preview, the theme tiles, the interface
// scales, the code and terminal fonts, the terminal's behaviour and Restore Defaults. Every
// change goes through the page's settings writer; the theme tiles and Restore Defaults change
// the appearance choice too. The rules are in the pure modules beside this one.
import type { Appearance } from '../../core/appearance.js';
import type { Obj } from '../../core/read.js';
import { el } from '../../shared/dom.js';
import type { SettingsWindow } from '../window.js';
import { group, menu, numberField, row, segmented, slider, switchControl, type Control } from './controls.js';
import { DEFAULTS } from './defaults.js';
import { CANNOT_READ_FONTS, familyOf, fontEntries, missingNote, type Families } from './fonts.js';
import { SCALES, valueOf } from './scales.js';
import {
  THEME_FOOT, restoreEnabled, restoredChange, runTitle, shownTheme, themesOf, tileClick, tileName, type Theme,
} from './themes.js';
import './sections.css';

const LOADING_VALUE = '\u0000loading';
const DRAG = 4;

export function mountAppearance(place: HTMLElement, win: SettingsWindow): () => void {
  const settings = (): Obj => win.settings()?.settings ?? DEFAULTS;
  const unread = () => win.settings() === null;
  const change = (partial: Obj) => { void win.change(partial); };
  const controls: Control[] = [];
  const updates: (() => void)[] = [];

  // The families, asked once when the section first shows.
  let families: Families = { state: 'loading' };
  win.client.call('codeFonts').then((names) => {
    families = { state: 'read', names: Array.isArray(names) ? names as string[] : [] };
    update();
  }, (failure: unknown) => {
    console.error(CANNOT_READ_FONTS, failure);
    families = { state: 'failed' };
    update();
  });

  // The preview.
  const sampleInterface = el('p', { className: 'sg-preview-ui', text: 'Projects · Threads · Changes' });
  const sampleCode = el('pre', { className: 'sg-preview-code', text: 'const ready = await agents.start();' });
  const sampleTerminal = el('pre', { className: 'sg-preview-terminal', text: '$ git status --short' });
  const preview = el('div', { className: 'sg-preview', attrs: { role: 'img' } }, sampleInterface, sampleCode, sampleTerminal);
  const fontName = (held: unknown) => familyOf(held) ?? 'the system\'s monospace font';
  updates.push(() => {
    const s = settings();
    const ui = valueOf(SCALES.interface_size, s.interface_size);
    const code = valueOf(SCALES.code_size, s.code_size);
    const term = valueOf(SCALES.terminal_size, s.terminal_size);
    sampleInterface.style.fontSize = `${ui}px`;
    preview.setAttribute('aria-label', `Preview: the interface at ${ui} points, the code in ${fontName(s.code_family)} at ${code} points, ` +
      `the terminal in ${fontName(s.terminal_family)} at ${term} points.`);
  });

  // The theme tiles, light first.
  const tiles: { theme: Theme; node: HTMLButtonElement }[] = [];
  const runs = (['light', 'dark'] as Appearance[]).map((kind) => {
    const title = el('h3', { className: 'sg-run-title' });
    const strip = el('div', { className: 'sg-run', attrs: { 'data-kind': kind } }, ...themesOf(kind).map((t) => {
      const node = el('button', { className: 'sg-tile', attrs: { type: 'button', 'data-theme': t.id, 'aria-label': tileName(t) } },
        el('span', { className: 'sg-tile-aa', text: 'Aa' }),
        el('span', { className: 'sg-swatch', attrs: { 'aria-hidden': 'true' } }, ...t.swatch.map((colour) => {
          const chip = el('span', { className: 'sg-swatch-chip' });
          chip.style.background = colour;
          return chip;
        })),
        el('span', { className: 'sg-tile-name', text: t.name }));
      node.style.background = t.swatch[0]!;
      node.style.color = t.swatch[2]!;
      tiles.push({ theme: t, node });
      return node;
    }));
    dragToScroll(strip);
    updates.push(() => { title.textContent = runTitle(kind, win.now().appearance); });
    return el('div', { className: 'sg-theme-run' }, title, strip);
  });
  tiles.forEach(({ theme, node }, i) => {
    node.addEventListener('click', () => {
      const { change: slot, appearance } = tileClick(theme, settings(), win.now().appearance);
      if (slot) change(slot);
      if (appearance) void win.setChoice(appearance);
    });
    node.addEventListener('keydown', (e) => {
      const by = e.key === 'ArrowRight' ? 1 : e.key === 'ArrowLeft' ? -1 : 0;
      if (by === 0) return;
      e.preventDefault();
      tiles[Math.min(tiles.length - 1, Math.max(0, i + by))]!.node.focus();
    });
  });
  updates.push(() => {
    const s = settings();
    const shown = { light: shownTheme('light', s.light_theme), dark: shownTheme('dark', s.dark_theme) };
    for (const { theme, node } of tiles) {
      node.setAttribute('aria-pressed', shown[theme.kind] === theme.id ? 'true' : 'false');
      node.disabled = unread();
    }
  });

  // The interface.
  const textSize = slider(SCALES.interface_size, 'Text size', () => settings().interface_size, (v) => change({ interface_size: v }),
    [12, 13, 14, 15, 16].map((n) => ({ value: n, text: String(n) })));
  const opacity = slider(SCALES.window_opacity, 'Window opacity', () => settings().window_opacity, (v) => change({ window_opacity: v }),
    [{ value: 0, text: 'Clear' }, { value: 50, text: 'Theme' }, { value: 100, text: 'Solid' }]);
  controls.push(textSize, opacity);

  // A font menu with its note of a family that is not installed.
  const fontRow = (what: 'code' | 'terminal', label: string) => {
    const key = `${what}_family`;
    const control = menu(label, () => fontEntries(families, familyOf(settings()[key])).map((f) => ({
      value: f.disabled ? LOADING_VALUE : f.value ?? '', label: f.label, disabled: !!f.disabled,
    })), () => familyOf(settings()[key]) ?? '', (value) => {
      if (value !== LOADING_VALUE) change({ [key]: value === '' ? null : value });
    });
    const note = el('p', { className: 'sg-note warn', attrs: { hidden: '' } });
    updates.push(() => {
      const missing = missingNote(families, familyOf(settings()[key]), what);
      note.hidden = missing === null;
      if (missing) note.replaceChildren(el('strong', { text: missing.lead }), ' ', missing.rest);
    });
    controls.push(control);
    return row('Font', control.node, note);
  };
  const field = (key: keyof typeof SCALES, label: string) => {
    const control = numberField(SCALES[key], label, () => settings()[key], (v) => change({ [key]: v }));
    controls.push(control);
    return control.node;
  };
  const toggle = (key: string, text: string) => {
    const control = switchControl(text, () => settings()[key] === true, (on) => change({ [key]: on }));
    controls.push(control);
    return control.node;
  };
  const cursor = segmented('Cursor', [{ value: 'block', text: 'Block' }, { value: 'bar', text: 'Bar' }],
    () => (settings().terminal_cursor === 'bar' ? 'bar' : 'block'), (v) => change({ terminal_cursor: v }));
  const shell = menu('Shell for new terminals', () => {
    const record = win.settings();
    const held = settings().terminal_shell;
    const shells = [...(record?.shells ?? [])];
    if (typeof held === 'string' && !shells.includes(held)) shells.push(held);
    return [{ value: '', label: 'Login shell' }, ...shells.map((s) => ({ value: s, label: s }))];
  }, () => (typeof settings().terminal_shell === 'string' ? settings().terminal_shell as string : ''),
  (v) => change({ terminal_shell: v === '' ? null : v }));
  controls.push(cursor, shell);

  // Restore Defaults.
  const restore = el('button', { className: 'sg-restore', text: 'Restore Defaults', attrs: { type: 'button' } });
  restore.addEventListener('click', () => {
    change(restoredChange());
    void win.setChoice('system');
    const shown = win.now().appearance;
    tiles.find(({ theme, node }) => theme.kind === shown && node.getAttribute('aria-pressed') === 'true')?.node.focus();
  });
  updates.push(() => {
    restore.disabled = !restoreEnabled(unread() ? null : settings(), win.now().choice);
  });

  place.append(
    preview,
    group('Theme', runs, THEME_FOOT),
    group('Interface', [
      row('Text size', textSize.node, 'Panels, rows, menus and notices. The system font stays.'),
      row('Window opacity', opacity.node, 'The fill of the window, its columns and its panes. Text stays sharp.'),
    ]),
    group('Code and Diffs', [
      fontRow('code', 'Code font'),
      row('Size and line height', el('div', { className: 'sg-inline' },
        field('code_size', 'Code font size, points'), field('code_line_height', 'Code line height'))),
      row('Font ligatures', toggle('code_ligatures', 'Enable programming font ligatures')),
    ]),
    group('Terminals', [
      fontRow('terminal', 'Terminal font'),
      row('Size and line height', el('div', { className: 'sg-inline' },
        field('terminal_size', 'Terminal font size, points'), field('terminal_line_height', 'Terminal line height'))),
      row('Cursor', cursor.node),
      row('Blink the cursor', toggle('terminal_cursor_blink', 'Blink terminal cursor')),
      row('Font ligatures', toggle('terminal_ligatures', 'Enable programming font ligatures')),
    ]),
    // The Option key has no counterpart here: its setting is kept, without a row.
    group('Terminal Behavior', [
      row('Scrollback', field('terminal_scrollback', 'Terminal scrollback, lines')),
      row('Copy on select', toggle('terminal_copy_on_select', 'Copy to clipboard on selection')),
      row('Shell', shell.node),
    ]),
    el('div', { className: 'sg-restore-row' }, restore),
  );

  function update(): void {
    const off = unread();
    for (const c of controls) c.update(off);
    for (const u of updates) u();
  }
  update();
  const stops = [win.listen(update)];
  return () => { for (const stop of stops) stop(); };
}

// A drag of more than a few pixels scrolls the run instead of choosing a tile.
function dragToScroll(strip: HTMLElement): void {
  let start: { x: number; left: number } | null = null;
  let dragged = false;
  strip.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    start = { x: e.clientX, left: strip.scrollLeft };
    dragged = false;
  });
  strip.addEventListener('pointermove', (e) => {
    if (!start) return;
    const dx = e.clientX - start.x;
    if (!dragged && Math.abs(dx) > DRAG) dragged = true;
    if (dragged) strip.scrollLeft = start.left - dx;
  });
  const end = () => { start = null; };
  strip.addEventListener('pointerup', end);
  strip.addEventListener('pointercancel', end);
  // The click that ends a drag chooses nothing.
  strip.addEventListener('click', (e) => {
    if (!dragged) return;
    dragged = false;
    e.stopPropagation();
    e.preventDefault();
  }, { capture: true });
}
