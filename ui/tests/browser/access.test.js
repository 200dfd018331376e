// Every screen for a keyboard and a screen reader, in chromium against the
// built pages with the stand-in bridge: axe-core's WCAG 2.1 A and AA rules on
// each screen, where the focus lands after each step of the main journeys,
// what the live regions say, and the desktop's reduced-motion and
// more-contrast settings.
import AxeBuilder from '@axe-core/playwright';
import { describe, expect, it } from 'vitest';
import { answer, choosePractice, emit, holdClock, named, openPanel, release, sharedBrowser } from './harness.js';

const env = sharedBrowser();

const WCAG = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];

// axe's violations on the page as it stands: "rule: target" for each node.
// axe runs in the page itself; on a page whose clock the test holds, the
// clock moves on in small steps while axe works (it waits on timers of its
// own).
async function violations(page, heldClock = false) {
  let done = false;
  const run = new AxeBuilder({ page }).setLegacyMode(true).withTags(WCAG).analyze().finally(() => {
    done = true;
  });
  while (heldClock && !done) await page.clock.runFor(20);
  const { violations: found } = await run;
  return found.flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(' ')}`));
}

// Where the keyboard's focus is, as a user would name it.
const focus = (page) =>
  page.evaluate(() => {
    const e = document.activeElement;
    if (!e || e === document.body) return 'body';
    const name = (e.getAttribute('aria-label') || e.textContent || '').trim().replace(/\s+/g, ' ');
    const tag = e.tagName.toLowerCase();
    return name && tag !== 'div' ? `${tag} ${name}` : `${tag}.${e.classList[0]}`;
  });

// What the page's live regions hold now.
const spoken = (page) =>
  page.$$eval('[role="status"], [aria-live]', (els) =>
    els.map((e) => [...e.childNodes].map((c) => c.textContent).filter(Boolean).join(' | ')).filter(Boolean));

const headings = (page) => page.$$eval('h1', (els) => els.map((e) => e.textContent));

// Presses keys and notes where the focus lands after each, once `settle`
// (when given) has let the page catch up.
async function journey(page, steps) {
  const seen = [];
  for (const [keys, settle] of steps) {
    for (const k of keys ? keys.split(',') : []) await page.keyboard.press(k);
    if (settle) await settle();
    seen.push([keys || '(shown)', await focus(page)]);
  }
  return seen;
}

const ok = (rmssd) => ({ status: 'ok', rmssd_ms: rmssd, captured_at: '2026-03-02T09:29:00Z' });
const QR_SVG = '<svg xmlns="http://www.w3.org/2000/svg" width="232" height="232"><rect width="232" height="232" fill="#fff"/></svg>';
const SOUL_ANSWERS = {
  get_session_stats: { completed: 3, total: 3 },
  pss4_history: [{ date: '2026-02-23', score: 6 }, { date: '2026-03-01', score: 9 }],
  'app:version': '0.4.0',
  companion_status: {
    running: true,
    paired_devices: [{ client_id: 'c1', client_name: 'Phone', last_window_sent_at: '2026-03-02T09:00:00Z' }],
  },
  companion_hrv_history: [
    { session_id: 's1', first_seen_at: '2026-03-01T09:00:00Z', pre: ok(40), post: { ...ok(52), received_at: new Date().toISOString() } },
  ],
  companion_start_pairing: { payload_b64: 'p', qr_svg: QR_SVG, seconds_remaining: 90 },
};

const waitFor = (page, selector) => page.waitForSelector(selector, { state: 'attached' });
const click = (page, selector) => page.evaluate((s) => document.querySelector(s).click(), selector);

describe('every screen', () => {
  // Each screen as a user reaches it, with its one title where it has one.
  it('breaks none of the WCAG 2.1 A and AA rules and has one heading where it has a title', async () => {
    const found = {};
    const titles = {};
    const audit = async (page, name, heldClock = false) => {
      found[name] = await violations(page, heldClock);
      titles[name] = await headings(page);
    };

    const onb = await openPanel(env.browser, env.server.url, { answers: { is_onboarded: false } });
    await waitFor(onb, '.onb-btn');
    await audit(onb, 'onboarding 1');
    await click(onb, '.onb-btn');
    await onb.waitForFunction(() => document.querySelector('.onb-title')?.textContent === 'Private by design');
    await audit(onb, 'onboarding 2');
    await onb.close();

    const page = await openPanel(env.browser, env.server.url, {
      fakeClock: true, answers: { ...SOUL_ANSWERS, get_session_stats: { completed: 0, total: 0 } },
    });
    await waitFor(page, '.begin-btn');
    await holdClock(page);
    await page.clock.runFor(2000);
    await audit(page, 'start', true);
    await click(page, '.try-other-btn');
    await waitFor(page, '.picker');
    await audit(page, 'picker', true);
    await page.evaluate(() => document.querySelector('.picker-row[data-practice="Be Kind to Yourself"]').click());
    await click(page, '.begin-btn');
    await page.clock.runFor(1300 + 3000 + 2000);
    await audit(page, 'running', true);
    await click(page, '.pause-btn');
    await audit(page, 'paused', true);
    await click(page, '.pause-btn');
    await page.clock.runFor(24000 + 4300);
    await waitFor(page, '.velmoa-aha');
    await audit(page, 'first session', true);
    await click(page, '.aha-continue');
    await waitFor(page, '.mood-dot');
    await audit(page, 'mood', true);
    const [record] = await named(page, 'record_session');
    await answer(page, 'companion_hrv_history', [
      { session_id: record.args.sessionId, first_seen_at: '2026-03-02T09:29:30Z', pre: ok(40), post: ok(52) },
    ]);
    await emit(page, 'companion://state', {});
    await waitFor(page, '.velmoa-reveal');
    await page.clock.runFor(1000);
    await audit(page, 'reveal', true);
    expect(await spoken(page)).toEqual(['15% calmer']);
    await page.close();

    const soul = await openPanel(env.browser, env.server.url, { answers: SOUL_ANSWERS });
    await waitFor(soul, '.velmoa-gear-btn');
    await click(soul, '.velmoa-gear-btn');
    await waitFor(soul, '.hrv-trend');
    await audit(soul, 'My Soul');
    await click(soul, '.companion-card .soul-pill');
    await waitFor(soul, '.pairing-qr svg');
    await audit(soul, 'pairing');
    expect(await soul.getByRole('img', { name: 'Pairing code' }).count()).toBe(1);
    await soul.keyboard.press('Escape');
    await waitFor(soul, '.soul-checkin .soul-pill');
    await click(soul, '.soul-checkin .soul-pill');
    await waitFor(soul, '.pss4-option');
    await audit(soul, 'check-in question');
    for (let i = 0; i < 4; i++) {
      await soul.waitForFunction((n) => document.querySelector('.pss4-eyebrow')?.textContent.includes(`${n} of 4`), i + 1);
      await click(soul, '.pss4-option');
    }
    await waitFor(soul, '.pss4-history');
    await audit(soul, 'check-in result');
    await soul.close();

    console.log(Object.entries(found).map(([k, v]) => `${k}: ${v.length} ${v.join(', ')}`).join('\n'));
    expect(found).toEqual(Object.fromEntries(Object.keys(found).map((k) => [k, []])));
    expect(titles).toEqual({
      'onboarding 1': ['Calm in 60 seconds.'],
      'onboarding 2': ['Private by design'],
      start: ['Box Breath'],
      picker: ['Box Breath'],
      running: [],
      paused: [],
      'first session': ['Happy first session.'],
      mood: ['How does this feel?'],
      reveal: ['After breath'],
      'My Soul': ['My Soul'],
      pairing: ['My Soul'],
      'check-in question': ['How often have you felt unable to control the important things in your life?'],
      'check-in result': ['Your check-in'],
    });
  });

  it('names the logo once, marks the current slide and gives the QR code a name', async () => {
    const onb = await openPanel(env.browser, env.server.url, { answers: { is_onboarded: false } });
    await waitFor(onb, '.onb-btn');
    const marks = () => onb.$$eval('.onb-mark', (els) => els.map((e) => e.getAttribute('aria-current')));
    expect(await marks()).toEqual(['step', null]);
    // the accessibility tree of the slide: "Velmoa" once, from the logo
    const tree = await onb.locator('.onb-slide').ariaSnapshot();
    expect(tree.match(/Velmoa/g)).toHaveLength(1);
    await click(onb, '.onb-btn');
    await onb.waitForFunction(() => document.querySelector('.onb-title')?.textContent === 'Private by design');
    expect(await marks()).toEqual([null, 'step']);
    await onb.close();

    const page = await openPanel(env.browser, env.server.url);
    await waitFor(page, '.begin-btn');
    expect((await page.locator('.start-brand').ariaSnapshot()).match(/Velmoa/g)).toHaveLength(1);
    // one tooltip, the page's own: no native one from a title
    expect(await page.$$eval('.velmoa-tip[title]', (els) => els.map((e) => e.className))).toEqual([]);
    await page.close();
  });
});

describe('the keyboard', () => {
  it('goes through the onboarding slides to the practice screen', async () => {
    const page = await openPanel(env.browser, env.server.url, { answers: { is_onboarded: false } });
    await waitFor(page, '.onb-btn');
    const slide2 = () => page.waitForFunction(() => document.querySelector('.onb-title')?.textContent === 'Private by design');
    expect(await journey(page, [
      [''],
      ['Tab'],
      ['Enter', slide2],
      ['Shift+Tab'],
      ['Tab'],
      ['Tab'],
      ['Enter', () => waitFor(page, '.begin-btn')],
    ])).toEqual([
      ['(shown)', 'h1 Calm in 60 seconds.'],
      ['Tab', 'button Continue'],
      ['Enter', 'h1 Private by design'],
      ['Shift+Tab', 'button Slide 2'],
      ['Tab', 'button Share anonymous analytics'],
      ['Tab', 'button Continue without analytics'],
      ['Enter', 'h1 Box Breath'],
    ]);
    expect((await named(page, 'set_analytics_consent')).map((c) => c.args)).toEqual([{ granted: false }]);
    await page.close();
  });

  it('begins a practice, pauses and resumes it by Space and P, and hears its guidance', async () => {
    const page = await openPanel(env.browser, env.server.url, { fakeClock: true });
    await waitFor(page, '.begin-btn');
    await holdClock(page);
    // the practice's state and whether its pause control shows
    const state = () => page.$eval('.pause-btn', (b) => {
      const shown = getComputedStyle(b).clipPath !== 'inset(50%)';
      return `${b.classList.contains('paused') ? 'paused' : 'running'}${shown ? ', control shown' : ''}`;
    });
    const pausedIs = (v) => () => page.waitForFunction((p) => document.querySelector('.pause-btn.paused') !== null === p, v);
    const rows = await journey(page, [
      [''],
      ['Tab'],
      ['Enter', async () => {
        await page.clock.runFor(1400);
        await page.waitForFunction(() => !document.querySelector('.start-overlay'));
      }],
    ]);
    rows.push(['(running)', await state()]);
    await page.clock.runFor(3500);
    expect(await spoken(page)).toEqual(['In 4, hold 4, out 4, hold 4. Steady rhythm. | inhale']);
    const steps = [
      ['Space', pausedIs(true)],
      ['Space', pausedIs(false)],
      ['p', pausedIs(true)],
      ['Shift+P', pausedIs(false)],
      ['Tab', () => page.waitForFunction(() => getComputedStyle(document.querySelector('.pause-btn')).clipPath === 'inset(50%)')],
      ['p', pausedIs(true)],
      ['Space', () => page.waitForSelector('.mute-btn[aria-label="Unmute"]')],
    ];
    for (const step of steps) {
      const [[keys, at]] = await journey(page, [step]);
      rows.push([keys, `${at}; ${await state()}`]);
    }
    expect(rows).toEqual([
      ['(shown)', 'h1 Box Breath'],
      ['Tab', 'button Begin'],
      ['Enter', 'button Pause'],
      ['(running)', 'running, control shown'],
      ['Space', 'button Resume; paused, control shown'],
      ['Space', 'button Pause; running, control shown'],
      ['p', 'button Resume; paused, control shown'],
      ['Shift+P', 'button Pause; running, control shown'],
      ['Tab', 'button Mute; running'],
      ['p', 'button Mute; paused, control shown'],
      // Space presses the button that has the focus, and pauses nothing
      ['Space', 'button Unmute; paused, control shown'],
    ]);
    // the words change with the phase; a pause says nothing new
    await click(page, '.pause-btn');
    await page.clock.runFor(4000);
    expect(await spoken(page)).toEqual(['In 4, hold 4, out 4, hold 4. Steady rhythm. | hold']);
    await page.close();
  });

  it('leaves a practice begun by the pointer as it looks, its pause control clear', async () => {
    const page = await openPanel(env.browser, env.server.url, { fakeClock: true });
    await waitFor(page, '.begin-btn');
    await holdClock(page);
    await page.click('.begin-btn');
    await page.clock.runFor(1400);
    await page.waitForFunction(() => !document.querySelector('.start-overlay'));
    expect(await focus(page)).toBe('div.breath-session');
    expect(await page.$eval('.pause-btn', (b) => [getComputedStyle(b).clipPath, getComputedStyle(b).opacity]))
      .toEqual(['inset(50%)', '0']);
    await page.close();
  });

  it('answers the first session and the mood check', async () => {
    const page = await openPanel(env.browser, env.server.url, { fakeClock: true });
    await waitFor(page, '.try-other-btn');
    await holdClock(page);
    await choosePractice(page, 'Be Kind to Yourself');
    await click(page, '.begin-btn');
    await page.clock.runFor(1300 + 3000 + 24000 + 200);
    await page.clock.runFor(4100);
    await waitFor(page, '.velmoa-aha');
    expect(await journey(page, [
      [''],
      ['Tab'],
      ['Enter', () => waitFor(page, '.mood-dot')],
      ['Tab'],
      ['Tab'],
      ['Enter', () => waitFor(page, '.mood-thanks')],
    ])).toEqual([
      ['(shown)', 'h1 Happy first session.'],
      ['Tab', 'button Continue'],
      ['Enter', 'h1 How does this feel?'],
      ['Tab', 'button Tense'],
      ['Tab', 'button Heavy'],
      ['Enter', 'div.velmoa-mood'],
    ]);
    expect(await spoken(page)).toEqual(['Have a good time. Come back to feel calm.']);
    await page.close();
  });

  it('goes to My Soul and back, and through the check-in, each answer leaving the focus on the next question', async () => {
    const page = await openPanel(env.browser, env.server.url, { answers: { pss4_history: [], submit_pss4: 8 } });
    await waitFor(page, '.begin-btn');
    const question = () => page.$eval('.pss4-eyebrow', (e) => e.textContent.replace('Weekly check-in · ', ''));
    const soul = () => waitFor(page, '.velmoa-soul');
    const asked = (n) => () => page.waitForFunction((i) => document.querySelector('.pss4-eyebrow')?.textContent.endsWith(`${i} of 4`), n);
    const rows = await journey(page, [
      [''],
      ['Tab,Tab,Tab,Tab,Tab'],
      ['Enter', soul],
      ['Shift+Tab'],
      ['Enter', () => waitFor(page, '.begin-btn')],
      ['Tab,Tab,Tab,Tab,Tab'],
      ['Enter', soul],
      ['Tab'],
    ]);
    for (const step of [
      ['Enter', asked(1)],
      ['Enter', asked(2)],
      ['Tab'],
      ['Enter', asked(3)],
      ['Enter', asked(4)],
    ]) {
      const [[keys, at]] = await journey(page, [step]);
      rows.push([keys, `${at} (${await question()})`]);
    }
    rows.push(...await journey(page, [
      ['Enter', () => waitFor(page, '.pss4-history')],
      ['Tab'],
      ['Enter', soul],
    ]));
    expect(rows).toEqual([
      ['(shown)', 'h1 Box Breath'],
      ['Tab,Tab,Tab,Tab,Tab', 'button My Soul'],
      ['Enter', 'h1 My Soul'],
      ['Shift+Tab', 'button Back'],
      ['Enter', 'h1 Box Breath'],
      ['Tab,Tab,Tab,Tab,Tab', 'button My Soul'],
      ['Enter', 'h1 My Soul'],
      ['Tab', 'button Begin'],
      ['Enter', 'button Never (1 of 4)'],
      ['Enter', 'button Never (2 of 4)'],
      ['Tab', 'button Almost never (2 of 4)'],
      ['Enter', 'button Never (3 of 4)'],
      ['Enter', 'button Never (4 of 4)'],
      ['Enter', 'h1 Your check-in'],
      ['Tab', 'button See history'],
      ['Enter', 'h1 My Soul'],
    ]);
    expect((await named(page, 'submit_pss4')).map((c) => c.args)).toEqual([{ answers: [0, 1, 0, 0] }]);
    await page.close();
  });

  it('hears the check-in\'s result and the reveal\'s change as they appear', async () => {
    const page = await openPanel(env.browser, env.server.url, { answers: { pss4_history: [], submit_pss4: { hold: 16 } } });
    await waitFor(page, '.velmoa-gear-btn');
    await click(page, '.velmoa-gear-btn');
    await waitFor(page, '.soul-checkin .soul-pill');
    await click(page, '.soul-checkin .soul-pill');
    for (let i = 1; i <= 4; i++) {
      await page.waitForFunction((n) => document.querySelector('.pss4-eyebrow')?.textContent.endsWith(`${n} of 4`), i);
      expect(await spoken(page)).toEqual([]);
      await click(page, '.pss4-option');
    }
    const region = await page.$('[role="status"]');
    await release(page, 'submit_pss4');
    await waitFor(page, '.pss4-history');
    expect(await spoken(page)).toEqual(['16 out of 16. Heavy. A lot is sitting on you right now.']);
    // the same region, there before the result: a screen reader reads what changes in it
    expect(await region.evaluate((e) => e.isConnected)).toBe(true);
    await page.close();
  });
});

// Pixels that differ between two screenshots by more than `tolerance` in any
// colour value, counted by the page itself.
const changedPixels = (page, a, b, tolerance = 0) =>
  page.evaluate(async ([x, y, tol]) => {
    const pixels = async (b64) => {
      const img = new Image();
      img.src = `data:image/png;base64,${b64}`;
      await img.decode();
      const c = new OffscreenCanvas(img.width, img.height);
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      return g.getImageData(0, 0, img.width, img.height).data;
    };
    const [p, q] = [await pixels(x), await pixels(y)];
    let n = 0;
    for (let i = 0; i < p.length; i += 4) {
      if (Math.abs(p[i] - q[i]) > tol || Math.abs(p[i + 1] - q[i + 1]) > tol || Math.abs(p[i + 2] - q[i + 2]) > tol) n++;
    }
    return n;
  }, [a.toString('base64'), b.toString('base64'), tolerance]);

// Until the transitions and the entrances have ended; what runs for ever
// goes on.
const settled = (page) =>
  page.waitForFunction(() =>
    document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().iterations === Infinity));

// The screen's pixels changed over one second of the page's clock.
async function movedInASecond(page) {
  await settled(page);
  const before = await page.screenshot();
  await page.clock.runFor(1000);
  return changedPixels(page, before, await page.screenshot());
}

describe('reduced motion', () => {
  // The start screen with a clouded orb and the pointer over Begin (sparks),
  // and the first-session screen's snow; without the setting both move.
  it.each([
    ['reduce', (n) => expect(n).toBe(0)],
    ['no-preference', (n) => expect(n).toBeGreaterThan(100)],
  ])('holds the screens still: %s', async (reducedMotion, expectMoved) => {
    const page = await openPanel(env.browser, env.server.url, {
      fakeClock: true,
      answers: { get_situational_snapshot: { score: 30, label: 'heavy' } },
    });
    await page.emulateMedia({ reducedMotion });
    await waitFor(page, '.begin-btn');
    await holdClock(page);
    await page.clock.runFor(2500); // the entrance is over
    await page.hover('.begin-btn');
    const start = await movedInASecond(page);
    await choosePractice(page, 'Be Kind to Yourself');
    await page.mouse.move(0, 0);
    await page.click('.begin-btn');
    await page.clock.runFor(1300 + 3000 + 24000 + 200 + 4100);
    await waitFor(page, '.velmoa-aha');
    const snow = await movedInASecond(page);
    console.log(`pixels moved in one second, ${reducedMotion}: start ${start}, first session ${snow}`);
    expectMoved(start);
    expectMoved(snow);
    await page.close();
  });

  // The particles' own layer: its alpha (their places, sizes and
  // opacities) over two seconds of a practice; its colours follow the
  // background's. The ring and the words go on.
  it.each([
    ['reduce', (n) => expect(n).toBe(0)],
    ['no-preference', (n) => expect(n).toBeGreaterThan(100)],
  ])('keeps the particles still in a practice while the ring and the words go on: %s', async (reducedMotion, expectMoved) => {
    const page = await openPanel(env.browser, env.server.url, { fakeClock: true });
    await page.emulateMedia({ reducedMotion });
    await waitFor(page, '.begin-btn');
    await holdClock(page);
    await click(page, '.begin-btn');
    await page.clock.runFor(1300 + 3000 + 2500);
    const alpha = () => page.$eval('.breath-field', (c) => {
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      const a = new Uint8Array(d.length / 4);
      for (let i = 0; i < a.length; i++) a[i] = d[4 * i + 3];
      return [...a];
    });
    const ring = () => page.screenshot({ clip: { x: 0, y: 0, width: 460, height: 8 } });
    const [a0, r0] = [await alpha(), await ring()];
    await page.clock.runFor(2000);
    const a1 = await alpha();
    expectMoved(a0.reduce((n, v, i) => n + (v !== a1[i] ? 1 : 0), 0));
    expect(await changedPixels(page, r0, await ring())).toBeGreaterThan(0);
    expect(await spoken(page)).toEqual(['In 4, hold 4, out 4, hold 4. Steady rhythm. | hold']);
    await page.close();
  });
});

// The lowest contrast of an element's text against the pixels behind it: the
// text is made clear for a screenshot of its box, then its colour is laid
// over each pixel of that shot.
async function contrastOf(page, selector) {
  const box = await page.locator(selector).first().boundingBox();
  const colour = await page.$eval(selector, (e) => getComputedStyle(e).color);
  await page.$eval(selector, (e) => e.classList.add('contrast-probe'));
  await page.addStyleTag({ content: '.contrast-probe, .contrast-probe * { color: transparent !important; }' });
  const shot = await page.screenshot({ clip: box });
  await page.$eval(selector, (e) => e.classList.remove('contrast-probe'));
  return page.evaluate(async ([b64, text]) => {
    const img = new Image();
    img.src = `data:image/png;base64,${b64}`;
    await img.decode();
    const c = new OffscreenCanvas(img.width, img.height);
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const px = g.getImageData(0, 0, img.width, img.height).data;
    const [r, gr, b, a = 1] = text.match(/[\d.]+/g).map(Number);
    const lin = (v) => ((v /= 255) <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    const lum = (R, G, B) => 0.2126 * lin(R) + 0.7152 * lin(G) + 0.0722 * lin(B);
    let worst = Infinity;
    for (let i = 0; i < px.length; i += 4) {
      const bg = lum(px[i], px[i + 1], px[i + 2]);
      const fg = lum(a * r + (1 - a) * px[i], a * gr + (1 - a) * px[i + 1], a * b + (1 - a) * px[i + 2]);
      worst = Math.min(worst, (Math.max(bg, fg) + 0.05) / (Math.min(bg, fg) + 0.05));
    }
    return Math.round(worst * 10) / 10;
  }, [shot.toString('base64'), colour]);
}

describe('more contrast', () => {
  const GREYS = {
    start: ['.start-tagline'],
    picker: ['.picker-section'],
    soul: ['.soul-to-next', '.companion-last-sent', '.hrv-detail', '.hrv-footer', '.soul-footer > p:first-child', '.soul-version'],
  };

  async function measure(contrast) {
    const page = await openPanel(env.browser, env.server.url, { fakeClock: true, answers: SOUL_ANSWERS });
    await page.emulateMedia({ contrast, reducedMotion: 'reduce' });
    await waitFor(page, '.begin-btn');
    await holdClock(page);
    await page.clock.runFor(2500);
    const out = {};
    for (const sel of GREYS.start) out[sel] = await contrastOf(page, sel);
    await click(page, '.try-other-btn');
    await waitFor(page, '.picker-section');
    for (const sel of GREYS.picker) out[sel] = await contrastOf(page, sel);
    await page.keyboard.press('Escape');
    await waitFor(page, '.velmoa-gear-btn');
    await click(page, '.velmoa-gear-btn');
    await waitFor(page, '.hrv-footer');
    await page.clock.runFor(1000);
    for (const sel of GREYS.soul) {
      await page.$eval(sel, (e) => e.scrollIntoView({ block: 'center' }));
      out[sel] = await contrastOf(page, sel);
    }
    await page.close();
    return out;
  }

  it('brings the small grey texts to 4.5:1 and leaves them as they are otherwise', async () => {
    const normal = await measure('no-preference');
    const more = await measure('more');
    console.log('contrast (no preference → more):', JSON.stringify(Object.keys(more).map((k) => [k, normal[k], more[k]])));
    for (const [sel, ratio] of Object.entries(more)) expect([sel, ratio >= 4.5]).toEqual([sel, true]);
    // by default they keep their own greys, some of them under 4.5:1
    expect(Object.values(normal).filter((r) => r < 4.5).length).toBeGreaterThan(3);
  });
});
