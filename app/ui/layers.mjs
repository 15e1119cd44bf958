// The UI's layers: src/core holds what node can import (no DOM); src/main and src/settings the
// views of each window, src/shared the views of both. Imports point one way only.
import { relative } from 'node:path';

// Packages src/core may import: each loads without a page. DOMPurify works only in a page, and
// the markdown renderer checks that it does before it hands anything on.
const DOM_FREE_PACKAGES = ['markdown-it', 'dompurify'];

function layerOf(path) {
  const m = /^src\/(core|main|settings|shared)\//.exec(path);
  return m ? m[1] : path.startsWith('src/') ? 'entry' : 'package';
}

const allowed = {
  core: (to, path) => to === 'core' || (to === 'package' && DOM_FREE_PACKAGES.some((p) => path.includes(`node_modules/${p}/`))),
  shared: (to) => to === 'core' || to === 'shared' || to === 'package',
  main: (to) => to !== 'settings' && to !== 'entry',
  settings: (to) => to !== 'main' && to !== 'entry',
  entry: () => true,
  package: () => true,
};

// The imports of an esbuild metafile that cross the layers, as lines.
export function layerFaults(metafile, root) {
  const faults = [];
  for (const [input, info] of Object.entries(metafile.inputs)) {
    const from = relative(root, input.startsWith('/') ? input : `${root}/${input}`);
    const layer = layerOf(from);
    for (const imp of info.imports) {
      const target = imp.external ? `node_modules/${imp.path}/` : relative(root, imp.path.startsWith('/') ? imp.path : `${root}/${imp.path}`);
      const to = imp.external ? 'package' : layerOf(target);
      if (!allowed[layer](to, target)) faults.push(`  ${from} imports ${imp.original ?? target} (${layer} -> ${to})`);
    }
  }
  return faults;
}
