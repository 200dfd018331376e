#!/usr/bin/env node
// The particle field's step and draw per frame in chromium (software
// rendering, as in the desktop's web view): p50 and p99 over 600 frames,
// against the 16.7 ms of a 60 fps frame, with the pre-rendered glow sprites
// the page uses and, for comparison, with two fresh gradients per particle.
//   node bench/particle_field.mjs        (after the pages' packages are installed)
//   node bench/particle_field.mjs --shots DIR [--tag NAME] [--direct]
// The second form times nothing: it saves the canvas at fixed moments of a
// few practices (seeded particles, 60 frames a second) from both engines as
// DIR/ENGINE-MOMENT-NAME.png, to compare the look of two builds.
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

const argv = process.argv.slice(2);
const opt = (name) => (argv.includes(name) ? argv[argv.indexOf(name) + 1] : undefined);
const shotsDir = opt('--shots');
const tag = opt('--tag') || 'shot';
const MOMENTS = [
  ['waiting', { practice: 'Box Breath', seconds: 3, waiting: true }],
  ['intro', { practice: 'Box Breath', seconds: 1.5 }],
  ['box-inhale', { practice: 'Box Breath', seconds: 5.2 }],
  ['box-label-fade', { practice: 'Box Breath', seconds: 7.1 }],
  ['box-paused', { practice: 'Box Breath', seconds: 20, paused: true }],
  ['box-done', { practice: 'Box Breath', seconds: 68.5 }],
  ['drift', { practice: 'Let It Drift', seconds: 16 }],
  ['gaze', { practice: 'Soft Gaze', seconds: 12 }],
  ['ocean', { practice: 'Ocean Breath', seconds: 9 }],
];
// with --direct: the particles drawn the direct way, two gradients each
if (argv.includes('--direct')) for (const m of MOMENTS) m[1].direct = true;
const savePng = (file, dataUrl) => fs.writeFileSync(file, Buffer.from(dataUrl.split(',')[1], 'base64'));

const MODES = [
  ['sprites', { direct: false }],
  ['two gradients each', { direct: true }],
  ['background only', { none: true }],
  ['naive circles', { naive: true }],
];
const rows = [];

if (shotsDir) {
  fs.mkdirSync(shotsDir, { recursive: true });
  const b = await chromium.launch({
    executablePath: process.env.VELMOA_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu'],
  });
  const page = await b.newPage({ viewport: { width: 460, height: 640 } });
  await page.goto(url);
  await page.waitForFunction(() => typeof window.renderAt === 'function');
  for (const [name, m] of MOMENTS) {
    savePng(path.join(shotsDir, `chromium-${name}-${tag}.png`), await page.evaluate((a) => window.renderAt(a), m));
  }
  await b.close();
  // WebKitGTK: every moment in one web view
  const xvfbRun = spawnSync('sh', ['-c', 'command -v xvfb-run'], { encoding: 'utf8' }).stdout.trim();
  if (xvfbRun) {
    const r = await run(xvfbRun, ['-a', '/usr/bin/python3', path.join(here, 'webkit_eval.py'), url,
      `const o = {}; for (const [n, m] of ${JSON.stringify(MOMENTS)}) o[n] = await window.renderAt(m); return o;`]);
    if (r.status !== 0) console.error(`webkit shots failed: ${r.stderr.trim().split('\n').pop()}`);
    else {
      const shots = JSON.parse(r.stdout.trim().split('\n').pop());
      for (const [name, data] of Object.entries(shots)) savePng(path.join(shotsDir, `webkitgtk-${name}-${tag}.png`), data);
    }
  }
  server.close();
  fs.rmSync(out, { recursive: true, force: true });
  console.log(`shots in ${shotsDir}`);
  process.exit(0);
}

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
console.log(`machine load ${os.loadavg().map((x) => x.toFixed(1)).join(' ')}; "x naive": mean frame against the naive circles' of the same engine, dpr and practice`);
console.log('engine     dpr  practice        drawing              step p50  step p99  frame p50  frame p99  mean  x naive  p99 of budget');
for (const r of rows) {
  const floor = rows.find((n) => n.drawing === 'naive circles' && n.engine === r.engine && n.dpr === r.dpr
    && n.practice === r.practice);
  const ratio = floor ? (r.frameMean / floor.frameMean).toFixed(2) : '-';
  console.log(`${r.engine.padEnd(10)} ${String(r.dpr).padEnd(4)} ${r.practice.padEnd(15)} ${r.drawing.padEnd(20)} ${ms(r.stepP50)}    ${ms(r.stepP99)}    ${ms(r.frameP50)}     ${ms(r.frameP99)}  ${ms(r.frameMean)}  ${ratio.padStart(6)}   ${((100 * r.frameP99) / 16.7).toFixed(0).padStart(4)} %`);
}
