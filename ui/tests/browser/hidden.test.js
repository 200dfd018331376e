// The page while the panel is hidden: no sound, no polling, nothing started.
// The desktop's web view reports a hidden panel as a hidden document; here
// the document is made to say so and its visibilitychange is sent.
import { describe, expect, it } from 'vitest';
import { choosePractice, holdClock, named, openPanel, sharedBrowser } from './harness.js';

const env = sharedBrowser();

// Every audio element the page makes, kept where the test can see it.
function watchMedia() {
  window.__media = [];
  const Made = window.Audio;
  window.Audio = function WatchedAudio(...args) {
    const a = new Made(...args);
    window.__media.push(a);
    return a;
  };
}

const setHidden = (page, hidden) =>
  page.evaluate((h) => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);

const sounding = (page) =>
  page.evaluate(() => window.__media.filter((a) => !a.paused || a.getAttribute('src')).length);

async function openWatched() {
  const page = await openPanel(env.browser, env.server.url, { fakeClock: true });
  await page.addInitScript(watchMedia);
  await page.reload();
  await page.waitForSelector('.begin-btn');
  await page.clock.runFor(1900);
  await holdClock(page);
  return page;
}

describe('hidden panel', () => {
  it('lets the track go when the panel is hidden in a running practice, and asks nothing until shown', async () => {
    const page = await openWatched();
    await page.evaluate(() => document.querySelector('.begin-btn').click());
    await page.clock.runFor(1300 + 3000 + 2000);
    // the track has been fetched and plays
    await page.waitForFunction(() => window.__media.some((a) => !a.paused && a.getAttribute('src')));

    const polls = (await named(page, 'get_situational_snapshot')).length;
    await setHidden(page, true);
    expect(await sounding(page)).toBe(0);
    // the practice is abandoned: the native side stops holding its nudges back
    const active = async () => (await named(page, 'set_session_active')).map((c) => c.args.active);
    expect(await active()).toEqual([true, false]);
    // over two of its periods hidden: the snapshot's 30 s poll stays quiet, no track comes back
    await page.clock.runFor(65 * 1000);
    expect(await sounding(page)).toBe(0);
    expect(await named(page, 'get_situational_snapshot')).toHaveLength(polls);

    // shown again: the snapshot is asked at once, the old screen stays silent
    await setHidden(page, false);
    await page.clock.runFor(100);
    expect(await named(page, 'get_situational_snapshot')).toHaveLength(polls + 1);
    await page.clock.runFor(5000);
    expect(await sounding(page)).toBe(0);
    expect(await active()).toEqual([true, false]);
    await page.close();
  });

  it('starts no track when the panel is hidden while the overlay leaves after Begin', async () => {
    const page = await openWatched();
    await page.evaluate(() => document.querySelector('.begin-btn').click());
    await page.clock.runFor(400);
    await setHidden(page, true);
    // the overlay's exit ends and the intro begins in the hidden page
    await page.clock.runFor(1300 + 3000 + 5000);
    expect(await page.$('.start-overlay')).toBeNull();
    expect(await page.evaluate(() => window.__media.length)).toBe(0);
    await page.close();
  });

  // What the host asks a page hidden for a while before a fresh page process loads it again.
  const mayReplace = (page) => page.evaluate(() => window.__VELMOA_MAY_REPLACE__());
  // ... and, hidden longer, before it lets the page go until the next showing.
  const mayRelease = (page) => page.evaluate(() => window.__VELMOA_MAY_RELEASE__());

  it('may be loaded afresh only when hidden, onboarded and after a practice has begun', async () => {
    const page = await openWatched();
    await setHidden(page, true);
    expect(await mayReplace(page)).toBe(false); // nothing to give back
    expect(await mayRelease(page)).toBe(true); // the next showing starts it anew anyway
    await setHidden(page, false);
    expect(await mayRelease(page)).toBe(false); // shown
    await page.evaluate(() => document.querySelector('.begin-btn').click());
    await page.clock.runFor(1300 + 3000);
    expect(await mayReplace(page)).toBe(false); // shown
    await setHidden(page, true);
    expect(await mayReplace(page)).toBe(true);
    expect(await mayRelease(page)).toBe(true);
    await page.close();

    // an onboarding under way is kept, hidden or not
    const onboarding = await openPanel(env.browser, env.server.url, { answers: { is_onboarded: false } });
    await onboarding.waitForSelector('.onb-content');
    await setHidden(onboarding, true);
    expect(await mayReplace(onboarding)).toBe(false);
    expect(await mayRelease(onboarding)).toBe(false);
    await onboarding.close();
  });

  it('logs a completed practice when hidden in its done period, before the page may be loaded afresh', async () => {
    const page = await openWatched();
    await choosePractice(page, 'Be Kind to Yourself');
    await page.evaluate(() => document.querySelector('.begin-btn').click());
    await page.clock.runFor(1300 + 3000 + 24000 + 200);
    expect((await named(page, 'record_session')).map((r) => r.args.completed)).toEqual([true]);
    await page.clock.runFor(1000);
    await setHidden(page, true);
    expect((await named(page, 'log_event')).map((l) => l.args)).toEqual([{ eventType: 'session_completed', meta: {} }]);
    expect(await mayReplace(page)).toBe(true);
    // the done period runs out in the hidden page: still logged once
    await page.clock.runFor(10000);
    expect(await named(page, 'log_event')).toHaveLength(1);
    await page.close();
  });
});
