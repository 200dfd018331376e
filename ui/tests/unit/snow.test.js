import { describe, expect, it } from 'vitest';
import { makeFlakes, stepFlakes } from '../../src/practice/snow.js';

const fixed = (u) => () => u;

describe('snow', () => {
  it('starts every flake above the top edge within its ranges', () => {
    for (const u of [0, 0.5, 0.999]) {
      const [f] = makeFlakes(460, 640, fixed(u));
      expect(f.y).toBeLessThan(0);
      expect(f.r).toBeCloseTo(1 + 2.4 * u);
      expect(f.speed).toBeCloseTo(18 + 28 * u);
      expect(f.alpha).toBeCloseTo(0.45 + 0.45 * u);
    }
    expect(makeFlakes(460, 640)).toHaveLength(60);
  });

  it('caps a stalled frame at 50 ms and brings a fallen flake back above the top', () => {
    const f = { x: 10, y: 100, r: 1, speed: 20, phase: 0, sway: 1, alpha: 1 };
    stepFlakes([f], 2, 460, 640);
    expect(f.y).toBeCloseTo(101);
    expect(f.phase).toBeCloseTo(0.05);
    f.y = 644;
    stepFlakes([f], 0.05, 460, 640, fixed(0.5));
    expect(f).toMatchObject({ y: -4, x: 230 });
  });
});
