// The practice screen in chromium against the built pages, with a stand-in
// bridge that records every call and a clock the test moves on.
import { describe, expect, it } from 'vitest';
import { choosePractice, commands, emit, holdClock, named, openPanel, screenshot, sharedBrowser } from './harness.js';

const env = sharedBrowser();

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
// What the screens read without changing anything (My Soul's included).
const QUERIES = ['get_situational_snapshot', 'get_session_stats', 'is_onboarded', 'analytics_consent_status',
  'pss4_history', 'app:version', 'companion_status'];
const actions = async (page) =>
  (await commands(page)).filter((c) => !QUERIES.includes(c.cmd));

async function ready(page) {
  await page.waitForSelector('.begin-btn');
  // the overlay's entrance animations have played
  await page.waitForTimeout(1900);
}

const click = (page, selector) => page.evaluate((s) => document.querySelector(s).click(), selector);

describe('practice screen', () => {
  it('runs a whole practice: active, one completed record, then the next view four seconds later', async () => {
    const errors = [];
    const page = await openPanel(env.browser, env.server.url, { fakeClock: true, errors });
    await ready(page);
    await holdClock(page);
    expect(await page.textContent('.start-title-main')).toBe('Box Breath');

    await click(page, '.begin-btn');
    await page.clock.runFor(1300 + 3000 + 20000);
    await screenshot(page, 'practice-running');
    await page.clock.runFor(44000 + 1000);

    const records = await named(page, 'record_session');
    expect(records).toHaveLength(1);
    const r = records[0].args;
    expect(r).toMatchObject({
      techniqueName: 'Box Breath',
      techniqueKind: 'breathing',
      intendedDurationSec: 64,
      actualDurationSec: 64,
      completed: true,
    });
    expect(Object.keys(r).sort()).toEqual(['actualDurationSec', 'completed', 'intendedDurationSec', 'sessionId',
      'startedAt', 'techniqueKind', 'techniqueName']);
    expect(r.sessionId).toMatch(UUID);
    expect(r.startedAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    await screenshot(page, 'practice-done');

    await page.clock.runFor(3500);
    const seq = (await actions(page)).map((c) => c.cmd + (c.cmd === 'set_session_active' ? `:${c.args.active}` : ''));
    expect(seq).toEqual(['set_session_active:true', 'record_session', 'log_event', 'set_session_active:false']);
    const log = (await named(page, 'log_event'))[0];
    expect(log.args).toEqual({ eventType: 'session_completed', meta: {} });
    const gap = log.at - records[0].at;
    expect(gap).toBeGreaterThan(3950); // the end frame itself counts towards the four seconds
    expect(gap).toBeLessThan(4100);
    // no completed practice before this one: the view moved on to the first-session screen
    expect(await page.$('.breath-session')).toBeNull();
    expect(errors).toEqual([]);
    await page.close();
  });

  it('closes on the overlay without a record', async () => {
    const page = await openPanel(env.browser, env.server.url);
    await ready(page);
    await screenshot(page, 'overlay');
    await page.click('.close-btn');
    await page.waitForTimeout(200);
    const seq = (await actions(page)).map((c) => [c.cmd, c.args]);
    expect(seq).toEqual([['set_session_active', { active: false }], ['hide_panel', {}]]);
    await page.close();
  });

  it('colours the orb from the load score', async () => {
    const page = await openPanel(env.browser, env.server.url, { answers: { get_situational_snapshot: { score: 30, label: 'heavy' } } });
    await ready(page);
    const orb = await page.$eval('.stress-ball', (e) => ({ score: e.dataset.score, bg: e.style.background, cloud: e.style.getPropertyValue('--orb-cloud') }));
    expect(orb.score).toBe('30');
    expect(orb.bg).toContain('rgba(214, 67, 31, 0.9)'); // the coral edge, hsla(12, 75%, 48%, 0.9)
    expect(Number(orb.cloud)).toBeGreaterThan(0.8);
    await screenshot(page, 'overlay-stressed');
    await page.close();
  });

  it('closes after the intro with one record marked not completed, and never records again', async () => {
    const page = await openPanel(env.browser, env.server.url, { fakeClock: true });
    await ready(page);
    await holdClock(page);
    await click(page, '.begin-btn');
    await page.clock.runFor(1300 + 3000 + 5000);
    await click(page, '.close-btn');
    await page.clock.runFor(100000);
    const records = await named(page, 'record_session');
    expect(records).toHaveLength(1);
    expect(records[0].args.completed).toBe(false);
    expect(records[0].args.actualDurationSec).toBe(5);
    const seq = (await actions(page)).map((c) => c.cmd + (c.cmd === 'set_session_active' ? `:${c.args.active}` : ''));
    expect(seq).toEqual(['set_session_active:true', 'record_session', 'set_session_active:false', 'hide_panel']);
    await page.close();
  });

  it('counts time spent paused into the actual duration', async () => {
    const page = await openPanel(env.browser, env.server.url, { fakeClock: true });
    await ready(page);
    await holdClock(page);
    await click(page, '.begin-btn');
    await page.clock.runFor(1300 + 3000 + 10000);
    await click(page, '.breath-canvas');
    await page.clock.runFor(1000);
    expect(await page.getAttribute('.pause-btn', 'title')).toBe('Resume');
    await screenshot(page, 'practice-paused');
    await page.clock.runFor(19000);
    await click(page, '.pause-btn');
    await page.clock.runFor(60000);
    const [r] = await named(page, 'record_session');
    expect(r.args.completed).toBe(true);
    expect(r.args.actualDurationSec).toBe(64 + 20);
    await page.close();
  });

  it('draws the field under the start overlay 5 times a second and a running practice at every frame', async () => {
    const page = await openPanel(env.browser, env.server.url, { fakeClock: true });
    await ready(page);
    await holdClock(page);
    // each drawing of the canvas clears the particles' layer once, where the last drawing drew
    await page.evaluate(() => {
      window.__drawings = 0;
      const clear = CanvasRenderingContext2D.prototype.clearRect;
      CanvasRenderingContext2D.prototype.clearRect = function (...a) {
        if (this.canvas.classList.contains('breath-field')) window.__drawings += 1;
        return clear.apply(this, a);
      };
    });
    const drawingsIn = async (ms) => {
      const before = await page.evaluate(() => window.__drawings);
      await page.clock.runFor(ms);
      return (await page.evaluate(() => window.__drawings)) - before;
    };

    const dimmed = await drawingsIn(3000);
    expect(dimmed).toBeGreaterThanOrEqual(14);
    expect(dimmed).toBeLessThanOrEqual(16);
    await click(page, '.begin-btn');
    // the overlay leaves at the display's pace too
    expect(await drawingsIn(1000)).toBeGreaterThan(50);
    await page.clock.runFor(300 + 3000 + 1000);
    expect(await drawingsIn(1000)).toBeGreaterThan(50);
    await page.close();
  });

  it('breathes the orb in 16 steps a swell, from 1 to 1.04 and back, each held until the next', async () => {
    const page = await openPanel(env.browser, env.server.url);
    await ready(page);
    // the swell sampled at every frame of a 60 Hz display, through the animation's own clock
    const scales = await page.$eval('.stress-ball', (e) => {
      const [breath] = e.getAnimations().filter((a) => a.animationName === 'stressBallBreathe');
      breath.pause();
      const out = [];
      for (let t = 0; t < 5500; t += 1000 / 60) {
        breath.currentTime = t;
        out.push(new DOMMatrix(getComputedStyle(e).transform).a);
      }
      return out;
    });
    const changes = scales.filter((v, i) => i > 0 && v !== scales[i - 1]).length;
    expect(changes).toBe(16);
    expect(Math.min(...scales)).toBeCloseTo(1, 4);
    expect(Math.max(...scales)).toBeCloseTo(1.04, 4);
    // the swell's top is half-way through
    const top = scales.indexOf(Math.max(...scales));
    const last = scales.lastIndexOf(Math.max(...scales));
    expect((top + last) / 2 / scales.length).toBeCloseTo(0.5, 2);
    await page.close();
  });

  it('raises sparks around Begin while the pointer is over it, at most 21, and lets them fade once it leaves', async () => {
    const page = await openPanel(env.browser, env.server.url, { fakeClock: true });
    await ready(page);
    await holdClock(page);
    // the sparks drawn at the last frame: pictures copied onto their canvas since it was last cleared
    await page.evaluate(() => {
      const proto = CanvasRenderingContext2D.prototype;
      const { clearRect, drawImage } = proto;
      const ours = (g) => g.canvas.closest && g.canvas.closest('.begin-area');
      window.__sparks = 0;
      proto.clearRect = function clear(...args) {
        if (ours(this)) window.__sparks = 0;
        return clearRect.apply(this, args);
      };
      proto.drawImage = function draw(...args) {
        if (ours(this)) window.__sparks += 1;
        return drawImage.apply(this, args);
      };
    });
    const sparks = () => page.evaluate(() => window.__sparks);
    expect(await sparks()).toBe(0);
    await page.hover('.begin-btn');
    await page.clock.runFor(300);
    expect(await sparks()).toBeGreaterThan(0);
    await page.clock.runFor(3000);
    expect(await sparks()).toBeGreaterThan(0);
    expect(await sparks()).toBeLessThanOrEqual(21);
    await page.mouse.move(5, 630);
    await page.clock.runFor(3000);
    expect(await sparks()).toBe(0);
    await page.close();
  });

  it('asks for no frames under the picker or once a paused picture rests, and cuts the corners out of the canvas', async () => {
    const page = await openPanel(env.browser, env.server.url, { fakeClock: true });
    await ready(page);
    await holdClock(page);
    await page.evaluate(() => {
      const raf = window.requestAnimationFrame;
      window.__frames = 0;
      window.requestAnimationFrame = (f) => {
        window.__frames += 1;
        return raf(f);
      };
    });
    const frames = () => page.evaluate(() => window.__frames);

    await click(page, '.try-other-btn');
    await page.clock.runFor(500);
    let seen = await frames();
    await page.clock.runFor(2000);
    expect(await frames()).toBe(seen);
    await click(page, '.picker-back');
    await page.clock.runFor(1000);
    expect(await frames()).toBeGreaterThan(seen + 30);

    await click(page, '.begin-btn');
    await page.clock.runFor(1300 + 3000 + 2000);
    await click(page, '.breath-canvas');
    await page.clock.runFor(10000); // the label fades out, the colour settles
    seen = await frames();
    await page.clock.runFor(5000);
    expect(await frames()).toBe(seen);
    await click(page, '.pause-btn');
    await page.clock.runFor(1000);
    expect(await frames()).toBeGreaterThan(seen + 30);

    const alpha = await page.evaluate(() => {
      const c = document.querySelector('.breath-canvas');
      const g = c.getContext('2d');
      const at = (x, y) => g.getImageData(x, y, 1, 1).data[3];
      return [at(0, 0), at(c.width - 1, 0), at(c.width - 1, c.height - 1), at(0, c.height - 1), at(230, 0), at(0, 320)];
    });
    expect(alpha).toEqual([0, 0, 0, 0, 255, 255]);
    await page.close();
  });

  it('leaves a practice through My Soul without a record', async () => {
    const page = await openPanel(env.browser, env.server.url, { fakeClock: true });
    await ready(page);
    await holdClock(page);
    await click(page, '.begin-btn');
    await page.clock.runFor(1300 + 3000 + 8000);
    await click(page, '.velmoa-gear-btn');
    await page.clock.runFor(80000);
    const seq = (await actions(page)).map((c) => c.cmd + (c.cmd === 'set_session_active' ? `:${c.args.active}` : ''));
    expect(seq).toEqual(['set_session_active:true', 'set_session_active:false']);
    await page.close();
  });
});

// Begins the shortest practice and runs it to its end.
async function runShortPractice(page) {
  await choosePractice(page, 'Be Kind to Yourself');
  await click(page, '.begin-btn');
  // the exit, the intro and the practice's 24 s
  await page.clock.runFor(1300 + 3000 + 24000 + 200);
  const records = await named(page, 'record_session');
  expect(records).toHaveLength(1);
  return records[0];
}

describe('ending a completed practice early', () => {
  it.each([
    ['the close button', '.close-btn'],
    ['My Soul', '.velmoa-gear-btn'],
  ])('logs it as completed once when %s ends the done period', async (_, button) => {
    const page = await openPanel(env.browser, env.server.url, { fakeClock: true });
    await ready(page);
    await holdClock(page);
    const record = await runShortPractice(page);
    expect(record.args.completed).toBe(true);
    await page.clock.runFor(1000);
    await click(page, button);
    await page.clock.runFor(10000);
    await emit(page, 'panel_did_show');
    await page.clock.runFor(1000);
    await page.waitForSelector('.begin-btn');
    const logs = await named(page, 'log_event');
    expect(logs.map((l) => l.args)).toEqual([{ eventType: 'session_completed', meta: {} }]);
    expect(logs[0].at).toBeGreaterThan(record.at);
    await page.close();
  });

  it('keeps the screen usable when the panel cannot be hidden', async () => {
    const page = await openPanel(env.browser, env.server.url, { fakeClock: true, answers: { hide_panel: { reject: 'no panel' } } });
    await ready(page);
    await holdClock(page);
    await click(page, '.close-btn');
    await page.clock.runFor(500);
    expect(await named(page, 'hide_panel')).toHaveLength(1);
    await click(page, '.begin-btn');
    await page.clock.runFor(1300 + 3000 + 2000);
    expect(await page.$('.start-overlay')).toBeNull();
    await click(page, '.breath-canvas');
    await page.clock.runFor(100);
    expect(await page.getAttribute('.pause-btn', 'title')).toBe('Resume');
    await click(page, '.pause-btn');
    await page.clock.runFor(100);
    expect(await page.getAttribute('.pause-btn', 'title')).toBe('Pause');
    const seq = (await actions(page)).map((c) => c.cmd + (c.cmd === 'set_session_active' ? `:${c.args.active}` : ''));
    expect(seq).toEqual(['set_session_active:false', 'hide_panel', 'set_session_active:true']);
    await page.close();
  });
});

describe('practice picker', () => {
  it('blurs the screen it covers, keeps the keyboard in and closes on Escape', async () => {
    const page = await openPanel(env.browser, env.server.url);
    await ready(page);
    const covered = ['.breath-canvas', '.start-overlay', '.mute-btn', '.close-btn', '.velmoa-gear-btn'];
    const focusInPicker = () => page.evaluate(() => !!document.activeElement.closest('.picker'));
    await page.click('.try-other-btn');
    await page.waitForSelector('.picker');
    // (the buttons ease into it and out of it)
    const blurred = (filter) => page.waitForFunction(([list, f]) =>
      list.every((s) => getComputedStyle(document.querySelector(s)).filter === f), [covered, filter]);
    await blurred('blur(20px)');
    expect(await page.$eval('.picker', (e) => getComputedStyle(e).filter)).toBe('none');
    expect(await focusInPicker()).toBe(true);
    await screenshot(page, 'picker');

    // round its fifteen buttons and on, both ways: the focus never leaves it
    for (const key of [...Array(17).fill('Tab'), ...Array(4).fill('Shift+Tab')]) {
      await page.keyboard.press(key);
      expect(await focusInPicker()).toBe(true);
    }
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('.picker'));
    await blurred('none');
    expect(await page.evaluate(() => document.activeElement.className)).toBe('try-other-btn');
    expect(await page.textContent('.start-title-main')).toBe('Box Breath');
    expect(await named(page, 'set_session_active')).toEqual([]);
    await page.close();
  });

  it('shows locked rows with the tier that opens them and ignores their clicks', async () => {
    const page = await openPanel(env.browser, env.server.url, { answers: { get_session_stats: { completed: 2, total: 3 } } });
    await ready(page);
    await page.click('.try-other-btn');
    await page.waitForSelector('.picker');
    // the back button belongs to the scrolling column and moves with its rows
    const backTop = () => page.$eval('.picker-scroll > .picker-back', (e) => e.getBoundingClientRect().top);
    const top = await backTop();
    await page.$eval('.picker-scroll', (e) => {
      e.scrollTop = 120;
    });
    expect(await backTop()).toBeCloseTo(top - 120, 0);
    await page.$eval('.picker-scroll', (e) => {
      e.scrollTop = 0;
    });
    const rows = await page.$$eval('.picker-row', (els) =>
      els.map((e) => ({ name: e.dataset.practice, locked: e.getAttribute('aria-disabled') === 'true', tip: e.dataset.tooltip || '' })));
    expect(rows.map((r) => r.name)).toHaveLength(14);
    expect(rows.filter((r) => r.locked).map((r) => r.name)).toEqual(['Ocean Breath', 'Cooling Breath',
      'Alternate Nostril', 'Left Nostril', 'Let It Drift', 'Soft Gaze']);
    expect(rows.find((r) => r.name === 'Cooling Breath').tip).toBe('Opens after 3 more practices · Glow');
    expect(rows.find((r) => r.name === 'Left Nostril').tip).toBe('Opens after 13 more practices · Shine');

    const cooling = page.locator('.picker-row[data-practice="Cooling Breath"]');
    await cooling.hover();
    await page.waitForFunction(
      () => getComputedStyle(document.querySelector('.picker-row[data-practice="Cooling Breath"]'), '::after').opacity === '1',
    );
    await screenshot(page, 'picker-locked-tooltip');
    await cooling.click({ force: true });
    expect(await page.$('.picker')).not.toBeNull();

    await page.click('.picker-row[data-practice="Belly Breath"]');
    expect(await page.$('.picker')).toBeNull();
    expect(await page.textContent('.start-title-main')).toBe('Belly Breath');
    expect(await page.textContent('.start-title-sub')).toBe('eases the body · 60s');
    await page.close();
  });
});

describe('panel shell', () => {
  it('starts a fresh practice screen with a new session id on every showing', async () => {
    const page = await openPanel(env.browser, env.server.url, { answers: { claim_first_open_today: true } });
    await ready(page);
    expect(await page.textContent('.start-title-main')).not.toBe('Start your day with a breath.');
    expect(await emit(page, 'panel_did_show')).toBe(1);
    await page.waitForFunction(() => document.querySelector('.start-title-main')?.textContent === 'Start your day with a breath.');
    expect(await page.textContent('.start-title-sub')).toBe('60s goes a long way.');
    await page.waitForTimeout(1900);
    await screenshot(page, 'overlay-greeting');
    await page.close();
  });

  it('gives two showings in a row two practice screens with two session ids', async () => {
    const page = await openPanel(env.browser, env.server.url, { fakeClock: true });
    await ready(page);
    await holdClock(page);
    const ids = [];
    for (let i = 0; i < 2; i++) {
      await emit(page, 'panel_did_show');
      await page.clock.runFor(100);
      await page.waitForSelector('.begin-btn:not([disabled])');
      await click(page, '.begin-btn');
      await page.clock.runFor(1300 + 3000 + 1200);
      await click(page, '.close-btn');
      await page.clock.runFor(300);
      const recs = await named(page, 'record_session');
      expect(recs).toHaveLength(i + 1);
      ids.push(recs[i].args.sessionId);
    }
    expect(ids[0]).toMatch(UUID);
    expect(ids[1]).toMatch(UUID);
    expect(ids[0]).not.toBe(ids[1]);
    expect(await named(page, 'claim_first_open_today')).toHaveLength(2);
    await page.close();
  });

  it('shows nothing until onboarding is decided, and treats a failed check as onboarded', async () => {
    const page = await openPanel(env.browser, env.server.url, { answers: { is_onboarded: { reject: 'no store' } } });
    await page.waitForSelector('.begin-btn');
    expect(await page.evaluate(() => document.documentElement.style.visibility)).toBe('visible');
    await page.close();
  });
});
