// Key texts: the grammar, typing strokes, the printed forms on both platform tables, and the
// stroke of a key event.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  accelerator, canonical, firstStroke, isChord, isCode, isTypingStroke, linux, mac, parseKey, parseStroke,
  type KeyEventLike,
} from '../../src/core/keys/forms.js';

test('key texts parse only in canonical form', () => {
  const good = ['KeyQ', 'ctrl+Digit7', 'alt+F13', 'shift+PageDown', 'cmd+Backquote', 'ctrl+alt+shift+cmd+Semicolon',
    'F20', 'ShiftShift', 'cmd+KeyK KeyW', 'cmd+KeyK cmd+KeyK', 'ctrl+shift+Minus'];
  for (const k of good) assert.equal(canonical(k), k, k);
  const bad: unknown[] = ['shift+alt+KeyJ', 'cmd+ctrl+Tab', 'alt+alt+KeyJ', 'Ctrl+KeyJ', 'ctrl++KeyJ', '+KeyJ',
    'alt+Numpad4', 'alt+keyj', 'F21', 'F0', 'F01', 'ctrl+', '', 'cmd+ShiftShift', 'cmd+KeyK ShiftShift',
    'ShiftShift ShiftShift', 'cmd+KeyK KeyI KeyJ', 'cmd+KeyK  KeyI', ' cmd+KeyK', 'cmd+KeyK ', 'cmd+Plus',
    'hyper+KeyA', 7, null, { key: 'cmd+KeyS', context: 'window' }, ['cmd+KeyS']];
  for (const k of bad) assert.equal(canonical(k), null, JSON.stringify(k));
  assert.deepEqual(parseStroke('alt+shift+Equal'), { ctrl: false, alt: true, shift: true, cmd: false, code: 'Equal' });
  assert.equal(parseKey('cmd+KeyK KeyW')?.length, 2);
  assert.equal(firstStroke('cmd+KeyK KeyW'), 'cmd+KeyK');
  assert.equal(firstStroke('cmd+KeyK'), 'cmd+KeyK');
  assert.equal(isChord('cmd+KeyK KeyW'), true);
  assert.equal(isChord('ShiftShift'), false);
  for (const code of ['KeyA', 'Digit0', 'F1', 'F9', 'F10', 'F19', 'Space', 'Slash', 'Insert']) {
    assert.equal(isCode(code), code !== 'Insert', code);
  }
});

test('typing strokes: no ctrl, alt or cmd, on a key that types or moves in text', () => {
  const cases: [string, boolean][] = [
    ['KeyR', true], ['shift+KeyR', true], ['Digit4', true], ['Space', true], ['shift+Backquote', true],
    ['Tab', true], ['shift+Tab', true], ['Enter', true], ['Backspace', true], ['Delete', true], ['ArrowUp', true],
    ['Home', true], ['PageDown', true], ['shift+PageUp', true],
    ['Escape', false], ['F2', false], ['shift+F10', false], ['ctrl+KeyR', false], ['alt+KeyR', false],
    ['cmd+KeyR', false], ['alt+Tab', false], ['ShiftShift', false], ['cmd+KeyK KeyW', false],
  ];
  for (const [k, typing] of cases) assert.equal(isTypingStroke(k), typing, k);
});

test('the printed forms on the mac and linux tables', () => {
  // key, mac glyph, mac spelled, linux glyph, linux spelled, accelerator
  const cases: [string, string, string, string, string, string | null][] = [
    ['cmd+KeyQ', '⌘Q', 'Meta+Q', 'Ctrl+Q', 'Control+Q', 'CmdOrCtrl+KeyQ'],
    ['ctrl+KeyL', '⌃L', 'Control+L', 'Super+L', 'Super+L', 'Ctrl+KeyL'],
    ['ctrl+alt+shift+cmd+Equal', '⌃⌥⇧⌘+', 'Control+Alt+Shift+Meta+=', 'Ctrl+Super+Alt+Shift+=',
      'Control+Super+Alt+Shift+=', 'Ctrl+Alt+Shift+CmdOrCtrl+Equal'],
    ['Equal', '+', '=', '=', '=', 'Equal'],
    ['shift+cmd+KeyP', '⇧⌘P', 'Shift+Meta+P', 'Ctrl+Shift+P', 'Control+Shift+P', 'Shift+CmdOrCtrl+KeyP'],
    ['alt+cmd+ArrowDown', '⌥⌘↓', 'Alt+Meta+ArrowDown', 'Ctrl+Alt+ArrowDown', 'Control+Alt+ArrowDown',
      'Alt+CmdOrCtrl+ArrowDown'],
    ['ArrowUp', '↑', 'ArrowUp', 'ArrowUp', 'ArrowUp', 'ArrowUp'],
    ['ArrowLeft', '←', 'ArrowLeft', 'ArrowLeft', 'ArrowLeft', 'ArrowLeft'],
    ['ArrowRight', '→', 'ArrowRight', 'ArrowRight', 'ArrowRight', 'ArrowRight'],
    ['Enter', '↩', 'Enter', 'Enter', 'Enter', 'Enter'],
    ['Escape', '⎋', 'Escape', 'Escape', 'Escape', 'Escape'],
    ['alt+cmd+Backspace', '⌥⌘⌫', 'Alt+Meta+Backspace', 'Ctrl+Alt+Backspace', 'Control+Alt+Backspace',
      'Alt+CmdOrCtrl+Backspace'],
    ['Delete', '⌦', 'Delete', 'Delete', 'Delete', 'Delete'],
    ['shift+Tab', '⇧⇥', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab'],
    ['ctrl+Space', '⌃Space', 'Control+Space', 'Super+Space', 'Super+Space', 'Ctrl+Space'],
    ['ctrl+shift+Minus', '⌃⇧-', 'Control+Shift+-', 'Super+Shift+-', 'Super+Shift+-', 'Ctrl+Shift+Minus'],
    ['cmd+BracketLeft', '⌘[', 'Meta+[', 'Ctrl+[', 'Control+[', 'CmdOrCtrl+BracketLeft'],
    ['cmd+BracketRight', '⌘]', 'Meta+]', 'Ctrl+]', 'Control+]', 'CmdOrCtrl+BracketRight'],
    ['cmd+Backslash', '⌘\\', 'Meta+\\', 'Ctrl+\\', 'Control+\\', 'CmdOrCtrl+Backslash'],
    ['shift+cmd+Quote', '⇧⌘\'', 'Shift+Meta+\'', 'Ctrl+Shift+\'', 'Control+Shift+\'', 'Shift+CmdOrCtrl+Quote'],
    ['cmd+Semicolon', '⌘;', 'Meta+;', 'Ctrl+;', 'Control+;', 'CmdOrCtrl+Semicolon'],
    ['cmd+Comma', '⌘,', 'Meta+,', 'Ctrl+,', 'Control+,', 'CmdOrCtrl+Comma'],
    ['cmd+Period', '⌘.', 'Meta+.', 'Ctrl+.', 'Control+.', 'CmdOrCtrl+Period'],
    ['cmd+Slash', '⌘/', 'Meta+/', 'Ctrl+/', 'Control+/', 'CmdOrCtrl+Slash'],
    ['ctrl+Backquote', '⌃`', 'Control+`', 'Super+`', 'Super+`', 'Ctrl+Backquote'],
    ['cmd+Digit6', '⌘6', 'Meta+6', 'Ctrl+6', 'Control+6', 'CmdOrCtrl+Digit6'],
    ['shift+F12', '⇧F12', 'Shift+F12', 'Shift+F12', 'Shift+F12', 'Shift+F12'],
    ['shift+PageUp', '⇧PageUp', 'Shift+PageUp', 'Shift+PageUp', 'Shift+PageUp', 'Shift+PageUp'],
    ['Home', 'Home', 'Home', 'Home', 'Home', 'Home'],
    ['cmd+KeyK KeyW', '⌘K W', 'Meta+K W', 'Ctrl+K W', 'Control+K W', null],
    ['cmd+KeyK cmd+ArrowLeft', '⌘K ⌘←', 'Meta+K Meta+ArrowLeft', 'Ctrl+K Ctrl+ArrowLeft',
      'Control+K Control+ArrowLeft', null],
    ['ShiftShift', '⇧⇧', 'Shift+Shift', 'Shift Shift', 'Shift+Shift', null],
    ['cmd+Plus', 'cmd+Plus', 'cmd+Plus', 'cmd+Plus', 'cmd+Plus', null],
  ];
  for (const [key, macGlyph, macSpelled, linuxGlyph, linuxSpelled, accel] of cases) {
    assert.equal(mac.glyph(key), macGlyph, `mac glyph of ${key}`);
    assert.equal(mac.spelled(key), macSpelled, `mac spelled ${key}`);
    assert.equal(linux.glyph(key), linuxGlyph, `linux glyph of ${key}`);
    assert.equal(linux.spelled(key), linuxSpelled, `linux spelled ${key}`);
    assert.equal(accelerator(key), accel, `accelerator of ${key}`);
  }
  assert.equal(mac.modifierList, '⌘, ⌃ or ⌥');
  assert.equal(linux.modifierList, 'Ctrl, Super or Alt');
});

const press = (code: string, mods: string = ''): KeyEventLike => ({
  code, ctrlKey: mods.includes('C'), altKey: mods.includes('A'), shiftKey: mods.includes('S'), metaKey: mods.includes('M'),
});

test('the stroke of a key event on each table', () => {
  // code, held keys (C Control, A Alt, S Shift, M Meta/Super), mac stroke, linux stroke, linux in a terminal
  const cases: [string, string, string | null, string | null, string | null][] = [
    ['KeyQ', 'M', 'cmd+KeyQ', 'ctrl+KeyQ', 'ctrl+KeyQ'],
    ['KeyQ', 'C', 'ctrl+KeyQ', 'cmd+KeyQ', null],
    ['KeyC', 'CS', 'ctrl+shift+KeyC', 'shift+cmd+KeyC', 'cmd+KeyC'],
    ['KeyT', 'CAS', 'ctrl+alt+shift+KeyT', 'alt+shift+cmd+KeyT', 'alt+cmd+KeyT'],
    ['KeyX', 'A', 'alt+KeyX', 'alt+KeyX', null],
    ['KeyX', 'CA', 'ctrl+alt+KeyX', 'alt+cmd+KeyX', null],
    ['KeyA', 'CASM', 'ctrl+alt+shift+cmd+KeyA', 'ctrl+alt+shift+cmd+KeyA', 'ctrl+alt+cmd+KeyA'],
    ['PageUp', 'S', 'shift+PageUp', 'shift+PageUp', 'shift+PageUp'],
    ['Enter', '', 'Enter', 'Enter', 'Enter'],
    ['KeyR', '', 'KeyR', 'KeyR', 'KeyR'],
    ['F5', 'AS', 'alt+shift+F5', 'alt+shift+F5', null],
    ['ShiftLeft', 'S', null, null, null],
    ['ControlLeft', 'C', null, null, null],
    ['Numpad1', '', null, null, null],
    ['IntlBackslash', 'M', null, null, null],
    ['', '', null, null, null],
  ];
  for (const [code, mods, onMac, onLinux, inTerminal] of cases) {
    const e = press(code, mods);
    assert.equal(mac.read(e), onMac, `mac ${code} ${mods}`);
    assert.equal(mac.read(e, { terminal: true }), onMac, `mac terminal ${code} ${mods}`);
    assert.equal(linux.read(e), onLinux, `linux ${code} ${mods}`);
    assert.equal(linux.read(e, { terminal: true }), inTerminal, `linux terminal ${code} ${mods}`);
  }
});
