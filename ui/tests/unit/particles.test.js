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

describe('the motion styles', () => {
  // Six frames of a practice that pass through every phase, both sides of an
  // alternate breath, each prompt of a sensory practice and a rising
  // sedation, on particles placed so that each style's edge rules fire.
  const FRAMES = [
    { T: 'inhale', p: 0.3, label: 'Inhale left', promptIndex: 0, r: 0 },
    { T: 'hold', p: 0.5, label: 'Hold', promptIndex: 1, r: 0.25 },
    { T: 'exhale', p: 0.6, label: 'Exhale right', promptIndex: 2, r: 0.5 },
    { T: 'inhale', p: 0.8, label: 'Inhale right', promptIndex: 3, r: 0.75 },
    { T: 'exhale', p: 0.2, label: 'Exhale left', promptIndex: 4, r: 1 },
    { T: 'hold', p: 0.9, label: '', promptIndex: 5, r: 0 },
  ];
  // x, y and the fraction of the noise offset (which picks a river
  // particle's lane)
  const START = [[120, 300, 0.2], [350, 660.5, 0.7], [-45, -45, 0.45], [495, 200, 0.05], [231, 319, 0.3]];

  // Each particle's x, y, opacity and size after the six frames.
  function run(motion) {
    const random = seeded(11);
    const noise = createNoise2D(seeded(5));
    const ps = START.map(([x, y, off], i) => ({
      x, y, vx: 0, vy: 0, baseSize: 2 + i * 0.25, size: 2, opacity: 0.4,
      noiseOffsetX: 3 + off, noiseOffsetY: 7 + i, homeX: x, homeY: y + 10, side: x < 230 ? -1 : 1,
    }));
    FRAMES.forEach((frame, i) =>
      stepParticles(ps, noise, { ...frame, t: 1 + 0.4 * i, dt: 0.05, motion, introDone: true, done: false, random }));
    return ps.map((q) => [q.x, q.y, q.opacity, q.size].map((v) => +v.toFixed(6)));
  }

  it.each([
    ['converge', [[121.788021, 301.203594, 0.467967, 2.028882], [349.306787, 658.189808, 0.466266, 2.118467], [-39.615853, -38.477514, 0.467102, 2.208052], [488.071526, 200.345293, 0.468478, 2.297638], [229.787373, 319.375123, 0.467621, 2.387223]]],
    ['wave', [[120.481017, 301.286971, 0.443772, 2], [350.370425, 653.061703, 0.443772, 2], [-41.412348, -35.953805, 0.443772, 2], [489.572339, 205.427603, 0.443772, 2], [231.220197, 316.108481, 0.443772, 2]]],
    ['snowfall', [[121.9967, 301.178286, 0.440523, 2], [112.064246, -8.989195, 0.440523, 2], [-39.412539, -39.542211, 0.650596, 2], [487.759242, 201.10346, 0.440523, 2], [229.5713, 320.129762, 0.440523, 2]]],
    ['alternate', [[121.31181, 300.520408, 0.405963, 2], [348.733425, 654.61896, 0.412572, 2], [-37.273652, -37.734141, 0.405963, 2], [488.461116, 200.487328, 0.412572, 2], [232.305308, 318.589875, 0.412572, 2]]],
    ['lunar', [[119.817412, 300.073525, 0.40963, 2], [348.574535, 657.531612, 0.40963, 2], [469.221448, -38.323735, 0.40963, 2], [487.856657, 199.924432, 0.40963, 2], [229.391095, 319.131885, 0.40963, 2]]],
    ['belly', [[119.849344, 299.760502, 0.440759, 2.047656], [350.172675, 655.957469, 0.440759, 2.139588], [-40.614866, -38.445147, 0.440759, 2.23152], [489.461642, 199.992365, 0.440759, 2.323452], [230.878544, 318.352799, 0.440759, 2.415384]]],
    ['sedation', [[120.85968, 300.535487, 0.406996, 2], [349.693282, 658.276825, 0.406996, 2], [-39.665589, -39.12305, 0.406996, 2], [488.423185, 200.303735, 0.406996, 2], [229.706959, 320.310601, 0.406996, 2]]],
    ['river', [[123.740349, 300.720001, 0.403124, 1.906288], [350.2704, 657.193461, 0.334531, 1.800862], [-41.642878, -35.360017, 0.350851, 2.11714], [-11.303835, 305.423903, 0.356414, 2.222566], [234.62081, 318.764629, 0.384875, 2.327991]]],
    ['warm-pulse', [[120.871726, 300.548726, 0.46143, 2.148605], [349.646561, 656.582204, 0.46143, 2.284321], [-39.789953, -39.243, 0.46143, 2.420036], [488.510064, 200.296261, 0.46143, 2.555752], [230.15043, 319.826487, 0.46143, 2.691467]]],
    ['orbit', [[120.611669, 299.776744, 0.368515, 2], [348.343345, 654.901765, 0.364779, 2], [-39.115251, -38.4368, 0.365577, 2], [487.471287, 201.331187, 0.371235, 2], [232.451484, 319.245442, 0.367092, 2]]],
    ['sensory', [[120.560088, 300.368709, 0.413034, 2.0473], [348.261346, 655.619781, 0.38669, 2.1159], [-38.207582, 652.137586, 0.419974, 2.1845], [487.885224, 200.705108, 0.424388, 2.2531], [230.627174, 318.911159, 0.436769, 2.3217]]],
    ['ambient', [[120.153714, 300.549203, 0.348107, 2.106962], [349.843407, 657.364151, 0.348005, 2.181757], [-39.873042, -39.265867, 0.346988, 2.159186], [488.957054, 200.018082, 0.349779, 2.139384], [230.834944, 319.165147, 0.347405, 2.240739]]],
  ])('moves the particles as it always has: %s', (motion, expected) => {
    expect(run(motion)).toEqual(expected);
  });

  // a style the table does not know, one that every object has, and none
  it.each([['spiral'], ['toString'], [undefined]])('gathers the particles as converge does for %s', (motion) => {
    expect(run(motion)).toEqual(run('converge'));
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
