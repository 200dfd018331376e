import { describe, expect, it } from 'vitest';
import {
  ALL_PRACTICES, AMBIENT_TRACKS, BREATHING_PRACTICES, MINDFULNESS_PRACTICES, isLocked, lockedText,
  pickPractice, practiceDurationSec, startPractice, unlockedPractices,
} from '../../src/practice/catalogue.js';
import { TIERS, nextTier, practicesToNextTier, tierFor } from '../../src/shell/tiers.js';

const SPARK = ['Box Breath', 'Belly Breath', 'Wind Down', 'Be Kind to Yourself', 'Bring Someone to Mind',
  'Hold Yourself', 'Kind Words', 'Five Senses'];
const GLOW = [...SPARK, 'Cooling Breath'];
const SHINE = [...GLOW, 'Left Nostril', 'Let It Drift'];
const RADIANCE = [...SHINE, 'Ocean Breath', 'Alternate Nostril'];
const ALL = ALL_PRACTICES.map((p) => p.name);
const sorted = (names) => [...names].sort();

describe('open practices by completed count', () => {
  it.each([
    [0, 'Spark', SPARK, 5],
    [4, 'Spark', SPARK, 1],
    [5, 'Glow', GLOW, 10],
    [14, 'Glow', GLOW, 1],
    [15, 'Shine', SHINE, 25],
    [39, 'Shine', SHINE, 1],
    [40, 'Radiance', RADIANCE, 40],
    [79, 'Radiance', RADIANCE, 1],
    [80, 'Brilliance', ALL, 0],
    [1000, 'Brilliance', ALL, 0],
    [-3, 'Spark', SPARK, 8],
  ])('%i completed: %s', (count, tier, open, toNext) => {
    expect(tierFor(count).name).toBe(tier);
    expect(practicesToNextTier(count)).toBe(toNext);
    const names = unlockedPractices(count).map((p) => p.name);
    expect(sorted(names)).toEqual(sorted(open));
    // in catalogue order, and exactly the practices that are not locked
    expect(names).toEqual(ALL.filter((n) => open.includes(n)));
    for (const p of ALL_PRACTICES) expect(isLocked(p, count)).toBe(!open.includes(p.name));
  });

  it('has no tier after Brilliance', () => {
    expect(nextTier(TIERS[4])).toBeNull();
    expect(nextTier({ id: 'unknown' })).toBeNull();
    expect(nextTier(TIERS[0]).id).toBe('glow');
  });
});

describe('practice lengths', () => {
  it.each([
    ['Box Breath', 64], ['Ocean Breath', 60], ['Cooling Breath', 60], ['Alternate Nostril', 72],
    ['Left Nostril', 60], ['Belly Breath', 60], ['Wind Down', 76], ['Be Kind to Yourself', 24],
    ['Let It Drift', 33], ['Bring Someone to Mind', 24], ['Hold Yourself', 28], ['Kind Words', 28],
    ['Five Senses', 33], ['Soft Gaze', 33],
  ])('%s lasts %i s', (name, seconds) => {
    expect(practiceDurationSec(ALL_PRACTICES.find((p) => p.name === name))).toBe(seconds);
  });
});

describe('start practice', () => {
  const randoms = [0, 0.2, 0.5, 0.77, 0.999999];

  it('is Box Breath with no completed practice', () => {
    for (const r of randoms) expect(startPractice(0, false, () => r).name).toBe('Box Breath');
  });

  it('is Box Breath on the first opening of the day, whatever the count', () => {
    for (const count of [0, 3, 50, 200]) expect(startPractice(count, true, () => 0.99).name).toBe('Box Breath');
  });

  it('draws from the open practices once there are completed ones', () => {
    for (let count = 1; count <= 4; count++) {
      for (const r of randoms) {
        const name = startPractice(count, false, () => r).name;
        expect(SPARK).toContain(name);
        expect(name).not.toBe('Cooling Breath');
      }
    }
    expect(pickPractice(100, () => 0).name).toBe('Box Breath');
    expect(pickPractice(100, () => 0.999999).name).toBe('Soft Gaze');
    expect(pickPractice(7, () => 0.999999).name).toBe('Five Senses');
  });
});

describe('tables', () => {
  it('holds fourteen named practices with their texts and styles', () => {
    expect(BREATHING_PRACTICES).toHaveLength(7);
    expect(MINDFULNESS_PRACTICES).toHaveLength(7);
    expect(new Set(ALL)).toHaveProperty('size', 14);
    const styles = new Set(['converge', 'wave', 'snowfall', 'alternate', 'lunar', 'belly', 'sedation', 'river',
      'warm-pulse', 'orbit', 'sensory', 'ambient']);
    for (const p of ALL_PRACTICES) {
      expect(p.subtitle).toMatch(/^[a-z -]+ · \d+s$/);
      expect(styles.has(p.visual.motion)).toBe(true);
      expect(TIERS.some((t) => t.id === p.unlockTier)).toBe(true);
    }
    expect(new Set(ALL_PRACTICES.map((p) => p.visual.motion))).toEqual(styles);
    expect(AMBIENT_TRACKS).toEqual(['/audio/serene.mp3', '/audio/ocean.mp3', '/audio/forest.wav']);
  });

  it('tells a locked row how far away it is', () => {
    const cooling = ALL_PRACTICES.find((p) => p.name === 'Cooling Breath');
    const gaze = ALL_PRACTICES.find((p) => p.name === 'Soft Gaze');
    expect(lockedText(cooling, 2)).toBe('Opens after 3 more practices · Glow');
    expect(lockedText(cooling, 4)).toBe('Opens after 1 more practice · Glow');
    expect(lockedText(gaze, 0)).toBe('Opens after 80 more practices · Brilliance');
  });
});
