// Serves the built pages on the loopback interface and drives Debian's
// chromium against them, with a stand-in for the desktop host's bridge.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { afterAll, beforeAll } from 'vitest';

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
// gives (a value, { reject: text }, or { hold: value } for an answer that
// waits until the test releases it), and lets the test emit events.
function standInBridge(answers) {
  const calls = [];
  const listeners = new Map();
  const held = [];
  window.__velmoaCalls = calls;
  window.__velmoaAnswers = answers;
  const invoke = (cmd, args) => {
    calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})), at: performance.now() });
    const a = window.__velmoaAnswers[cmd];
    if (a && typeof a === 'object' && 'reject' in a) return Promise.reject(a.reject);
    if (a && typeof a === 'object' && 'hold' in a) {
      return new Promise((resolve) => held.push({ cmd, answer: () => resolve(a.hold ?? null) }));
    }
    return Promise.resolve(a === undefined ? null : JSON.parse(JSON.stringify(a)));
  };
  window.__velmoaRelease = (cmd) => {
    const waiting = held.filter((h) => h.cmd === cmd);
    for (const h of waiting) held.splice(held.indexOf(h), 1);
    for (const h of waiting) h.answer();
    return waiting.length;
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

const CLOCK_START = new Date('2026-03-02T09:30:00Z').getTime();

// Stops a page's controlled clock, so that from here on only the test moves
// it on. It stops at a moment far beyond any that the page can have reached
// by itself since the clock was installed, however slowly the test got here.
export async function holdClock(page) {
  await page.clock.pauseAt(CLOCK_START + 60 * 60 * 1000);
}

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
  if (fakeClock) await page.clock.install({ time: CLOCK_START });
  await page.addInitScript(standInBridge, { ...DEFAULT_ANSWERS, ...answers });
  await page.goto(url);
  return page;
}

export const calls = (page) => page.evaluate(() => window.__velmoaCalls);
// Changes how the stand-in answers a command from now on.
export const answer = (page, cmd, value) => page.evaluate(([c, v]) => {
  window.__velmoaAnswers[c] = v;
}, [cmd, value]);
// Lets the held calls of a command answer; resolves with how many there were.
export const release = (page, cmd) => page.evaluate((c) => window.__velmoaRelease(c), cmd);
// The page's own commands, without the listener bookkeeping.
export const commands = async (page) => (await calls(page)).filter((c) => !['listen', 'unlisten'].includes(c.cmd));
export const named = async (page, cmd) => (await commands(page)).filter((c) => c.cmd === cmd);
export const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__velmoaEmit(e, p), [event, payload]);

// Opens the picker on the start overlay and picks a practice by its name.
export async function choosePractice(page, name) {
  await page.evaluate(() => document.querySelector('.try-other-btn').click());
  await page.waitForSelector('.picker');
  await page.evaluate((n) => document.querySelector(`.picker-row[data-practice="${n}"]`).click(), name);
  await page.waitForFunction((n) => document.querySelector('.start-title-main')?.textContent === n, name);
}

export async function screenshot(page, name) {
  fs.mkdirSync(SHOTS, { recursive: true });
  const file = path.join(SHOTS, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}

// One static server and one chromium for the tests of a file: started before
// them, stopped after them.
export function sharedBrowser() {
  const env = {};
  beforeAll(async () => {
    env.server = await serveDist();
    env.browser = await launch();
  });
  afterAll(async () => {
    await env.browser?.close();
    await env.server?.close();
  });
  return env;
}
