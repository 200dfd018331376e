import { describe, expect, it } from 'vitest';
import {
  hasUsablePair, hrvScore, liftedLine, readingFor, recentReadings, revealChange, trendMarks,
} from '../../src/shell/hrv.js';

const ok = (rmssd) => ({ status: 'ok', rmssd_ms: rmssd });
const reading = (id, seen, pre, post) => ({ session_id: id, first_seen_at: seen, pre, post });

describe('hrvScore', () => {
  it.each([
    [2, 3], // 2.5, half rounded up
    [54.5, 68],
    [40, 50],
    [52, 65],
    [0, 0],
    [79.9, 100],
    [80, 100],
    [120, 100],
    [-3, null],
    [NaN, null],
    [Infinity, null],
    [null, null],
    [undefined, null],
    ['40', null],
  ])('%s ms scores %s', (ms, score) => {
    expect(hrvScore(ms)).toBe(score);
  });
});

describe('reveal change', () => {
  it.each([
    [40, 52, '15% calmer'],
    [90, 85, '0% calmer'],
    [60, 48, '15% more activated'],
    [50, 50, '0% calmer'],
  ])('%s ms before, %s ms after: %s', (pre, post, text) => {
    expect(revealChange(pre, post).text).toBe(text);
  });
});

describe('usable pairs', () => {
  it.each([
    ['both measured', ok(40), ok(52), true],
    ['after missing', ok(40), null, false],
    ['after not ok', ok(40), { status: 'timeout', rmssd_ms: 50 }, false],
    ['ok without a value', ok(40), ok(null), false],
    ['ok with a negative value', ok(-1), ok(52), false],
  ])('%s', (_, pre, post, usable) => {
    expect(hasUsablePair(reading('s', '2026-01-01T00:00:00Z', pre, post))).toBe(usable);
  });

  it('takes the first reading of the session', () => {
    const list = [reading('a', 'x', ok(1), ok(2)), reading('b', 'x', ok(3), null), reading('b', 'x', ok(5), ok(6))];
    expect(readingFor(list, 'b').pre.rmssd_ms).toBe(3);
    expect(readingFor(list, 'c')).toBeNull();
    expect(readingFor(null, 'a')).toBeNull();
  });
});

describe('recent trend', () => {
  const day = (d) => `2026-01-${String(d).padStart(2, '0')}T08:00:00Z`;

  it('keeps the last five measured readings by their first time seen, earliest first', () => {
    const list = [
      reading('r7', day(7), ok(40), ok(50)),
      reading('r1', day(1), ok(40), ok(50)),
      reading('skipped', day(8), ok(40), { status: 'timeout', rmssd_ms: null }),
      reading('r3', day(3), ok(40), ok(50)),
      reading('r2', day(2), ok(40), ok(50)),
      reading('r6', day(6), ok(40), ok(50)),
      reading('r5', day(5), ok(40), ok(50)),
    ];
    expect(recentReadings(list).map((r) => r.session_id)).toEqual(['r2', 'r3', 'r5', 'r6', 'r7']);
  });

  it.each([1, 2, 4, 5])('puts the newest of %i readings under the today mark, the empty marks on the left', (n) => {
    const recent = Array.from({ length: n }, (_, i) => reading(`r${i}`, day(i + 1), ok(40), ok(40 + 0.8 * (i + 1))));
    const marks = trendMarks(recent);
    expect(marks.map((m) => m.empty)).toEqual([0, 1, 2, 3, 4].map((i) => i < 5 - n));
    expect(marks.map((m) => m.today)).toEqual([false, false, false, false, true]);
    // each reading lifts by its place in the list: the oldest 1 point, the newest n points
    expect(marks.filter((m) => !m.empty).map((m) => m.raise)).toEqual(recent.map((_, i) => i + 1));
    expect(marks[4].raise).toBe(n);
  });

  it('raises a lone reading and leaves out the lifted line', () => {
    const marks = trendMarks([reading('a', day(1), ok(40), ok(48))]);
    expect(marks[4]).toMatchObject({ empty: false, today: true, raise: 10, line: 8 });
    expect(liftedLine([reading('a', day(1), ok(40), ok(48))])).toBeNull();
  });

  it('clamps the raise and counts only strict lifts', () => {
    const recent = [
      reading('big', day(1), ok(8), ok(48)), // +50 points
      reading('down', day(2), ok(60), ok(48)),
      reading('same', day(3), ok(90), ok(85)),
      reading('unscored', day(4), ok(null), ok(8)), // a missing score counts as 0: +10
    ];
    const marks = trendMarks(recent);
    expect(marks.slice(1).map((m) => [m.raise, m.line])).toEqual([[28, 26], [0, 0], [0, 0], [10, 8]]);
    expect(liftedLine(recent)).toBe('2 of 4 lifted you');
  });
});
