import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fontStyles } from '../../src/core/fonts.js';

test('the code and terminal fonts become style values, and a bad member gives none', () => {
  assert.deepEqual(fontStyles({
    code_family: 'Iosevka Term', code_size: 14.5, code_line_height: 1.55, code_ligatures: true,
    terminal_family: null, terminal_size: 12, terminal_line_height: 1.45, terminal_ligatures: false,
    interface_size: 15,
  }), {
    '--code-font-family': '"Iosevka Term", monospace', '--code-font-size': '14.5px', '--code-line-height': '1.55',
    '--code-ligatures': 'normal', '--terminal-font-family': 'monospace', '--terminal-font-size': '12px',
    '--terminal-line-height': '1.45', '--terminal-ligatures': 'none',
  });
  assert.deepEqual(fontStyles({ code_family: 'a"b\\c', code_size: '13', terminal_ligatures: 1 }),
    { '--code-font-family': '"a\\"b\\\\c", monospace' });
});
