import assert from 'node:assert/strict';
import { test } from 'node:test';
import { layerFaults } from '../../layers.mjs';

const meta = (inputs: Record<string, { path: string; external?: boolean; original?: string }[]>) => ({
  inputs: Object.fromEntries(Object.entries(inputs).map(([k, imports]) => [k, { imports }])),
});

test('imports that cross the layers are faults, the others are not', () => {
  const faults = layerFaults(meta({
    'src/core/a.ts': [{ path: 'src/core/b.ts' }, { path: 'src/main/view.ts', original: '../main/view.js' }],
    'src/core/b.ts': [{ path: 'monaco-editor', external: true, original: 'monaco-editor' }],
    'src/shared/s.ts': [{ path: 'src/core/b.ts' }, { path: 'src/settings/x.ts', original: '../settings/x.js' }],
    'src/main/m.ts': [{ path: 'src/shared/s.ts' }, { path: 'src/core/a.ts' }, { path: 'node_modules/monaco-editor/x.js' }],
    'src/settings/x.ts': [{ path: 'src/main/m.ts', original: '../main/m.js' }],
  }), '/ui');
  assert.deepEqual(faults, [
    '  src/core/a.ts imports ../main/view.js (core -> main)',
    '  src/core/b.ts imports monaco-editor (core -> package)',
    '  src/shared/s.ts imports ../settings/x.js (shared -> settings)',
    '  src/settings/x.ts imports ../main/m.js (settings -> main)',
  ]);
});
