// The registry's data: groups, contexts and their depths, the actions and both built-in
// keymaps, the shadows, and the reserved keys of both platform tables against the native ones.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { test } from 'node:test';
import { canonical, firstStroke, isChord, linux, mac } from '../../src/core/keys/forms.js';
import { collision, conflict, effectiveKeymap, type Bound } from '../../src/core/keys/keymap.js';
import { defaultBody } from '../../src/core/keys/body.js';
import {
  actionOf, ancestors, contextOf, defaultsOf, liesInside, overlap, registry, type BuiltIn,
} from '../../src/core/keys/registry.js';

const KEYMAPS: BuiltIn[] = ['brelk', 'vscode'];
const keyText = (k: string | { key: string }) => (typeof k === 'string' ? k : k.key);

// Every default binding of a built-in keymap, with its action.
function defaults(keymap: BuiltIn): Bound[] {
  return [...effectiveKeymap(defaultBody(), keymap).bindings]
    .flatMap(([action, list]) => list.map((b) => ({ ...b, action })));
}

test('nine groups in order, seventeen contexts with their depths', () => {
  assert.equal(registry.v, 1);
  assert.deepEqual(registry.groups, ['Go to', 'Navigation', 'Panes & stage', 'Editor', 'Threads',
    'Terminals and agents', 'Projects', 'Files tab', 'Window']);
  assert.equal(registry.contexts.length, 17);
  const depths = Object.fromEntries(registry.contexts.map((c) => [c.id, c.depth]));
  assert.deepEqual(depths, {
    'window': 0, 'main-pane': 1, 'editor-text': 2, 'diff-text': 3, 'task-file': 3, 'find-row': 3, 'find-bar': 2,
    'terminal': 2, 'markdown': 2, 'list': 1, 'sidebar-row': 2, 'files-tab': 2, 'tab-bar': 1, 'thread-card': 1,
    'goto-box': 1, 'text-box': 2, 'settings-window': 0,
  });
  const typing = registry.contexts.filter((c) => c.typing).map((c) => c.id);
  assert.deepEqual(typing, ['editor-text', 'diff-text', 'task-file', 'find-row', 'find-bar', 'terminal', 'goto-box', 'text-box']);
  assert.equal(contextOf('goto-box')?.name, 'Go to… box');
  assert.deepEqual(contextOf('text-box')?.in, ['main-pane', 'thread-card']);
});

test('overlap and "lies inside" follow the ancestors, through both parents of the text box', () => {
  assert.deepEqual([...ancestors('diff-text')], ['diff-text', 'editor-text', 'main-pane', 'window']);
  assert.deepEqual([...ancestors('text-box')].sort(), ['main-pane', 'text-box', 'thread-card', 'window']);
  const cases: [string, string, boolean, boolean][] = [
    // a, b, overlap, a lies inside b
    ['window', 'window', true, false],
    ['diff-text', 'window', true, true],
    ['window', 'diff-text', true, false],
    ['text-box', 'thread-card', true, true],
    ['thread-card', 'text-box', true, false],
    ['text-box', 'main-pane', true, true],
    ['main-pane', 'list', false, false],
    ['task-file', 'diff-text', false, false],
    ['files-tab', 'sidebar-row', false, false],
    ['settings-window', 'window', false, false],
    ['goto-box', 'text-box', false, false],
  ];
  for (const [a, b, meet, inside] of cases) {
    assert.equal(overlap(a, b), meet, `${a} overlaps ${b}`);
    assert.equal(liesInside(a, b), inside, `${a} lies inside ${b}`);
  }
});

test('210 unique actions by group, with their flags, menus and editor commands', () => {
  assert.equal(registry.actions.length, 210);
  assert.equal(new Set(registry.actions.map((a) => a.id)).size, 210);
  const perGroup = registry.groups.map((g) => registry.actions.filter((a) => a.group === g).length);
  assert.deepEqual(perGroup, [17, 27, 37, 63, 19, 10, 15, 8, 14]);
  for (const a of registry.actions) assert.ok(contextOf(a.context), `${a.id} holds in ${a.context}`);
  assert.deepEqual(registry.actions.filter((a) => a.fixed).map((a) => a.id), [
    'box-go', 'box-drop-crumb', 'box-close', 'list-keys', 'mark-viewed', 'tab-bar-keys', 'undo', 'redo', 'cut',
    'copy', 'paste', 'select-all', 'text-box-cancel', 'terminal-scroll-up', 'terminal-scroll-down',
    'terminal-newline', 'terminal-new-shell', 'settings', 'settings-close', 'settings-tabs', 'quit', 'hide',
    'minimize']);
  const menus = Object.fromEntries(registry.actions.filter((a) => a.menu.length).map((a) => [a.id, a.menu]));
  assert.equal(Object.keys(menus).length, 17);
  assert.deepEqual(menus['close-item'], ['close-item', 'close-terminal']);
  assert.deepEqual(menus['idea'], ['start-idea']);
  assert.deepEqual(menus['open-walkthrough'], ['whats-new']);
  const editor = registry.actions.filter((a) => a.editor !== null);
  assert.equal(editor.length, 46);
  assert.equal(new Set(editor.map((a) => a.editor)).size, 46);
  for (const [id, command] of [['go-to-line', 'editor.action.gotoLine'], ['find', 'actions.find'],
    ['format-document', 'editor.action.formatDocument'], ['go-to-definition', 'editor.action.revealDefinition'],
    ['rename-symbol', 'editor.action.rename'], ['duplicate-line', 'editor.action.copyLinesDownAction']]) {
    assert.equal(actionOf(id as string)?.editor, command);
  }
  const perContext = (c: string) => registry.actions.filter((a) => a.context === c).length;
  assert.equal(perContext('window'), 80);
  assert.equal(perContext('editor-text'), 40);
  for (const a of registry.actions) {
    if (a.id.startsWith('task-')) assert.equal(a.context, 'task-file', a.id);
    if (a.id.startsWith('box-') || a.id.startsWith('text-box-')) {
      assert.equal(a.context, a.id.startsWith('box-') ? 'goto-box' : 'text-box', a.id);
    }
  }
  assert.deepEqual(registry.unverified.vscode.filter((id) => !actionOf(id)), []);
  assert.equal(registry.unverified.vscode.length, 20);
});

test('every default key of both keymaps parses, is canonical and binds in a known context', () => {
  for (const keymap of KEYMAPS) {
    assert.equal(registry.keymaps[keymap].size, 210);
    for (const [action, keys] of registry.keymaps[keymap]) {
      for (const k of keys) {
        assert.equal(canonical(keyText(k)), keyText(k), `${keymap} ${action} ${keyText(k)}`);
        if (typeof k !== 'string') assert.ok(contextOf(k.context), `${keymap} ${action} in ${k.context}`);
      }
    }
  }
});

test('chords only in the VS Code keymap: twenty, all on the same first stroke', () => {
  const chords = (keymap: BuiltIn) => registry.actions.flatMap((a) =>
    defaultsOf(keymap, a.id).map(keyText).filter(isChord).map((k) => `${a.id} ${k}`));
  assert.deepEqual(chords('brelk'), []);
  const vscode = chords('vscode');
  assert.equal(vscode.length, 20);
  for (const line of vscode) assert.match(line, /^\S+ cmd\+KeyK \S+$/);
  assert.ok(vscode.includes('close-pane cmd+KeyK KeyW'));
  assert.ok(vscode.includes('clear-scrollback cmd+KeyK cmd+KeyK'));
});

test('the keys that both descriptions of the keymaps give agree', () => {
  const rows: [string, string[], string[]][] = [
    ['go-to', ['ShiftShift'], ['cmd+KeyP']],
    ['go-to-commands', ['shift+cmd+KeyA', 'shift+cmd+KeyP'], ['shift+cmd+KeyP']],
    ['go-to-files', ['shift+cmd+KeyO'], []],
    ['recent-widen', ['cmd+KeyE'], ['ctrl+KeyR']],
    ['close-pane', ['alt+cmd+KeyW'], ['cmd+KeyK KeyW']],
    ['focus-stage', ['shift+cmd+F12', 'cmd+Backslash'], ['cmd+KeyK KeyZ']],
    ['new-terminal', ['cmd+KeyT'], ['cmd+KeyT', 'ctrl+shift+Backquote']],
    ['clear-scrollback', ['cmd+KeyK'], ['cmd+KeyK cmd+KeyK']],
    ['next-needing', ['ctrl+alt+cmd+ArrowDown'], ['alt+cmd+ArrowDown']],
    ['list-keys', ['ArrowUp', 'ArrowDown', 'Home', 'End', 'ArrowLeft', 'ArrowRight', 'Enter'],
      ['ArrowUp', 'ArrowDown', 'Home', 'End', 'ArrowLeft', 'ArrowRight', 'Enter']],
  ];
  for (const [id, brelk, vscode] of rows) {
    assert.deepEqual(defaultsOf('brelk', id).map(keyText), brelk, id);
    assert.deepEqual(defaultsOf('vscode', id).map(keyText), vscode, id);
  }
  assert.deepEqual(defaultsOf('vscode', 'recent-widen'), [{ key: 'ctrl+KeyR', context: 'window' }]);
  assert.deepEqual(defaultsOf('brelk', 'find').slice(1), [{ key: 'cmd+KeyF', context: 'terminal' },
    { key: 'cmd+KeyF', context: 'markdown' }, { key: 'cmd+KeyF', context: 'find-bar' }]);
  const keyless = registry.actions.filter((a) => defaultsOf('brelk', a.id).length === 0).map((a) => a.id);
  assert.deepEqual(keyless.sort(), ['search-toggle-mask', 'focus-pane-left', 'focus-pane-right', 'focus-pane-up',
    'focus-pane-down', 'use-selection-for-find', 'add-cursor-above', 'add-cursor-below', 'indent-lines',
    'outdent-lines', 'attach-folder', 'new-worktree-project', 'snooze-1h', 'snooze-3h', 'snooze-tomorrow',
    'snooze-week', 'snooze-indefinite', 'unsnooze', 'hide-viewed-files', 'show-ignored-files', 'split-staged',
    'files-tree-flat', 'quit-and-stop', 'appearance-system', 'appearance-light', 'appearance-dark', 'restart-lsp',
    'open-walkthrough', 'show-lsp-servers'].sort());
});

test('each shadow row names actions of the registry and lets a narrow binding share a wide key', () => {
  assert.equal(registry.shadows.length, 21);
  for (const s of registry.shadows) {
    const row = `${s.keymap} ${s.key} ${s.narrow}`;
    assert.ok(actionOf(s.narrow), row);
    for (const wide of s.wide) assert.ok(actionOf(wide), `${row} ${wide}`);
    const all = defaults(s.keymap);
    const narrow = all.filter((b) => b.action === s.narrow && collision(b.key, s.key) === s.key);
    assert.ok(narrow.length, `${row}: the narrow action has the key`);
    for (const wide of s.wide) {
      const pairs = all.filter((w) => w.action === wide).flatMap((w) => narrow.map((n) => [n, w] as const))
        .filter(([n, w]) => collision(n.key, w.key) === s.key && liesInside(n.context, w.context));
      assert.ok(pairs.length, `${row}: it shares the key with ${wide} in a wider context`);
    }
  }
});

test('neither built-in keymap has a conflict, and without the shadows both would', () => {
  for (const keymap of KEYMAPS) {
    const all = defaults(keymap);
    let shared = 0;
    for (let i = 0; i < all.length; i++) {
      for (let j = i + 1; j < all.length; j++) {
        const [a, b] = [all[i] as Bound, all[j] as Bound];
        assert.equal(conflict(a, b, keymap), false, `${keymap}: ${JSON.stringify(a)} and ${JSON.stringify(b)}`);
        if (a.action !== b.action && collision(a.key, b.key) && overlap(a.context, b.context)) shared++;
      }
    }
    assert.ok(shared >= 9, `${keymap} shares ${shared} keys through its shadows`);
  }
});

test('no default key of either keymap starts on a reserved key that another action owns', () => {
  for (const table of [linux, mac]) {
    for (const keymap of KEYMAPS) {
      for (const b of defaults(keymap)) {
        const row = table.reserved.find((r) => r.key === firstStroke(b.key));
        assert.ok(!row || row.owner === b.action, `${table.name} ${keymap} ${b.action} ${b.key}: ${row?.what}`);
      }
    }
  }
  // The owners are the fixed actions of the same key.
  for (const table of [linux, mac]) {
    for (const r of table.reserved.filter((r) => r.owner)) {
      assert.ok(actionOf(r.owner as string)?.fixed, r.key);
      assert.ok(defaultsOf('brelk', r.owner as string).includes(r.key), r.key);
    }
  }
  assert.equal(registry.reserved, linux.reserved);
});

// The rows of one table of app/keymaps/tables.hpp, read from its source.
function nativeRows(source: string, name: string) {
  const block = new RegExp(`KeyRow ${name}\\[\\] = \\{([\\s\\S]*?)\\n\\};`).exec(source);
  assert.ok(block, `the native table ${name} is there`);
  const text = '"((?:[^"\\\\]|\\\\.)*)"';
  const row = new RegExp(`\\{${text}, ${text}, ${text}\\}`, 'g');
  const unquote = (s: string) => JSON.parse(`"${s}"`) as string;
  return [...(block[1] as string).matchAll(row)].map((m) => {
    const owner = unquote(m[3] as string);
    return { key: unquote(m[1] as string), what: unquote(m[2] as string), ...(owner ? { owner } : {}) };
  });
}

test('the mac and linux rows are the native key tables, row for row', () => {
  // The tests run in app/ui; the native tables are compiled from this source.
  const source = readFileSync(resolve(process.cwd(), '../keymaps/tables.hpp'), 'utf8');
  const nativeMac = nativeRows(source, 'mac');
  const nativeLinux = nativeRows(source, 'linux');
  assert.equal(nativeMac.length, 38);
  assert.equal(nativeLinux.length, 22);
  assert.deepEqual(mac.reserved, nativeMac);
  assert.deepEqual(linux.reserved, nativeLinux);
  assert.deepEqual(mac.reserved.slice(0, 5).map((r) => r.what),
    ['app switcher', 'next window of the app', 'Spotlight', 'Character Viewer', 'Hide']);
});
