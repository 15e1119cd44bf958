// The UI's test run: the type checks (src/core against a library without the DOM), the layer
// check and bundle of the core tests, and node's test runner over them.
//
//   node tests/run.mjs [--out DIR]   DIR: where the bundled tests go (default dist-test/)
import { spawnSync } from 'node:child_process';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const ui = join(dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
const at = args.indexOf('--out');
const out = at >= 0 ? resolve(args[at + 1]) : join(ui, 'dist-test');
const tsc = join(ui, 'node_modules/typescript/bin/tsc');

function run(what, argv) {
  const done = spawnSync(process.execPath, argv, { cwd: ui, stdio: 'inherit' });
  if (done.status !== 0) {
    console.error(`the UI's tests stop: ${what} failed`);
    process.exit(done.status ?? 1);
  }
}

run('the type check of src/core', [tsc, '-p', 'tsconfig.core.json']);
run('the type check of the views', [tsc, '-p', 'tsconfig.json']);
run('the bundle of the tests', ['build.mjs', '--tests', '--out', out]);
run('node --test', ['--test', out]);
