// Builds the website into dist/: one bundled script and stylesheet with
// content-hashed names, and index.html pointing at them.
import * as esbuild from 'esbuild';
import { mkdir, readFile, rm, writeFile, copyFile } from 'node:fs/promises';
import { basename, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const src = join(here, 'src');
const out = join(here, 'dist');

await rm(out, { recursive: true, force: true });
await mkdir(out, { recursive: true });

const result = await esbuild.build({
  entryPoints: [join(src, 'main.js')],
  bundle: true,
  format: 'esm',
  target: ['es2020', 'chrome100', 'safari15', 'firefox100'],
  minify: true,
  sourcemap: false,
  legalComments: 'eof',
  outdir: join(out, 'assets'),
  entryNames: '[name]-[hash]',
  metafile: true,
  logLevel: 'warning',
});

const outputs = Object.keys(result.metafile.outputs).map((p) => basename(p));
const js = outputs.find((n) => n.endsWith('.js'));
const css = outputs.find((n) => n.endsWith('.css'));
if (!js || !css) throw new Error(`build produced ${outputs.join(', ')}`);

const html = (await readFile(join(src, 'index.html'), 'utf8'))
  .replace('%JS%', `assets/${js}`)
  .replace('%CSS%', `assets/${css}`);
await writeFile(join(out, 'index.html'), html);
await copyFile(join(src, 'icon.svg'), join(out, 'icon.svg'));

console.log(`built dist/: index.html, assets/${js}, assets/${css}`);
