// The after-practice screens and onboarding in chromium against the built
// pages, with the stand-in bridge and, where timers matter, a held clock.
import { describe, expect, it } from 'vitest';
import { answer, choosePractice, commands, emit, holdClock, named, openPanel, release, screenshot, sharedBrowser } from './harness.js';

const env = sharedBrowser();

const click = (page, selector) => page.evaluate((s) => document.querySelector(s).click(), selector);
const text = (page, selector) => page.$eval(selector, (e) => e.textContent);

// Picks the shortest practice, runs it to its end and on through the done
// period, until the practice screen has made way for the next one.
async function completePractice(page) {
  await page.waitForSelector('.try-other-btn');
  await holdClock(page);
  await choosePractice(page, 'Be Kind to Yourself');
  await click(page, '.begin-btn');
  // the exit, the intro and the practice's 24 s
  await page.clock.runFor(1300 + 3000 + 24000 + 200);
  const [record] = await named(page, 'record_session');
  expect(record.args).toMatchObject({ techniqueName: 'Be Kind to Yourself', completed: true });
  await page.clock.runFor(4100);
  await page.waitForFunction(() => !document.querySelector('.breath-session'));
  return record.args.sessionId;
}

const ok = (rmssd) => ({ status: 'ok', rmssd_ms: rmssd, captured_at: '2026-03-02T09:29:00Z' });
const reading = (sessionId, seen, pre, post) => ({
  session_id: sessionId, technique_name: 'Be Kind to Yourself', first_seen_at: seen, pre, post,
});

describe('after a practice', () => {
  it('celebrates the first one, then asks, thanks and hides the panel 2.8 s after the answer', async () => {
    const errors = [];
    const page = await openPanel(env.browser, env.server.url, { fakeClock: true, errors });
    await completePractice(page);
    await page.waitForSelector('.velmoa-aha');
    expect(await text(page, '.aha-column')).toBe(
      'Your first sessionHappy first session.Your body is already thanking you.Continue');
    await page.clock.runFor(10000);
    expect(await page.$('.velmoa-aha')).not.toBeNull();
    await screenshot(page, 'first-session');

    await click(page, '.aha-continue');
    await page.waitForSelector('.velmoa-mood');
    expect(await named(page, 'companion_hrv_history')).toHaveLength(1);
    expect(await text(page, '.mood-eyebrow')).toBe('After breath');
    expect(await text(page, '.mood-question')).toBe('How does this feel?');
    const dots = await page.$$eval('.mood-dot', (els) => els.map((e) => [e.getAttribute('aria-label'), e.dataset.tooltip]));
    expect(dots.map((d) => d[0])).toEqual(['Tense', 'Heavy', 'Neutral', 'Settled', 'Calm']);
    expect(dots.every(([a, t]) => a === t)).toBe(true);
    expect(await page.$$eval('.mood-word', (els) => els.map((e) => e.textContent))).toEqual(
      ['tense', 'heavy', 'neutral', 'settled', 'calm']);
    await screenshot(page, 'mood-ask');

    await click(page, '.mood-dot[aria-label="Settled"]');
    await page.waitForSelector('.mood-thanks');
    expect(await text(page, '.mood-thanks-text')).toBe('Have a good time.Come back to feel calm.');
    await page.clock.runFor(2700);
    expect(await named(page, 'hide_panel')).toHaveLength(0);
    await page.clock.runFor(200);
    expect(await named(page, 'hide_panel')).toHaveLength(1);
    // the view stays until the next showing
    expect(await page.$('.mood-thanks')).not.toBeNull();
    expect(errors).toEqual([]);
    await page.close();
  });

  it('replaces the thanks by the reveal when the readings arrive a second after the answer', async () => {
    const page = await openPanel(env.browser, env.server.url, {
      fakeClock: true,
      answers: { get_session_stats: { completed: 3, total: 3 }, companion_hrv_history: [] },
    });
    const sessionId = await completePractice(page);
    await page.waitForSelector('.velmoa-mood');
    await click(page, '.mood-skip');
    await page.waitForSelector('.mood-thanks');
    await page.clock.runFor(1000);

    await answer(page, 'companion_hrv_history', [
      reading(sessionId, '2026-03-02T09:29:30Z', ok(40), ok(52)),
      reading('earlier', '2026-03-01T12:00:00Z', ok(30), ok(45)),
      reading('not measured', '2026-03-01T13:00:00Z', ok(30), { status: 'timeout', rmssd_ms: null }),
    ]);
    expect(await emit(page, 'companion://state', { running: true })).toBe(1);
    await page.waitForSelector('.velmoa-reveal');
    await page.clock.runFor(5000);
    expect(await named(page, 'hide_panel')).toHaveLength(0);

    expect(await text(page, '.reveal-change')).toBe('15% calmer');
    expect(await text(page, '.reveal-lifted')).toBe('2 of 2 lifted you');
    const marks = await page.$$eval('.reveal-mark', (els) => els.map((e) => e.className));
    expect(marks).toEqual(['reveal-mark empty', 'reveal-mark empty', 'reveal-mark empty', 'reveal-mark',
      'reveal-mark today']);
    // the today mark holds the practice just ended: 15 points of lift
    expect(await page.$eval('.reveal-mark.today .reveal-dot-after', (e) => e.style.bottom)).toBe('19px');
    await page.waitForTimeout(600);
    await screenshot(page, 'reveal');

    // "Learn more" closes the panel just as "Done" does; the view stays
    for (const [button, hidden] of [['Learn more', 1], ['Done', 2]]) {
      await page.getByRole('button', { name: button, exact: true }).click();
      await page.clock.runFor(100);
      expect(await named(page, 'hide_panel')).toHaveLength(hidden);
    }

    // its way to My Soul leaves the mood check, which stops listening
    await click(page, '.reveal-trend');
    await page.waitForFunction(() => !document.querySelector('.velmoa-reveal'));
    await page.clock.runFor(100);
    await page.waitForFunction(() =>
      window.__velmoaCalls.some((c) => c.cmd === 'unlisten' && c.args.event === 'companion://state'));
    await page.close();
  });

});

describe('onboarding', () => {
  const ground = (page) => page.mouse.click(440, 330);
  const slideTitle = (page) => text(page, '.onb-title');

  // A fresh profile's keyboard: the slide's title has the focus, and Tab
  // reaches "Continue".
  it.each([
    ['Enter, then Enter again', async (k) => { await k.press('Enter'); await k.press('Enter'); }],
    ['Space, then Space again', async (k) => { await k.press(' '); await k.press(' '); }],
    ['Enter held down', async (k) => {
      for (let i = 0; i < 4; i++) await k.down('Enter'); // the first press, then repeats
      await k.up('Enter');
    }],
    // the focus reaches a choice while the key that left the first slide is
    // still down: its repeats and its release land there
    ['Enter held down while Tab reaches a choice', async (k, onSlide2) => {
      await k.down('Enter');
      await onSlide2();
      await k.press('Tab');
      for (let i = 0; i < 3; i++) await k.down('Enter');
      await k.up('Enter');
    }],
  ])('moves on by keyboard but consents only to a key pressed on the consent slide: %s', async (_, keys) => {
    const page = await openPanel(env.browser, env.server.url, { answers: { is_onboarded: false } });
    await page.waitForSelector('.onb-btn');
    await page.keyboard.press('Tab');
    expect(await page.evaluate(() => document.activeElement.textContent)).toBe('Continue');
    const onSlide2 = () => page.waitForFunction(() => document.querySelector('.onb-title')?.textContent === 'Private by design');
    await keys(page.keyboard, onSlide2);
    await onSlide2();
    // a moment for a carried-over press to have done its harm
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 100))));
    expect(await named(page, 'set_analytics_consent')).toEqual([]);
    expect(await page.$$eval('.onb-btn', (els) => els.map((e) => e.disabled))).toEqual([false, false]);

    // a choice made on the slide itself counts
    for (let i = 0; i < 6; i++) {
      if ((await page.evaluate(() => document.activeElement.textContent)) === 'Continue without analytics') break;
      await page.keyboard.press('Tab');
    }
    await page.keyboard.press('Enter');
    await page.waitForSelector('.begin-btn');
    expect((await named(page, 'set_analytics_consent')).map((c) => c.args)).toEqual([{ granted: false }]);
    await page.close();
  });

  it.each([
    ['Share anonymous analytics', true, {}],
    ['Continue without analytics', false, { set_analytics_consent: { reject: 'disk full' } }],
  ])('goes from the slides through "%s" to the practice screen', async (choice, granted, failures) => {
    const page = await openPanel(env.browser, env.server.url, {
      answers: { is_onboarded: false, request_notification_permission: { hold: null }, ...failures },
    });
    await page.waitForSelector('.velmoa-onboarding');
    expect(await slideTitle(page)).toBe('Calm in 60 seconds.');
    expect(await text(page, '.onb-hint')).toBe('I live up here.');
    if (granted) await screenshot(page, 'onboarding-1');

    await ground(page);
    await page.waitForFunction(() => document.querySelector('.onb-title')?.textContent === 'Private by design');
    expect(await page.$('.onb-hint')).toBeNull();
    await ground(page);
    expect(await slideTitle(page)).toBe('Private by design');
    await page.getByRole('button', { name: 'Slide 1' }).click();
    await page.waitForSelector('.onb-hint');
    await page.getByRole('button', { name: 'Continue', exact: true }).click();
    await page.waitForFunction(() => document.querySelector('.onb-title')?.textContent === 'Private by design');
    expect(await text(page, '.onb-note-text')).toBe(
      'Anonymous usage tells us what to make better next.\n\n' +
      'Stress scores, breath patterns, anything that identifies you. None of it leaves your computer.');
    if (granted) {
      await page.waitForTimeout(700);
      await screenshot(page, 'onboarding-2');
    }

    await page.getByRole('button', { name: choice }).dblclick({ force: true });
    await page.waitForFunction(() => window.__velmoaCalls.some((c) => c.cmd === 'request_notification_permission'));
    const buttons = await page.$$eval('.onb-btn', (els) => els.map((e) => [e.textContent, e.disabled]));
    expect(buttons).toEqual([['Welcome…', true], ['Continue without analytics', true]]);
    expect(await release(page, 'request_notification_permission')).toBe(1);
    await page.waitForSelector('.begin-btn');

    const seq = (await commands(page))
      .filter((c) => ['set_analytics_consent', 'request_notification_permission', 'mark_onboarded'].includes(c.cmd))
      .map((c) => [c.cmd, c.args]);
    expect(seq).toEqual([
      ['set_analytics_consent', { granted }],
      ['request_notification_permission', {}],
      ['mark_onboarded', {}],
    ]);
    await page.close();
  });
});
