#!/usr/bin/env node
// The particle field's step and draw per frame in chromium (software
// rendering, as in the desktop's web view): p50 and p99 over 600 frames,
// against the 16.7 ms of a 60 fps frame, with the pre-rendered glow sprites
// the page uses and, for comparison, with two fresh gradients per particle.
//   node bench/particle_field.mjs        (after the pages' packages are installed)
import fs from 'node:fs';
import http from 'node:http';
import { spawn, spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const ui = path.resolve(here, '../ui');
const req = createRequire(path.join(ui, 'package.json'));
const { build } = await import(pathToFileURL(req.resolve('vite')).href);
const { chromium } = req('playwright-core');

const out = fs.mkdtempSync(path.join(os.tmpdir(), 'velmoa-bench-'));
await build({
  root: path.join(here, 'particle-field'),
  configFile: false,
  logLevel: 'warn',
  publicDir: false,
  build: { outDir: out, emptyOutDir: true },
});
// the page's fonts, for the words on the canvas
fs.copyFileSync(req.resolve('@fontsource/poppins/files/poppins-latin-500-normal.woff2'), path.join(out, 'p.woff2'));
fs.appendFileSync(path.join(out, 'index.html'),
  '<style>@font-face{font-family:Poppins;src:url(/p.woff2) format("woff2");font-weight:100 900}</style>');

const server = http.createServer((rq, rs) => {
  const f = path.join(out, decodeURIComponent(new URL(rq.url, 'http://x').pathname));
  if (!f.startsWith(out) || !fs.existsSync(f) || fs.statSync(f).isDirectory()) {
    rs.writeHead(200, { 'content-type': 'text/html' });
    fs.createReadStream(path.join(out, 'index.html')).pipe(rs);
    return;
  }
  rs.writeHead(200, { 'content-type': f.endsWith('.js') ? 'text/javascript' : 'application/octet-stream' });
  fs.createReadStream(f).pipe(rs);
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const url = `http://127.0.0.1:${server.address().port}/`;

function run(cmd, args) {
  return new Promise((resolve) => {
    const p = spawn(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    p.stdout.on('data', (d) => { stdout += d; });
    p.stderr.on('data', (d) => { stderr += d; });
    p.on('close', (status) => resolve({ status, stdout, stderr }));
  });
}

const MODES = [
  ['sprites', { direct: false }],
  ['two gradients each', { direct: true }],
  ['background only', { none: true }],
];
const rows = [];

// chromium, software rendering
const browser = await chromium.launch({
  executablePath: process.env.VELMOA_CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run'],
});
for (const dpr of [1, 2]) {
  const page = await browser.newPage({ viewport: { width: 460, height: 640 }, deviceScaleFactor: dpr });
  await page.goto(url);
  await page.waitForFunction(() => typeof window.runBench === 'function');
  for (const practice of ['Box Breath', 'Let It Drift', 'Soft Gaze']) {
    for (const [drawing, mode] of MODES) {
      const r = await page.evaluate((a) => window.runBench(a), { practice, frames: 600, dpr, ...mode });
      rows.push({ engine: 'chromium', dpr, practice, drawing, ...r });
    }
  }
  await page.close();
}
await browser.close();

// WebKitGTK, the desktop's web view, under a private X server
const xvfb = spawnSync('sh', ['-c', 'command -v xvfb-run'], { encoding: 'utf8' }).stdout.trim();
if (xvfb) {
  for (const dpr of [1, 2]) {
    for (const [drawing, mode] of MODES) {
      const args = JSON.stringify({ practice: 'Box Breath', frames: 600, dpr, ...mode });
      // asynchronously: this process serves the page the web view loads
      const r = await run(xvfb, ['-a', '/usr/bin/python3', path.join(here, 'webkit_eval.py'), url,
        `return await window.runBench(${args});`]);
      if (r.status !== 0) {
        console.error(`webkit run failed: ${r.stderr.trim().split('\n').pop()}`);
        continue;
      }
      rows.push({ engine: 'webkitgtk', dpr, practice: 'Box Breath', drawing, ...JSON.parse(r.stdout.trim().split('\n').pop()) });
    }
  }
}
server.close();
fs.rmSync(out, { recursive: true, force: true });

const ms = (x) => x.toFixed(2).padStart(6);
console.log('practice canvas, 70 particles, 600 frames per row; budget 16.7 ms per frame (60 fps)');
console.log('engine     dpr  practice        drawing              step p50  step p99  frame p50  frame p99  p99 of budget');
for (const r of rows) {
  console.log(`${r.engine.padEnd(10)} ${String(r.dpr).padEnd(4)} ${r.practice.padEnd(15)} ${r.drawing.padEnd(20)} ${ms(r.stepP50)}    ${ms(r.stepP99)}    ${ms(r.frameP50)}     ${ms(r.frameP99)}     ${((100 * r.frameP99) / 16.7).toFixed(0).padStart(4)} %`);
}
