// The weekly check-in, reached from My Soul, in chromium against the built
// pages with the stand-in bridge.
import { describe, expect, it } from 'vitest';
import { commands, named, openPanel, release, screenshot, sharedBrowser } from './harness.js';

const env = sharedBrowser();

const text = (page, selector) => page.$eval(selector, (e) => e.textContent);
const sent = async (page) =>
  (await commands(page)).filter((c) => ['submit_pss4', 'dismiss_pss4'].includes(c.cmd)).map((c) => [c.cmd, c.args]);

async function openCheckIn(page) {
  await page.waitForSelector('.velmoa-gear-btn');
  await page.click('.velmoa-gear-btn');
  await page.getByRole('button', { name: 'Begin', exact: true }).click();
  await page.waitForSelector('.velmoa-pss4 .pss4-option');
}

const choose = (page, option) => page.getByRole('button', { name: option, exact: true }).click();
const eyebrowIs = (page, n) =>
  page.waitForFunction((i) => document.querySelector('.pss4-eyebrow')?.textContent === `Weekly check-in · ${i} of 4`, n);

describe('weekly check-in', () => {
  it('sends the four answers once and shows the native total with its band', async () => {
    const page = await openPanel(env.browser, env.server.url, { answers: { pss4_history: [], submit_pss4: { hold: 8 } } });
    await openCheckIn(page);
    await eyebrowIs(page, 1);
    expect(await text(page, '.pss4-prefix')).toBe('In the last week,');
    expect(await text(page, '.pss4-question')).toBe(
      'How often have you felt unable to control the important things in your life?');
    expect(await page.$$eval('.pss4-option', (els) => els.map((e) => e.textContent))).toEqual(
      ['Never', 'Almost never', 'Sometimes', 'Fairly often', 'Very often']);
    await screenshot(page, 'checkin-question');
    for (const n of [2, 3, 4]) {
      await choose(page, 'Never');
      await eyebrowIs(page, n);
    }
    expect(await sent(page)).toEqual([]);

    await choose(page, 'Never');
    await page.waitForFunction(() => document.querySelector('.pss4-option')?.disabled);
    // a second tap while the answers are being sent
    await page.getByRole('button', { name: 'Never', exact: true }).click({ force: true });
    expect(await page.$eval('.pss4-skip', (e) => e.disabled)).toBe(true);
    expect(await release(page, 'submit_pss4')).toBe(1);
    await page.waitForSelector('.pss4-result');
    expect(await sent(page)).toEqual([['submit_pss4', { answers: [0, 0, 0, 0] }]]);
    expect(await text(page, '.pss4-total')).toBe('8out of 16');
    expect(await text(page, '.pss4-band')).toBe('Normal');
    expect(await text(page, '.pss4-message')).toBe('A typical week.');
    expect(await text(page, '.pss4-note')).toBe(
      'Take this every once in a while to see how you feel over time. Your scores stay on this computer.');
    expect(await page.$eval('.pss4-band', (e) => getComputedStyle(e).color)).toBe('rgb(171, 133, 224)') // hsla(265, 60%, 70%, 1);
    // the note stands 18 px below the message
    const gap = await page.evaluate(() =>
      document.querySelector('.pss4-note').getBoundingClientRect().top -
      document.querySelector('.pss4-message').getBoundingClientRect().bottom);
    expect(gap).toBeCloseTo(18, 0);
    await page.waitForTimeout(600);
    await screenshot(page, 'checkin-result');

    await page.getByRole('button', { name: 'See history' }).click();
    await page.waitForFunction(() => !document.querySelector('.velmoa-pss4'));
    expect(await named(page, 'pss4_history')).toHaveLength(2);
    await page.close();
  });

  it('shows 0 and Calm when the answers cannot be stored', async () => {
    const page = await openPanel(env.browser, env.server.url, { answers: { pss4_history: [], submit_pss4: { reject: 'disk full' } } });
    await openCheckIn(page);
    for (const n of [2, 3, 4]) {
      await choose(page, 'Very often');
      await eyebrowIs(page, n);
    }
    await choose(page, 'Very often');
    await page.waitForSelector('.pss4-result');
    expect(await text(page, '.pss4-total')).toBe('0out of 16');
    expect(await text(page, '.pss4-band')).toBe('Calm');
    await page.close();
  });

  it('goes back without sending anything, and skipping the week dismisses it', async () => {
    const page = await openPanel(env.browser, env.server.url, {
      answers: { pss4_history: [], dismiss_pss4: { reject: 'disk full' } },
    });
    await openCheckIn(page);
    await choose(page, 'Sometimes');
    await eyebrowIs(page, 2);
    await choose(page, 'Sometimes');
    await eyebrowIs(page, 3);
    await page.getByRole('button', { name: 'Back', exact: true }).click();
    await page.waitForFunction(() => !document.querySelector('.velmoa-pss4'));
    expect(await sent(page)).toEqual([]);

    // a later opening starts again at the first question
    await page.getByRole('button', { name: 'Begin', exact: true }).click();
    await eyebrowIs(page, 1);
    await page.getByRole('button', { name: 'Skip this week' }).click();
    await page.waitForFunction(() => !document.querySelector('.velmoa-pss4'));
    expect(await sent(page)).toEqual([['dismiss_pss4', {}]]);
    await page.close();
  });
});
