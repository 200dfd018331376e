// The companion card and the pairing modal on the "My Soul" screen, in
// chromium with the stand-in bridge. The countdown runs on the page's own
// clock; the tests wait for what it shows.
import { describe, expect, it } from 'vitest';
import { calls, emit, holdClock, openPanel, screenshot, sharedBrowser } from './harness.js';

const env = sharedBrowser();

const named = async (page, cmd) => (await calls(page)).filter((c) => c.cmd === cmd);
const text = (page, selector) => page.$eval(selector, (e) => e.textContent);
const until = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: 60000 });
const callCount = (page, cmd) => until(page, ([c]) => window.__velmoaCalls.filter((x) => x.cmd === c).length, [cmd]);

const QR_SVG =
  '<?xml version="1.0" encoding="UTF-8"?><svg xmlns="http://www.w3.org/2000/svg" version="1.1" width="232" ' +
  'height="232" viewBox="0 0 232 232" shape-rendering="crispEdges"><rect width="232" height="232" fill="#fff"/>' +
  '<path fill="#111" d="M32 32h56v56h-56zM144 32h56v56h-56zM32 144h56v56h-56zM112 112h16v16h-16z"/></svg>';
const pairingQr = (seconds) => ({ payload_b64: `payload-${seconds}`, qr_svg: QR_SVG, seconds_remaining: seconds });

const iso = (msAgo) => new Date(Date.now() - msAgo).toISOString().replace(/\.\d{3}Z$/, 'Z');
const device = (id, name, sentAgo) => ({
  client_id: id, client_name: name, paired_at: iso(86400000), last_seen_at: iso(0),
  last_window_sent_at: sentAgo === null ? null : iso(sentAgo),
});
const status = (devices) => ({
  running: true, server_name: 'Velmoa', host: '127.0.0.1', port: 52000, paired_devices: devices,
  pairing_active: false, pairing_seconds_remaining: null,
});
const post = (rmssd, msAgo, state = 'ok') => ({
  rmssd_ms: rmssd, sdnn_ms: 50, sample_count: 60, snr_db: 12, status: state, received_at: iso(msAgo),
});

async function openSoul(answers, errors = []) {
  const page = await openPanel(env.browser, env.server.url, { answers, errors });
  await page.waitForSelector('.velmoa-gear-btn');
  await page.click('.velmoa-gear-btn');
  await page.waitForSelector('.velmoa-soul');
  return page;
}

// Presses the pairing button and returns the countdown text that the modal
// showed when it appeared, before its first tick could run.
const openPairing = (page) =>
  page.evaluate(
    () =>
      new Promise((resolve) => {
        const seen = new MutationObserver(() => {
          const t = document.querySelector('.pairing-expires');
          if (t) {
            seen.disconnect();
            resolve(t.textContent);
          }
        });
        seen.observe(document.body, { childList: true, subtree: true, characterData: true });
        document.querySelector('.companion-card .soul-pill').click();
      }),
  );

const modalGone = (page) => until(page, () => !document.querySelector('.pairing-ground'));

describe('pairing modal', () => {
  it('counts down from the answer and cancels once at its end', async () => {
    const page = await openSoul({ companion_status: status([]), companion_start_pairing: pairingQr(65) });
    await page.waitForSelector('.companion-card');
    expect(await openPairing(page)).toBe('Expires in 1:05');
    expect(await page.$$eval('.pairing-steps li', (li) => li.map((e) => e.textContent))).toEqual([
      'Open Velmoa Companion on your iPhone.', 'Tap Connect to computer.', 'Point the camera at this QR.',
    ]);
    expect(await page.$eval('.pairing-qr svg', (s) => [s.getBoundingClientRect().width, s.getBoundingClientRect().height]))
      .toEqual([220, 220]);
    await until(page, () => document.querySelector('.pairing-expires').textContent === 'Expires in 1:04');
    await screenshot(page, 'companion-pairing');
    // The screen behind is blurred, and the box keeps the screen's light text.
    expect(await page.$eval('.soul-column', (c) => getComputedStyle(c).filter)).toBe('blur(4px)');
    expect(await page.$eval('.pairing-title', (t) => getComputedStyle(t).color)).toBe('rgba(255, 255, 255, 0.92)');
    // a click inside the box does not reach the ground
    await page.click('.pairing-title');
    expect(await page.$('.pairing-ground')).not.toBeNull();
    expect(await named(page, 'companion_cancel_pairing')).toEqual([]);

    await page.evaluate(() => {
      window.__velmoaAnswers.companion_start_pairing = {
        payload_b64: 'p2', qr_svg: '<svg xmlns="http://www.w3.org/2000/svg"/>', seconds_remaining: 2,
      };
    });
    await page.click('.pairing-cancel');
    await modalGone(page);
    expect(await named(page, 'companion_cancel_pairing')).toHaveLength(1);
    expect(await page.$eval('.soul-column', (c) => getComputedStyle(c).filter)).toBe('none');

    expect(await openPairing(page)).toBe('Expires in 0:02');
    await until(page, () => document.querySelector('.pairing-expires')?.textContent === 'Expires in 0:01');
    await modalGone(page);
    await callCount(page, 'companion_cancel_pairing');
    expect(await named(page, 'companion_cancel_pairing')).toHaveLength(2);
    await page.close();
  });

  it('closes on the dark ground, and at the first tick with one second left, even when the cancel fails', async () => {
    const page = await openSoul({
      companion_status: status([]),
      companion_start_pairing: pairingQr(90),
      companion_cancel_pairing: { reject: 'no pairing' },
    });
    await page.waitForSelector('.companion-card');
    expect(await openPairing(page)).toBe('Expires in 1:30');
    await page.mouse.click(20, 20);
    await modalGone(page);
    expect(await named(page, 'companion_cancel_pairing')).toHaveLength(1);

    for (const seconds of [1, 0]) {
      await page.evaluate((s) => {
        window.__velmoaAnswers.companion_start_pairing = { payload_b64: `p${s}`, qr_svg: '', seconds_remaining: s };
      }, seconds);
      await openPairing(page);
      await modalGone(page);
    }
    expect(await named(page, 'companion_cancel_pairing')).toHaveLength(3);
    // the screen goes on working
    expect(await text(page, '.companion-card .soul-pill')).toBe('Pair your iPhone');
    await page.close();
  });

  it('reads the time left from the deadline when its timer runs late', async () => {
    const page = await openPanel(env.browser, env.server.url, {
      fakeClock: true, answers: { companion_status: status([]), companion_start_pairing: pairingQr(90) },
    });
    await holdClock(page);
    await page.waitForSelector('.velmoa-gear-btn');
    await page.click('.velmoa-gear-btn');
    await page.waitForSelector('.companion-card');
    expect(await openPairing(page)).toBe('Expires in 1:30');
    // a page too busy to run its timer for 30 s, then for most of a minute
    await page.clock.fastForward(30000);
    await until(page, () => document.querySelector('.pairing-expires').textContent === 'Expires in 1:00');
    await page.clock.fastForward(59500);
    await until(page, () => document.querySelector('.pairing-expires').textContent === 'Expires in 0:01');
    expect(await named(page, 'companion_cancel_pairing')).toEqual([]);
    await page.clock.runFor(500);
    await modalGone(page);
    expect(await named(page, 'companion_cancel_pairing')).toHaveLength(1);
    await page.close();
  });

  it('keeps the keyboard inside and cancels on Escape as on Cancel', async () => {
    const page = await openSoul({ companion_status: status([]), companion_start_pairing: pairingQr(90) });
    await page.waitForSelector('.companion-card');
    const focused = () => page.evaluate(() => {
      const e = document.activeElement;
      return e.closest('.pairing-box') ? `modal ${e.className}` : e.className;
    });
    for (const close of ['Enter on Cancel', 'Escape']) {
      await page.focus('.companion-card .soul-pill');
      await openPairing(page);
      expect(await focused()).toBe('modal pairing-box');
      for (const key of ['Tab', 'Tab', 'Shift+Tab', 'Tab']) {
        await page.keyboard.press(key);
        expect(await focused()).toBe('modal pairing-cancel');
      }
      // focus sent to the screen behind comes back
      await page.evaluate(() => document.querySelector('.soul-back').focus());
      expect(await focused()).toMatch(/^modal /);
      if (close === 'Escape') await page.keyboard.press('Escape');
      else {
        await page.keyboard.press('Tab');
        await page.keyboard.press('Enter');
      }
      await modalGone(page);
      expect(await page.$('.velmoa-soul')).not.toBeNull();
      expect(await focused()).toBe('soul-pill');
    }
    expect(await named(page, 'companion_cancel_pairing')).toHaveLength(2);
    await page.close();
  });

  it('drops the pairing without a cancel when the screen goes', async () => {
    const page = await openSoul({ companion_status: status([]), companion_start_pairing: pairingQr(1) });
    await page.waitForSelector('.companion-card');
    await openPairing(page);
    await emit(page, 'panel_did_show');
    await page.waitForSelector('.begin-btn');
    const gone = await page.evaluate(() => performance.now());
    // past the moment the countdown would have ended
    await until(page, (t) => performance.now() > t + 2500, gone);
    expect(await named(page, 'companion_cancel_pairing')).toEqual([]);
    const unlistened = (await calls(page)).filter((c) => c.cmd === 'unlisten' && c.args.event === 'companion://state');
    expect(unlistened).toHaveLength(1);
    await page.close();
  });
});

describe('companion card', () => {
  it('lists the paired phones as text, unpairs, shows errors and follows the state event', async () => {
    const errors = [];
    const page = await openSoul(
      {
        companion_status: status([
          device('a1', '<b>Ann</b>’s iPhone', 150 * 60000),
          device('b2', 'Work phone', null),
        ]),
        companion_unpair: { reject: 'unknown device' },
        companion_start_pairing: { reject: 'listener has no host' },
        companion_hrv_history: [],
      },
      errors,
    );
    await page.waitForSelector('.companion-device');
    const rows = await page.$$eval('.companion-device', (ds) =>
      ds.map((d) => [d.querySelector('.companion-device-name').textContent, d.querySelector('.companion-last-sent').textContent]));
    expect(rows).toEqual([
      ['<b>Ann</b>’s iPhone', 'Last sent 2 h ago'],
      ['Work phone', 'Last sent never yet'],
    ]);
    expect(await page.$('.companion-device-name b')).toBeNull();
    expect(await text(page, '.companion-card .soul-pill')).toBe('Pair another iPhone');
    // paired, but no readings: no trend
    await callCount(page, 'companion_hrv_history');
    expect(await page.$('.hrv-trend')).toBeNull();

    await page.click('.companion-device:nth-child(3) .companion-unpair');
    await page.waitForSelector('.companion-error');
    expect(await text(page, '.companion-error')).toBe('unknown device');
    expect((await named(page, 'companion_unpair')).map((c) => c.args)).toEqual([{ clientId: 'b2' }]);
    await page.click('.companion-card .soul-pill');
    await until(page, () => document.querySelector('.companion-error')?.textContent === 'listener has no host');
    expect(await named(page, 'companion_start_pairing')).toHaveLength(1);

    await emit(page, 'companion://state', status([]));
    await until(page, () => !document.querySelector('.companion-device'));
    expect(await text(page, '.companion-card .soul-pill')).toBe('Pair your iPhone');
    expect(await text(page, '.companion-card .soul-card-text')).toBe(
      'Early access. Pair your iPhone to see whether breathing actually moves your heart rate variability. Stays on your devices, never the cloud.',
    );
    expect(errors).toEqual([]);
    await page.close();
  });

  it('shows the trend of the readings and fetches them again at each state event', async () => {
    const week = 7 * 86400000;
    const page = await openSoul({
      // sent by a clock a little ahead of the page's
      companion_status: status([device('a1', 'iPhone', -3600000)]),
      companion_hrv_history: [
        { session_id: 's1', first_seen_at: iso(week), pre: null, post: post(40, week) },
        { session_id: 's2', first_seen_at: iso(3 * 86400000), pre: null, post: post(null, 3 * 86400000) },
        { session_id: 's3', first_seen_at: iso(3600000), pre: post(30, 3700000), post: post(54.5, 3600000) },
      ],
    });
    await page.waitForSelector('.hrv-trend');
    expect(await text(page, '.companion-last-sent')).toBe('Last sent just now');
    expect(await text(page, '.hrv-score')).toBe('68');
    expect(await text(page, '.hrv-label')).toBe('Calm');
    expect(await text(page, '.hrv-detail')).toBe('HRV 55 ms · avg this period 59');
    expect(await text(page, '.hrv-footer')).toBe('2 readings · take these gently, single numbers are noisy.');
    const dots = await page.$$eval('.hrv-chart circle', (cs) => cs.map((c) => [Number(c.getAttribute('cx')), c.getAttribute('r')]));
    expect(dots.map((d) => d[1])).toEqual(['2.2', '3.5']);
    expect(dots[0][0]).toBeGreaterThan(8 + (22 / 30) * 264); // a week ago of a 30-day axis
    await page.$eval('.companion-card', (e) => e.scrollIntoView());
    await screenshot(page, 'companion-trend');

    await page.evaluate(() => {
      window.__velmoaAnswers.companion_hrv_history = { reject: 'unreadable' };
    });
    await emit(page, 'companion://state', status([device('a1', 'iPhone', 4000)]));
    await until(page, () => !document.querySelector('.hrv-trend'));
    expect(await named(page, 'companion_hrv_history')).toHaveLength(2);
    await page.close();
  });

  it('follows the state with one listener and one fetch per change for the card and its trend', async () => {
    const page = await openSoul({
      companion_status: status([device('a1', 'iPhone', 60000)]),
      companion_hrv_history: [{ session_id: 's1', first_seen_at: iso(3600000), pre: null, post: post(50, 3600000) }],
    });
    await page.waitForSelector('.hrv-trend');
    const before = (await named(page, 'companion_hrv_history')).length;
    for (let i = 1; i <= 2; i += 1) {
      expect(await emit(page, 'companion://state', status([device('a1', 'iPhone', 1000)]))).toBe(1);
      expect(await named(page, 'companion_hrv_history')).toHaveLength(before + i);
    }
    await page.close();
  });

  it('shows nothing when the status cannot be had', async () => {
    const page = await openSoul({ companion_status: { reject: 'no service' } });
    await callCount(page, 'companion_status');
    await emit(page, 'companion://state', status([device('a1', 'iPhone', null)]));
    await page.waitForSelector('.soul-footer');
    expect(await page.$('.companion-card')).toBeNull();
    await page.close();
  });
});
