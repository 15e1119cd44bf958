// Builds the web UI into dist/ (or the folder after --out): the entry script, the main window's,
// the Settings window's and the shared modules as ES modules with code splitting, the code
// editor's worker, the stylesheets and their fonts, and the page of both windows.
//
//   node build.mjs [--out DIR]    the UI
//   node build.mjs --tests [--out DIR]   the tests of src/core, bundled into dist-test/ (or DIR)
//                                        for node --test
//
// Before bundling it checks that the layers point one way (src/core imports only src/core and
// packages without a DOM; src/shared nothing of src/main or src/settings): a wrong import fails
// the build.
import * as esbuild from 'esbuild';
import { cpSync, mkdirSync, readdirSync, rmSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { layerFaults } from './layers.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const outAt = args.indexOf('--out');
const tests = args.includes('--tests');
const out = outAt >= 0 ? resolve(args[outAt + 1]) : join(here, tests ? 'dist-test' : 'dist');

function fail(lines) {
  for (const line of lines) console.error(line);
  process.exit(1);
}

async function checkLayers() {
  const result = await esbuild.build({
    entryPoints: [join(here, 'src/entry.ts'), join(here, 'src/main/main.ts'), join(here, 'src/settings/settings.ts'), join(here, 'src/shared/shared.ts')],
    absWorkingDir: here,
    bundle: true,
    write: false,
    metafile: true,
    format: 'esm',
    splitting: true,
    outdir: join(here, '.layers'),
    logLevel: 'silent',
    loader: { '.ttf': 'empty', '.css': 'empty' },
    external: ['monaco-editor', 'monaco-editor/*', '@xterm/*'],
  });
  const faults = layerFaults(result.metafile, here);
  if (faults.length) fail(['The UI\'s layers are crossed:', ...faults]);
}

async function buildTests() {
  const dir = join(here, 'tests/core');
  const entries = readdirSync(dir).filter((f) => f.endsWith('.test.ts')).map((f) => join(dir, f));
  const outdir = out;
  rmSync(outdir, { recursive: true, force: true });
  await esbuild.build({
    entryPoints: entries,
    bundle: true,
    platform: 'node',
    format: 'esm',
    target: 'node20',
    outdir,
    outExtension: { '.js': '.mjs' },
    // The packages go into the bundles: the tests run from a folder (the build tree's) that
    // sees no node_modules.
    logLevel: 'warning',
  });
}

async function buildUi() {
  rmSync(out, { recursive: true, force: true });
  mkdirSync(out, { recursive: true });
  const common = {
    bundle: true,
    minify: true,
    sourcemap: 'external',
    target: 'safari16',
    logLevel: 'warning',
    legalComments: 'linked',
    loader: { '.ttf': 'file' },
    assetNames: 'assets/[name]-[hash]',
    chunkNames: 'chunks/[name]-[hash]',
  };
  const built = await esbuild.build({
    ...common,
    metafile: true,
    // The windows' modules are entry points of their own, loaded by the entry script by the
    // window's label; each brings its stylesheet (main.css, settings.css) with the styles of
    // what it imports, and the code they share goes into chunks.
    entryPoints: {
      entry: join(here, 'src/entry.ts'),
      main: join(here, 'src/main/main.ts'),
      settings: join(here, 'src/settings/settings.ts'),
      shared: join(here, 'src/shared/shared.ts'),
    },
    format: 'esm',
    splitting: true,
    outdir: out,
  });
  // The editor's own language services (TypeScript, JSON, CSS, HTML) stay out: diagnostics and
  // completions come only from the background process's language servers.
  const services = Object.keys(built.metafile.inputs).filter((input) => input.includes('monaco-editor/esm/vs/language/'));
  if (services.length) fail(['The UI bundles the editor\'s own language services:', ...services.slice(0, 5).map((s) => `  ${s}`)]);
  // A tokenizer's chunk that imports the editor's API gets a copy of the editor's stylesheet
  // beside it, which nothing loads (the editor's styles come with main.css): it stays out.
  // (The metafile's paths are from the working folder.)
  for (const meta of Object.values(built.metafile.outputs)) {
    if (!meta.cssBundle || !meta.entryPoint?.includes('monaco-editor/esm/vs/languages/definitions/')) continue;
    for (const file of [meta.cssBundle, `${meta.cssBundle}.map`]) rmSync(resolve(file), { force: true });
  }
  // The code editor's worker: a script of its own that the main window starts.
  await esbuild.build({
    ...common,
    entryPoints: { 'editor.worker': 'monaco-editor/editor/editor.worker.js' },
    format: 'iife',
    outdir: out,
  });
  for (const page of ['index.html']) cpSync(join(here, page), join(out, page));
  console.log(`built the UI into ${relative(process.cwd(), out) || '.'}`);
}

await checkLayers();
if (tests) await buildTests();
else await buildUi();
