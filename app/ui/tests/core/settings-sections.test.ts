import assert from 'node:assert/strict';
import { test } from 'node:test';
import { changeChoice, CANNOT_CHANGE_APPEARANCE } from '../../src/settings/sections/choice.js';
import { cliCheck, cliNote, CANNOT_CHECK, type CliState } from '../../src/settings/sections/cli.js';
import { DEFAULTS, DEFAULT_QUICK, bytes } from '../../src/settings/sections/defaults.js';
import { fontEntries, missingNote } from '../../src/settings/sections/fonts.js';
import {
  QuickEditor, cutToBytes, fieldFault, footNote, keyNumbers, newId, presetName, suggestions, type QuickResponse,
} from '../../src/settings/sections/quick.js';
import { SCALES, canStep, formatted, spoken, stepped, typedValue } from '../../src/settings/sections/scales.js';
import { restoreEnabled, restoredChange, shownTheme, THEMES, tileClick } from '../../src/settings/sections/themes.js';
import { TRACKER_BAD, trackerSave, trackerValid } from '../../src/settings/sections/tracker.js';
import { recorder, settle } from './fake.js';

test('a typed number reads per scale: rounded to its step, clamped, or refused', () => {
  const cases: [keyof typeof SCALES, string, number | null][] = [
    ['code_size', '12.74', 12.5], ['code_size', '12.75', 13], ['code_size', '30', 24], ['code_size', '8', 9],
    ['code_size', '-3', 9], ['code_size', ' 14pt ', 14], ['code_size', '10.2 PT', 10], ['code_size', '.5', 9],
    ['code_size', '12,5', null], ['code_size', '13px', null], ['code_size', '1e1', null], ['code_size', 'twelve', null],
    ['code_size', '', null], ['code_size', '12..5', null],
    ['terminal_size', '12.3', 12.5], ['terminal_size', '24.4', 24],
    ['code_line_height', '1.555', 1.56], ['code_line_height', '1.5', 1.5], ['code_line_height', '2.5', 2],
    ['code_line_height', '0.9', 1], ['code_line_height', '1,5', null], ['code_line_height', '1.5x', null],
    ['terminal_line_height', '1.449', 1.45], ['terminal_line_height', 'abc', null],
    ['terminal_scrollback', '25,000 lines', 25000], ['terminal_scrollback', '25000', 25000],
    ['terminal_scrollback', '  12000', 12000], ['terminal_scrollback', '1,000', 1000], ['terminal_scrollback', '50,000', 50000],
    ['terminal_scrollback', '20000.9', 20000], ['terminal_scrollback', '60000', null], ['terminal_scrollback', '50001', null],
    ['terminal_scrollback', '999', null], ['terminal_scrollback', '12.5k', null], ['terminal_scrollback', 'lines', null],
    ['terminal_scrollback', '-2000', null],
  ];
  for (const [key, text, want] of cases) assert.equal(typedValue(SCALES[key], text), want, `${key} ${JSON.stringify(text)}`);
});

test('a number field shows its value formatted and steps within its scale', () => {
  assert.equal(formatted(SCALES.terminal_scrollback, 25000), '25,000');
  assert.equal(formatted(SCALES.terminal_scrollback, 1000), '1,000');
  assert.equal(formatted(SCALES.code_line_height, 1), '1.00');
  assert.equal(formatted(SCALES.code_line_height, 1.55), '1.55');
  assert.equal(formatted(SCALES.code_size, 12.5), '12.5');
  assert.equal(formatted(SCALES.code_size, 13), '13');
  assert.equal(stepped(SCALES.code_line_height, 1.55, 1), 1.6);
  assert.equal(stepped(SCALES.code_line_height, 1.05, -1), 1);
  assert.equal(stepped(SCALES.code_line_height, 2, 1), 2);
  assert.equal(stepped(SCALES.code_size, 23.5, 1), 24);
  assert.equal(stepped(SCALES.terminal_scrollback, 1000, -1), 1000);
  assert.equal(canStep(SCALES.code_size, 24, 1), false);
  assert.equal(canStep(SCALES.code_size, 24, -1), true);
  assert.equal(canStep(SCALES.terminal_scrollback, 1000, -1), false);
  assert.equal(spoken(SCALES.interface_size, 13), '13 points, the default');
  assert.equal(spoken(SCALES.interface_size, 15), '15 points');
  assert.equal(spoken(SCALES.window_opacity, 50), '50 percent, the fill of the theme');
  assert.equal(spoken(SCALES.window_opacity, 85), '85 percent');
});

test('the tracker address takes the record\'s whole rule', () => {
  const cases: [string, boolean][] = [
    ['', true], ['https://tracker.example.com/browse/{id}', true], ['http://{id}', true],
    ['ftp://tracker.example.com/{id}', false], ['tracker.example.com/{id}', false], ['https://tracker.example.com/browse', false],
    ['https://tracker.example.com/ {id}', false], ['https://tracker.example.com/{id} ', false],
    ['https://tracker.example.com/\u00a0{id}', false], ['https://tracker.example.com/\u0007{id}', false],
    ['https://tracker.example.com/\u0085{id}', false], [`https://${'a'.repeat(1012)}{id}`, true],
    [`https://${'a'.repeat(1013)}{id}`, false], ['HTTPS://x/{id}', false],
  ];
  for (const [text, want] of cases) assert.equal(trackerValid(text), want, JSON.stringify(text));
  // What leaving the field saves: an emptied field null, the same text nothing, a refused one nothing.
  assert.equal(trackerSave('', 'https://x.io/{id}'), null);
  assert.equal(trackerSave('', null), undefined);
  assert.equal(trackerSave('https://x.io/{id}', 'https://x.io/{id}'), undefined);
  assert.equal(trackerSave('https://y.io/{id}', null), 'https://y.io/{id}');
  assert.equal(trackerSave('https://y.io/ {id}', null), undefined);
  assert.equal(TRACKER_BAD, 'The address needs {id} and must start with http:// or https://.');
});

test('a preset field is checked with the texts of the editor', () => {
  const cases: [Parameters<typeof fieldFault>[0], string, string | null][] = [
    ['emoji', ' ', 'The emoji is empty.'], ['emoji', '\u{1F44D}', null], ['emoji', '\u{1F468}\u200D\u{1F469}\u200D\u{1F467}', 'The emoji is longer than 16 bytes.'],
    ['emoji', '\u{1F44D}\u200F', null], ['emoji', '\u{1F44D}\t', 'The emoji holds a control character.'],
    ['label', '', 'The label is empty.'], ['label', ' ', null], ['label', 'a'.repeat(40), null],
    ['label', 'a'.repeat(41), 'The label is longer than 40 bytes.'], ['label', 'é'.repeat(21), 'The label is longer than 40 bytes.'],
    ['label', 'ok\u200F', 'The label holds a direction mark.'], ['label', 'ok\u200D', null],
    ['text', 'line\nbreak', 'The reply text holds a control character.'], ['text', 'x'.repeat(200), null],
    ['text', 'x'.repeat(201), 'The reply text is longer than 200 bytes.'], ['text', '', 'The reply text is empty.'],
  ];
  for (const [field, value, want] of cases) assert.equal(fieldFault(field, value), want, `${field} ${JSON.stringify(value)}`);
});

test('suggested presets: only valid replies no preset matches, at most three, labels cut at a character', () => {
  // A cut never splits a character: two-byte and four-byte texts stay whole characters.
  assert.equal(cutToBytes('é'.repeat(25), 40), 'é'.repeat(20));
  assert.equal(cutToBytes('aaa' + '😀'.repeat(10), 40), 'aaa' + '😀'.repeat(9));
  assert.equal(bytes(cutToBytes('aaa' + '😀'.repeat(10), 40)), 39);
  for (const text of ['é'.repeat(25), 'aaa' + '😀'.repeat(10), 'x'.repeat(41)]) {
    assert.equal(fieldFault('label', cutToBytes(text, 40)), null, text);
  }
  const rows: QuickResponse[] = [{ id: 'a', emoji: '👍', label: 'Good', text: 'Looks good.' }];
  const replies = [
    { text: 'Looks good.', uses: 9 },           // the preset's text
    { text: '👍 Looks good.', uses: 8 },         // its emoji and text
    { text: '✅ Looks good.', uses: 7 },         // another leading emoji
    { text: 'x'.repeat(201), uses: 6 },          // too long to be a preset
    { text: 'two\nlines', uses: 5 },             // a control character
    { text: 'mark\u200F', uses: 5 },             // a direction mark
    { text: 'Rename this.', uses: 4 },
    { text: 'Split it up.', uses: 1 },
    { text: 'é'.repeat(30), uses: 3 },
    { text: 'One more.', uses: 2 },
  ];
  assert.deepEqual(suggestions(replies, rows).map((r) => r.text), ['Rename this.', 'Split it up.', 'é'.repeat(30)]);
  const editor = new QuickEditor(rows, { write: () => {}, random: () => new Uint8Array([1, 2, 3, 4]) });
  assert.equal(editor.addSuggested('é'.repeat(30), '💬'), true);
  assert.deepEqual(editor.rows[1], { id: 'q-01020304', emoji: '💬', label: 'é'.repeat(20), text: 'é'.repeat(30) });
  assert.equal(editor.addSuggested('Rename this.', ' '), false);
});

function editorRig(saved: readonly QuickResponse[] = DEFAULT_QUICK) {
  const writes: QuickResponse[][] = [];
  let n = 0;
  const editor = new QuickEditor(saved, {
    write: (list) => writes.push(list),
    random: (b) => { b.set([0, 0, 0, n++]); return b; },
  });
  return { editor, writes };
}

test('the editor writes only valid rows, only when they change, and holds at most 12', () => {
  const { editor, writes } = editorRig();
  assert.equal(footNote(editor.rows), 'Each one is a button of the pill on a thread card. A click adds its text as a comment that is not sent.');
  // A new row is empty, so invalid: on screen, not written, and the foot says why.
  const id = editor.add();
  assert.equal(id, 'q-00000000');
  assert.equal(editor.rows.length, 7);
  assert.deepEqual(writes, []);
  assert.equal(footNote(editor.rows), 'The emoji is empty. The row is not saved, and the pill shows only the saved presets.');
  editor.edit(6, 'emoji', '🚀');
  editor.edit(6, 'text', 'Ship it.');
  editor.edit(6, 'label', 'x'.repeat(41));
  assert.deepEqual(writes, []);
  assert.equal(footNote(editor.rows), 'The label is longer than 40 bytes. The row is not saved, and the pill shows only the saved presets.');
  editor.edit(6, 'label', 'Ship');
  assert.equal(writes.length, 1);
  assert.deepEqual(writes[0]!.at(-1), { id: 'q-00000000', emoji: '🚀', label: 'Ship', text: 'Ship it.' });
  // The same valid rows again are not written again.
  editor.edit(6, 'label', 'Ship');
  assert.equal(writes.length, 1);
  // Up to twelve: the thirteenth is refused.
  for (let i = 0; i < 5; i++) assert.notEqual(editor.add(), null);
  assert.equal(editor.rows.length, 12);
  assert.equal(editor.add(), null);
  assert.equal(editor.addSuggested('More.', '💬'), false);
  assert.equal(editor.rows.length, 12);
  for (let i = 11; i >= 7; i--) editor.remove(i);
  assert.equal(footNote(editor.rows), 'Each one is a button of the pill on a thread card. A click adds its text as a comment that is not sent.');
  // Reordering writes; moving past an end does nothing.
  editor.move(6, -1);
  assert.deepEqual(writes.at(-1)!.map((r) => r.id).slice(-2), ['q-00000000', 'dismiss']);
  const count = writes.length;
  editor.move(0, -1);
  assert.equal(writes.length, count);
  editor.restore();
  assert.deepEqual(writes.at(-1), DEFAULT_QUICK);
});

test('the editor\'s rows: ids, names, keys, the foot of an empty and of a full list', () => {
  const rows: QuickResponse[] = [
    { id: 'a', emoji: '', label: 'Bad', text: 'x' },
    ...Array.from({ length: 7 }, (_, i) => ({ id: `r${i}`, emoji: '🙂', label: i === 1 ? '' : `L${i}`, text: i === 1 ? '' : `T${i}` })),
  ];
  assert.deepEqual([...keyNumbers(rows)], [[1, 1], [3, 2], [4, 3], [5, 4], [6, 5], [7, 6]]);
  assert.equal(presetName(rows[0]!, 0), 'Bad');
  assert.equal(presetName({ id: 'z', emoji: '', label: '', text: 'Only text' }, 3), 'Only text');
  assert.equal(presetName({ id: 'z', emoji: '', label: '', text: '' }, 3), 'preset 4');
  assert.equal(footNote([]), 'With no preset, a thread card shows no quick response button.');
  const full = Array.from({ length: 12 }, (_, i) => ({ id: `f${i}`, emoji: '🙂', label: `L${i}`, text: `T${i}` }));
  assert.equal(footNote(full), 'The list holds 12 presets. Delete one to add another.');
  // A new id is never one in use.
  let calls = 0;
  assert.equal(newId([{ id: 'q-00000000', emoji: '', label: '', text: '' }], (b) => { b.set([0, 0, 0, calls++]); return b; }), 'q-00000001');
});

test('the saved presets from outside replace the rows unless a field has the focus; leaving puts them back', () => {
  const { editor, writes } = editorRig();
  editor.edit(0, 'label', '');  // the first row now is invalid: the rest are written without it
  assert.equal(writes.length, 1);
  assert.equal(writes[0]!.length, 5);
  // The echo of that write changes nothing on screen.
  editor.take(writes[0]!, false);
  assert.equal(editor.rows.length, 6);
  assert.equal(editor.rows[0]!.label, '');
  // A change from outside while a field has the focus leaves the rows; without it, replaces them.
  const outside = [{ id: 'o', emoji: '🙂', label: 'Outside', text: 'From outside.' }];
  editor.take(outside, true);
  assert.equal(editor.rows.length, 6);
  editor.leave(outside);
  assert.deepEqual(editor.rows, outside);
  editor.take(DEFAULT_QUICK, false);
  assert.deepEqual(editor.rows, DEFAULT_QUICK);
  assert.equal(writes.length, 1);
});

test('Restore Defaults is on exactly when a click would change something', () => {
  const settings = { ...DEFAULTS };
  assert.equal(restoreEnabled(settings, 'system'), false);
  assert.equal(restoreEnabled(settings, 'dark'), true);
  assert.equal(restoreEnabled(null, 'dark'), false);
  // The code ligatures count, and are put back.
  assert.equal(restoreEnabled({ ...settings, code_ligatures: true }, 'system'), true);
  assert.equal(restoredChange().code_ligatures, false);
  // Settings the button does not put back do not turn it on.
  assert.equal(restoreEnabled({ ...settings, terminal_cursor_blink: true, terminal_scrollback: 2000 }, 'system'), false);
  for (const [key, value] of [['interface_size', 14], ['code_family', 'Hack'], ['code_size', 14], ['code_line_height', 1.6],
    ['terminal_family', 'Hack'], ['terminal_size', 14], ['terminal_line_height', 1.5], ['terminal_cursor', 'bar'],
    ['light_theme', 'nord'], ['dark_theme', 'nord'], ['window_opacity', 55]] as const) {
    assert.equal(restoreEnabled({ ...settings, [key]: value }, 'system'), true, key);
    assert.equal(restoredChange()[key], DEFAULTS[key], key);
  }
});

test('a tile of the other brightness writes its slot and shows that kind', () => {
  assert.equal(THEMES.length, 17);
  assert.equal(THEMES.filter((t) => t.kind === 'light').length, 5);
  const nord = THEMES.find((t) => t.id === 'nord')!;
  const latte = THEMES.find((t) => t.id === 'catppuccin-latte')!;
  assert.deepEqual(tileClick(nord, DEFAULTS, 'light'), { change: { dark_theme: 'nord' }, appearance: 'dark' });
  assert.deepEqual(tileClick(nord, { ...DEFAULTS, dark_theme: 'nord' }, 'dark'), { change: null, appearance: null });
  assert.deepEqual(tileClick(latte, DEFAULTS, 'light'), { change: { light_theme: 'catppuccin-latte' }, appearance: null });
  assert.equal(shownTheme('dark', 'paper-light'), 'graphite');
  assert.equal(shownTheme('light', 'no-such-theme'), 'paper-light');
  assert.equal(shownTheme('dark', 'rose-pine'), 'rose-pine');
});

test('an appearance change applies at once; a failure puts the choice back unless it changed again', async () => {
  const rig = (fail: boolean) => {
    let now = { choice: 'system' as 'system' | 'light' | 'dark', appearance: 'light' as 'light' | 'dark' };
    const sets: string[] = [];
    const { lines, log } = recorder();
    let reject: (e: unknown) => void = () => {};
    const deps = {
      current: () => now,
      apply: (next: typeof now) => { now = next; },
      set: (c: string) => { sets.push(c); return fail ? new Promise((_, r) => { reject = r; }) : Promise.resolve(null); },
      system: () => 'light' as const,
      log,
    };
    return { deps, sets, lines, now: () => now, fail: (e: unknown) => reject(e), put: (n: typeof now) => { now = n; } };
  };
  const ok = rig(false);
  await changeChoice('dark', ok.deps);
  assert.deepEqual(ok.now(), { choice: 'dark', appearance: 'dark' });
  assert.deepEqual(ok.sets, ['dark']);
  const bad = rig(true);
  const done = changeChoice('dark', bad.deps);
  assert.deepEqual(bad.now(), { choice: 'dark', appearance: 'dark' });
  bad.fail('no');
  await done;
  assert.deepEqual(bad.now(), { choice: 'system', appearance: 'light' });
  assert.equal(bad.lines[0], CANNOT_CHANGE_APPEARANCE);
  const again = rig(true);
  const pending = changeChoice('dark', again.deps);
  again.put({ choice: 'light', appearance: 'light' });
  again.fail('no');
  await pending;
  assert.deepEqual(again.now(), { choice: 'light', appearance: 'light' });
});

test('the font menus: the default, the loading entry, the families and a family not installed', () => {
  assert.deepEqual(fontEntries({ state: 'loading' }, 'Hack'), [
    { value: null, label: 'Monospace (Default)' }, { value: null, label: 'Loading fonts…', disabled: true }, { value: 'Hack', label: 'Hack' }]);
  assert.deepEqual(fontEntries({ state: 'read', names: ['DejaVu Sans Mono'] }, 'Hack'), [
    { value: null, label: 'Monospace (Default)' }, { value: 'DejaVu Sans Mono', label: 'DejaVu Sans Mono' },
    { value: 'Hack', label: 'Hack (not installed)' }]);
  assert.deepEqual(fontEntries({ state: 'read', names: ['Hack'] }, 'Hack').map((e) => e.label), ['Monospace (Default)', 'Hack']);
  assert.deepEqual(fontEntries({ state: 'failed' }, null).map((e) => e.label), ['Monospace (Default)']);
  assert.deepEqual(missingNote({ state: 'read', names: [] }, 'Hack', 'terminal'),
    { lead: 'Hack is not installed.', rest: 'The terminal shows in the system\'s monospace font.' });
  assert.equal(missingNote({ state: 'read', names: ['Hack'] }, 'Hack', 'code'), null);
  assert.equal(missingNote({ state: 'failed' }, 'Hack', 'code'), null);
});

test('the CLI row: checking, found with the time of the check, and a failure back to the state before', async () => {
  const states: CliState[] = [];
  const { lines, log } = recorder();
  const at = new Date(2026, 0, 2, 9, 5).getTime() / 1000;
  await cliCheck({ kind: 'unchecked' }, async () => ({ found: true, path: '/usr/bin/openspec', version: '0.9.1', at }), (s) => states.push(s), log);
  assert.deepEqual(states.map((s) => cliNote(s)), ['Checking…', '/usr/bin/openspec · 0.9.1 · checked 09:05']);
  states.length = 0;
  await cliCheck({ kind: 'found', path: '/p', version: null, at }, async () => { throw new Error('down'); }, (s) => states.push(s), log);
  assert.deepEqual(states.map((s) => s.kind), ['checking', 'found']);
  assert.equal(lines[0], CANNOT_CHECK);
  await cliCheck({ kind: 'unchecked' }, async () => ({ found: false, at }), (s) => states.push(s), log);
  assert.equal(cliNote(states.at(-1)!), 'Not found on the PATH of your login shell.');
  assert.equal(cliNote({ kind: 'unread' }), 'Brelk cannot read the settings, so it cannot check the CLI.');
  await settle();
});
