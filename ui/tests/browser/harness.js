// Serves the built pages on the loopback interface and drives Debian's
// chromium against them, with a stand-in for the desktop host's bridge.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const DIST = path.resolve(process.env.VELMOA_DIST_DIR || path.join(here, '../../../dist'));
export const SHOTS = path.resolve(process.env.VELMOA_SHOTS_DIR || path.join(here, '../../.shots'));
const CHROMIUM = process.env.VELMOA_CHROMIUM || '/usr/bin/chromium';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.wav': 'audio/wav',
  '.mp3': 'audio/mpeg',
};

// A static server over the build output that answers unknown paths with the
// document, as the desktop host does.
export function serveDist(dir = DIST) {
  if (!fs.existsSync(path.join(dir, 'index.html'))) throw new Error(`no built pages in ${dir}`);
  const server = http.createServer((req, res) => {
    let rel = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '');
    if (rel === '') rel = 'index.html';
    let file = path.join(dir, rel);
    if (!file.startsWith(dir + path.sep) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      file = path.join(dir, 'index.html');
    }
    res.writeHead(200, { 'content-type': TYPES[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({ url: `http://127.0.0.1:${port}/`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

// Chromium with a fresh temporary profile (Playwright makes one per launch
// and passes it as --user-data-dir). Each page gets a context of its own, so
// a controlled clock in one test never reaches another.
export async function launch() {
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      '--autoplay-policy=no-user-gesture-required',
    ],
  });
  return {
    browser,
    close: () => browser.close(),
  };
}

// The stand-in bridge: records every call, answers from a table the test
// gives (a value, or { reject: text }), and lets the test emit events.
function standInBridge(answers) {
  const calls = [];
  const listeners = new Map();
  window.__velmoaCalls = calls;
  window.__velmoaAnswers = answers;
  const invoke = (cmd, args) => {
    calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})), at: performance.now() });
    const a = window.__velmoaAnswers[cmd];
    if (a && typeof a === 'object' && 'reject' in a) return Promise.reject(a.reject);
    return Promise.resolve(a === undefined ? null : JSON.parse(JSON.stringify(a)));
  };
  const listen = (event, handler) => {
    calls.push({ cmd: 'listen', args: { event }, at: performance.now() });
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    return Promise.resolve(() => {
      calls.push({ cmd: 'unlisten', args: { event }, at: performance.now() });
      listeners.get(event).delete(handler);
    });
  };
  window.__VELMOA__ = Object.freeze({ invoke, listen });
  window.__velmoaEmit = (event, payload = null) => {
    for (const h of listeners.get(event) || []) h({ event, id: 0, payload });
    return (listeners.get(event) || new Set()).size;
  };
}

export const DEFAULT_ANSWERS = {
  is_onboarded: true,
  claim_first_open_today: false,
  get_session_stats: { completed: 0, total: 0 },
  get_situational_snapshot: {
    score: 100, interval_min: 105, label: 'calm', contextual_message: 'A clean start. Settle into the breath.',
    in_meeting: false, current_app: null, continuous_screen_min: 0, cumulative_meeting_min_today: 0, after_hours: false,
  },
};

// A page with the stand-in bridge and, when asked, a controllable clock.
export async function openPanel(browser, url, { answers = {}, fakeClock = false, errors = [], scale = 1 } = {}) {
  const context = await browser.browser.newContext({ viewport: { width: 460, height: 640 }, deviceScaleFactor: scale });
  const page = await context.newPage();
  const close = page.close.bind(page);
  page.close = async () => {
    await close();
    await context.close();
  };
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  if (fakeClock) await page.clock.install({ time: new Date('2026-03-02T09:30:00Z') });
  await page.addInitScript(standInBridge, { ...DEFAULT_ANSWERS, ...answers });
  await page.goto(url);
  return page;
}

export const calls = (page) => page.evaluate(() => window.__velmoaCalls);
export const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__velmoaEmit(e, p), [event, payload]);

export async function screenshot(page, name) {
  fs.mkdirSync(SHOTS, { recursive: true });
  const file = path.join(SHOTS, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}
