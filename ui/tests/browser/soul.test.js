// The "My Soul" screen in chromium against the built pages, with the
// stand-in bridge.
import { describe, expect, it } from 'vitest';
import { calls, openPanel, screenshot, sharedBrowser } from './harness.js';

const env = sharedBrowser();

const named = async (page, cmd) => (await calls(page)).filter((c) => c.cmd === cmd);
// The calls made since the screen was opened.
const namedSince = async (page, cmd) => (await calls(page)).slice(page.soulFrom).filter((c) => c.cmd === cmd);
const text = (page, selector) => page.$eval(selector, (e) => e.textContent);

const HISTORY = [
  { date: '2026-02-01', score: 9 },
  { date: '2026-02-08', score: 17 },
  { date: '2026-02-15', score: 6 },
];

async function openSoul(answers, errors = []) {
  const page = await openPanel(env.browser, env.server.url, { answers: { 'app:version': '0.4.0', ...answers }, errors });
  await page.waitForSelector('.velmoa-gear-btn');
  page.soulFrom = (await calls(page)).length;
  await page.click('.velmoa-gear-btn');
  await page.waitForSelector('.velmoa-soul');
  return page;
}

// What the progress card and the planet show.
const progress = (page) =>
  page.evaluate(() => {
    const q = (s) => document.querySelector(s);
    return {
      level: q('.soul-level').textContent,
      toNext: q('.soul-to-next')?.textContent ?? null,
      count: q('.soul-count-number').textContent,
      rings: [...document.querySelectorAll('.soul-ring')].map((r) => getComputedStyle(r).borderTopColor),
      fill: q('.soul-track-fill').style.width,
      reached: [...document.querySelectorAll('.soul-marker')].map((m) => m.classList.contains('reached')),
    };
  });

describe('My Soul', () => {
  it.each([
    [0, { level: 'Level Spark', toNext: '5 to Glow', rings: [], fill: '0%', reached: [false, false, false, false] }],
    [5, {
      level: 'Level Glow', toNext: '10 to Shine', rings: ['rgba(228, 103, 155, 0.55)'], fill: '6.25%',
      reached: [true, false, false, false],
    }],
    [80, { level: 'Level Brilliance', toNext: null, fill: '100%', reached: [true, true, true, true] }],
  ])('shows the tier for %i completed practices', async (completed, want) => {
    const page = await openSoul({ get_session_stats: { completed, total: completed + 2 } });
    await page.waitForFunction((n) => document.querySelector('.soul-count-number').textContent === String(n), completed);
    const got = await progress(page);
    expect(got).toMatchObject({ ...want, count: String(completed) });
    if (completed === 80) expect(got.rings).toHaveLength(4);
    await screenshot(page, `soul-${completed}`);
    await page.close();
  });

  it('fetches once, shows the check-ins, load and version, and opens the feedback page', async () => {
    const errors = [];
    const page = await openSoul(
      {
        pss4_history: HISTORY,
        analytics_consent_status: true,
        get_situational_snapshot: { score: 35, label: 'dense' },
      },
      errors,
    );
    await page.waitForSelector('.pss4-sparkline');
    await page.waitForFunction(() => document.querySelector('.soul-version')?.textContent === 'Version 0.4.0');
    expect(await text(page, '.soul-load')).toBe('Today: Dense');
    expect(await page.getAttribute('.soul-planet', 'data-score')).toBe('35');
    // the score of 17 counts in the text but has no dot
    expect(await text(page, '.soul-checkin .soul-card-text')).toBe('3 check-ins so far. Lower is calmer.');
    expect(await page.$$eval('.pss4-sparkline circle', (c) => c.length)).toBe(2);
    expect(await text(page, '.pss4-sparkline text')).toBe('6');
    expect(await text(page, '.soul-checkin .soul-pill')).toBe('Take again');
    expect(await page.getAttribute('.soul-switch', 'aria-checked')).toBe('true');
    expect(await text(page, '.soul-consent .soul-card-text')).toBe(
      'Helps shape what to improve next. Stress scores, breath patterns, and anything that identifies you stay on your computer.',
    );
    expect(await text(page, '.soul-footer p')).toBe(
      'Velmoa runs entirely on your computer. No accounts, no profiles. Analytics are anonymous, optional, and only sent if you choose. Breathe easy.',
    );
    await screenshot(page, 'soul-history');

    await page.click('.soul-feedback .soul-pill');
    await page.waitForFunction(() => window.__velmoaCalls.some((c) => c.cmd === 'opener:open_url'));
    const [open] = await named(page, 'opener:open_url');
    expect(open.args.url).toMatch(/^https:\/\/[^/]+\/talk$/);
    for (const cmd of ['get_session_stats', 'analytics_consent_status', 'pss4_history', 'app:version']) {
      expect(await namedSince(page, cmd), cmd).toHaveLength(1);
    }
    expect(await named(page, 'set_analytics_consent')).toEqual([]);
    expect(errors).toEqual([]);
    await page.close();
  });

  it('shows the empty check-in card and an off switch when nothing answers', async () => {
    const page = await openSoul({
      pss4_history: { reject: 'unreadable' },
      analytics_consent_status: { reject: 'unreadable' },
      'app:version': { reject: 'no' },
      get_session_stats: { reject: 'unreadable' },
    });
    await page.waitForFunction(() => window.__velmoaCalls.some((c) => c.cmd === 'app:version'));
    expect(await text(page, '.soul-checkin .soul-card-text')).toBe('Take the 1-minute test. Your scores stay with you.');
    expect(await text(page, '.soul-checkin .soul-pill')).toBe('Begin');
    expect(await page.$('.pss4-sparkline')).toBeNull();
    expect(await page.$('.soul-version')).toBeNull();
    expect(await text(page, '.soul-load')).toBe('Today: Calm');
    expect(await page.getAttribute('.soul-switch', 'aria-checked')).toBe('false');
    await page.click('.soul-checkin .soul-pill');
    await page.waitForFunction(() => !document.querySelector('.velmoa-soul'));
    await page.close();
  });

  it('sends each switch position and flips back when a change is refused', async () => {
    const page = await openSoul({ analytics_consent_status: null });
    await page.waitForFunction(() => window.__velmoaCalls.some((c) => c.cmd === 'analytics_consent_status'));
    const checked = () => page.getAttribute('.soul-switch', 'aria-checked');
    expect(await checked()).toBe('false');

    await page.click('.soul-switch');
    expect(await checked()).toBe('true');
    await page.click('.soul-switch');
    expect(await checked()).toBe('false');

    await page.evaluate(() => {
      window.__velmoaAnswers.set_analytics_consent = { reject: 'disk full' };
    });
    await page.click('.soul-switch');
    await page.waitForFunction(() => window.__velmoaCalls.filter((c) => c.cmd === 'set_analytics_consent').length === 3);
    await page.waitForFunction(() => document.querySelector('.soul-switch').getAttribute('aria-checked') === 'false');
    expect((await named(page, 'set_analytics_consent')).map((c) => c.args)).toEqual([
      { granted: true }, { granted: false }, { granted: true },
    ]);

    await page.click('.soul-back');
    await page.waitForSelector('.begin-btn');
    await page.close();
  });
});
