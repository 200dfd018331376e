import { describe, expect, it } from 'vitest';
import { tierFor } from '../../src/shell/tiers.js';
import {
  checkinText, loadWord, sparkLabelY, sparklinePoints, tierHue, tierRings, trackFill, trackMarkers,
} from '../../src/soul/soul.js';

describe('tier look and progress track', () => {
  it.each([
    // count, hue, rings, fill %, reached markers
    [0, 30, 0, 0, []],
    [5, 335, 1, 6.25, [5]],
    [15, 280, 2, 18.75, [5, 15]],
    [40, 230, 3, 50, [5, 15, 40]],
    [79, 230, 3, 98.75, [5, 15, 40]],
    [80, 210, 4, 100, [5, 15, 40, 80]],
    [250, 210, 4, 100, [5, 15, 40, 80]],
  ])('%i completed', (count, hue, rings, fill, reached) => {
    const tier = tierFor(count);
    expect(tierHue(tier)).toBe(hue);
    expect(tierRings(tier)).toBe(rings);
    expect(trackFill(count)).toBeCloseTo(fill, 10);
    const markers = trackMarkers(count);
    expect(markers.map((m) => m.left)).toEqual([6.25, 18.75, 50, 100]);
    expect(markers.filter((m) => m.reached).map((m) => m.tier.threshold)).toEqual(reached);
  });

  it('names each marker with its tier and threshold', () => {
    expect(trackMarkers(0).map((m) => m.tooltip)).toEqual([
      'Glow · 5 sessions', 'Shine · 15 sessions', 'Radiance · 40 sessions', 'Brilliance · 80 sessions',
    ]);
  });
});

describe('words of the screen', () => {
  it.each([
    ['calm', 'Calm'], ['normal', 'Normal'], ['dense', 'Dense'], ['heavy', 'Heavy'],
    ['stormy', 'stormy'], ['toString', 'toString'],
  ])('load label %s reads %s', (label, word) => expect(loadWord(label)).toBe(word));

  it.each([
    [0, 'Take the 1-minute test. Your scores stay with you.'],
    [1, '1 check-in so far. Lower is calmer.'],
    [3, '3 check-ins so far. Lower is calmer.'],
  ])('check-in card for %i entries', (n, text) => expect(checkinText(n)).toBe(text));
});

describe('check-in sparkline', () => {
  const e = (...scores) => scores.map((score, i) => ({ date: `2026-0${i + 1}-01`, score }));

  it('puts a single entry in the middle', () => {
    expect(sparklinePoints(e(8))).toEqual([{ x: 120, y: 25, score: 8 }]);
  });

  it('spreads entries over the width, higher totals higher up', () => {
    const pts = sparklinePoints(e(0, 16, 4));
    expect(pts.map((p) => p.x)).toEqual([6, 120, 234]);
    expect(pts.map((p) => p.y)).toEqual([44, 6, 6 + 0.75 * 38]);
  });

  it('leaves out totals that are not a number from 0 to 16', () => {
    const entries = [...e(17, 4), { score: -1 }, { score: null }, { score: '8' }, { score: NaN }, null, ...e(16)];
    expect(sparklinePoints(entries).map((p) => [p.x, p.score])).toEqual([[6, 4], [234, 16]]);
    expect(sparklinePoints(e(17))).toEqual([]);
    expect(sparklinePoints(undefined)).toEqual([]);
  });

  it('keeps the latest figure inside the picture', () => {
    expect(sparkLabelY(6)).toBe(12);
    expect(sparkLabelY(44)).toBe(38);
  });
});
