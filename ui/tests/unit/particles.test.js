import { describe, expect, it } from 'vitest';
import { createNoise2D } from '../../src/practice/noise.js';
import { createParticle, createSpriteCache, drawParticles, stepParticles } from '../../src/practice/particles.js';
import { orbCloud, orbPalette } from '../../src/shell/orb.js';
import { seeded } from './seeded.js';

describe('orbPalette and orbCloud', () => {
  it.each([
    [150, 'hsla(220, 25%, 92%, 0.95)', 220],
    [100, 'hsla(220, 25%, 92%, 0.95)', 220],
    [80, 'hsla(220, 25%, 92%, 0.95)', 220],
    [79.9, 'hsla(280, 40%, 82%, 0.95)', 280],
    [60, 'hsla(280, 40%, 82%, 0.95)', 280],
    [59, 'hsla(330, 55%, 78%, 0.95)', 330],
    [40, 'hsla(330, 55%, 78%, 0.95)', 330],
    [39.5, 'hsla(12, 65%, 70%, 0.95)', 12],
    [20, 'hsla(12, 65%, 70%, 0.95)', 12],
    [19.99, 'hsla(355, 70%, 65%, 0.95)', 355],
    [0, 'hsla(355, 70%, 65%, 0.95)', 355],
    [-20, 'hsla(355, 70%, 65%, 0.95)', 355],
  ])('score %s falls in the band with mid %s', (score, mid, hue) => {
    expect(orbPalette(score).mid).toBe(mid);
    expect(orbCloud(score).hue).toBe(hue);
  });

  it('grows clouds as the score falls below 80', () => {
    expect(orbCloud(80).strength).toBe(0);
    expect(orbCloud(120).strength).toBe(0);
    expect(orbCloud(79).strength).toBeGreaterThan(0);
    expect(orbCloud(79).strength).toBeLessThan(0.1);
    expect(orbCloud(40).strength).toBeCloseTo(0.77, 2);
    expect(orbCloud(0).strength).toBe(1.25);
    expect(orbCloud(-30).strength).toBe(1.25);
  });

  it('gives the whole first band', () => {
    expect(orbPalette(90)).toEqual({
      highlight: 'rgba(255, 255, 255, 0.97)',
      mid: 'hsla(220, 25%, 92%, 0.95)',
      edge: 'hsla(220, 40%, 72%, 0.9)',
      glow: 'hsla(220, 55%, 75%, 0.5)',
      glowFaint: 'hsla(220, 50%, 70%, 0.2)',
    });
  });
});

describe('noise and particles', () => {
  it('is gradient noise: zero on the lattice, smooth and bounded between', () => {
    const noise = createNoise2D(seeded(7));
    for (let i = 0; i < 50; i++) expect(Math.abs(noise(i * 3, i * 7 + 1))).toBe(0);
    let prev = noise(0.5, 0.25);
    for (let k = 1; k <= 1000; k++) {
      const v = noise(0.5 + k * 0.001, 0.25);
      expect(Math.abs(v)).toBeLessThanOrEqual(1.01);
      expect(Math.abs(v - prev)).toBeLessThan(0.01);
      prev = v;
    }
  });

  it('starts particles 30 to 150 px from the centre and caps their speed', () => {
    const random = seeded(3);
    const ps = Array.from({ length: 200 }, () => createParticle(460, 640, random));
    for (const p of ps) {
      const d = Math.hypot(p.x - 230, p.y - 320);
      expect(d).toBeGreaterThanOrEqual(30 - 1e-9);
      expect(d).toBeLessThanOrEqual(150 + 1e-9);
      expect(p.side).toBe(p.x < 230 ? -1 : 1);
    }
    const noise = createNoise2D(random);
    for (let i = 0; i < 60; i++) {
      stepParticles(ps, noise, { t: i * 0.05, dt: 0.05, done: true, doneTime: 0.01, introDone: true, random });
      for (const p of ps) expect(Math.hypot(p.vx, p.vy)).toBeLessThanOrEqual(1.8 + 1e-9);
    }
  });
});

describe('glow sprites', () => {
  // A stand-in 2D context that takes every call and remembers what a sprite
  // was last painted with.
  function fakeCanvas(made) {
    const calls = [];
    const ctx = new Proxy({ calls }, {
      get: (o, k) => (k in o ? o[k] : (...args) => {
        calls.push(k);
        return { addColorStop: (_, c) => calls.push(c) };
      }),
      set: (o, k, v) => {
        o[k] = v;
        return true;
      },
    });
    const c = { getContext: () => ctx, ctx };
    made.push(c);
    return c;
  }

  it('paints the oldest canvas anew once the cache is full, so a drifting colour allocates nothing more', () => {
    const made = [];
    const cache = createSpriteCache(2, () => fakeCanvas(made));
    const target = fakeCanvas([]).getContext();
    const pt = { ...createParticle(460, 640, seeded(1)), opacity: 0.5, size: 2, noiseOffsetX: 10 };
    for (let hue = 0; hue < 300; hue++) drawParticles(target, [pt], [hue, 20, 12], 0, cache);
    expect(cache.sprites.size).toBe(96);
    expect(made).toHaveLength(96);
    // the reused canvas was cleared before it took its new colour
    const reused = made[0].ctx.calls;
    expect(reused.lastIndexOf('clearRect')).toBeGreaterThan(0);
    expect(reused.slice(reused.lastIndexOf('clearRect')).join(' ')).toContain('hsla(');
  });
});
