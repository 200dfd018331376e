import { describe, expect, it } from 'vitest';
import {
  TREND_SPAN_MS, capitalWords, formatCountdown, hrvLabel, relativeTime, secondsLeft, trendGeometry, trendPoints,
  trendSummary, untilNextSecond,
} from '../../src/companion/companion.js';

const NOW = Date.parse('2026-03-02T09:30:00Z');
const ago = (ms) => new Date(NOW - ms).toISOString().replace(/\.\d{3}Z$/, 'Z');
const S = 1000;
const MIN = 60 * S;
const H = 60 * MIN;

describe('relativeTime', () => {
  it.each([
    ['4 s ago', ago(4 * S), 'just now'],
    ['5 s ago', ago(5 * S), '5s ago'],
    ['59 s ago', ago(59 * S), '59s ago'],
    ['60 s ago', ago(60 * S), '1 min ago'],
    ['59 min 59 s ago', ago(60 * MIN - S), '59 min ago'],
    ['61 min ago', ago(61 * MIN), '1 h ago'],
    ['23 h 59 min ago', ago(24 * H - MIN), '23 h ago'],
    ['49 h ago', ago(49 * H), '2 d ago'],
    ['in the future', ago(-3 * H), 'just now'],
    ['with an offset', '2026-03-02T10:20:00+01:00', '10 min ago'],
    ['none', null, 'never yet'],
    ['missing', undefined, 'never yet'],
    ['unreadable', 'yesterday', 'never yet'],
    ['a bare year', '2026', 'never yet'],
    ['a number', 1772443800000, 'never yet'],
  ])('%s', (_, text, want) => expect(relativeTime(text, NOW)).toBe(want));
});

describe('pairing countdown', () => {
  // a deadline 90 s after the opening at 0
  it.each([
    ['at the opening', 0, 90, 1000],
    ['a little later', 1, 90, 999],
    ['a second later', 1000, 89, 1000],
    ['after a stall of 111.5 s', 111500, 0, 0],
    ['1 ms before the end', 89999, 1, 1],
    ['at the end', 90000, 0, 0],
    ['long after', 500000, 0, 0],
  ])('%s', (_, now, seconds, next) => {
    expect(secondsLeft(90000, now)).toBe(seconds);
    expect(untilNextSecond(90000, now)).toBe(next);
  });
});

describe('formatCountdown', () => {
  it.each([
    [90, '1:30'],
    [65, '1:05'],
    [60, '1:00'],
    [5, '0:05'],
    [0, '0:00'],
    [600, '10:00'],
  ])('%i s reads %s', (s, want) => expect(formatCountdown(s)).toBe(want));
});

describe('hrvLabel', () => {
  it.each([
    [null, 'no reading'], [100, 'deeply calm'], [80, 'deeply calm'], [79, 'calm'], [60, 'calm'], [59, 'neutral'],
    [40, 'neutral'], [39, 'activated'], [20, 'activated'], [19, 'highly activated'], [0, 'highly activated'],
  ])('%s reads %s', (score, want) => expect(hrvLabel(score)).toBe(want));

  it('capitalises each word for the headline', () => {
    expect(capitalWords('deeply calm')).toBe('Deeply Calm');
    expect(capitalWords('highly activated')).toBe('Highly Activated');
  });
});

const capture = (rmssd_ms, received_at, status = 'ok') => ({
  rmssd_ms, sdnn_ms: null, sample_count: 60, snr_db: null, status, received_at,
});
const reading = (id, post, pre = null) => ({ session_id: id, first_seen_at: post?.received_at ?? ago(0), pre, post });

describe('trend points', () => {
  it('keeps the measured, scoring captures after a practice, earliest first', () => {
    const readings = [
      reading('late', capture(40, ago(1 * H))),
      reading('no-post', null, capture(50, ago(2 * H))),
      reading('null-rmssd', capture(null, ago(3 * H))),
      reading('negative', capture(-1, ago(4 * H))),
      reading('not-ok', capture(50, ago(5 * H), 'noisy')),
      reading('bad-time', capture(50, 'soon')),
      reading('early', capture(54.5, ago(48 * H)), capture(10, ago(49 * H))),
      null,
    ];
    expect(trendPoints(readings)).toEqual([
      { time: NOW - 48 * H, value: 54.5, score: 68 },
      { time: NOW - 1 * H, value: 40, score: 50 },
    ]);
    expect(trendPoints(null)).toEqual([]);
  });

  it('sums up the latest reading and the average', () => {
    const one = trendSummary(trendPoints([reading('a', capture(54.5, ago(H)))]));
    expect(one).toMatchObject({
      words: 'Calm',
      detail: 'HRV 55 ms · avg this period 68',
      footer: '1 reading · take these gently, single numbers are noisy.',
    });
    const four = trendSummary(
      trendPoints([80, 20, 40, 66].map((ms, i) => reading(`s${i}`, capture(ms, ago((4 - i) * H))))),
    );
    // scores 100, 25, 50, 83: the mean 64.5 rounds up
    expect(four.latest.score).toBe(83);
    expect(four.words).toBe('Deeply Calm');
    expect(four.detail).toBe('HRV 66 ms · avg this period 65');
    expect(four.footer).toBe('4 readings · take these gently, single numbers are noisy.');
    expect(trendSummary([])).toBeNull();
  });
});

describe('trend chart', () => {
  it('spans at least 30 days up to now, so a recent week crowds to the right', () => {
    const points = [6, 3, 0].map((d, i) => ({ time: NOW - d * 24 * H, value: 40, score: [100, 50, 0][i] }));
    const g = trendGeometry(points, NOW);
    expect(g.start).toBe(NOW - TREND_SPAN_MS);
    expect(g.dots.map((d) => d.x)).toEqual([8 + (24 / 30) * 264, 8 + (27 / 30) * 264, 272]);
    expect(g.dots.map((d) => d.y)).toEqual([8, 45, 82]);
    expect(g.dots.map((d) => d.latest)).toEqual([false, false, true]);
  });

  it('starts at the oldest point when that is longer ago, and draws a future point past the edge', () => {
    const points = [
      { time: NOW - 60 * 24 * H, value: 40, score: 50 },
      { time: NOW + 6 * 24 * H, value: 40, score: 50 },
    ];
    const g = trendGeometry(points, NOW);
    expect(g.start).toBe(NOW - 60 * 24 * H);
    expect(g.dots[0].x).toBe(8);
    expect(g.dots[1].x).toBeCloseTo(8 + 1.1 * 264, 9);
  });

  it('lays the three bands over the score ranges', () => {
    expect(trendGeometry([], NOW).bands.map((b) => [b.y, b.height])).toEqual([
      [8, 0.4 * 74], [8 + 0.4 * 74, 0.2 * 74], [8 + 0.6 * 74, 0.4 * 74],
    ].map(([y, h]) => [expect.closeTo(y, 9), expect.closeTo(h, 9)]));
  });
});
