import { describe, expect, it, vi } from 'vitest';
import { findPractice } from '../../src/practice/catalogue.js';
import { createFieldState, drawFrame, selectPractice, stepFrame } from '../../src/practice/engine.js';
import { createSpriteCache } from '../../src/practice/particles.js';
import { DRAWN_MOMENTS } from './moments.js';
import { seeded } from './seeded.js';

// Canvases whose 2D contexts take every call and count, over all of them,
// the work that costs a software renderer most: gradients, shadows, text.
function recorder() {
  const counts = { gradients: 0, shadows: 0, text: 0, measures: 0, images: 0 };
  const make = (width = 460, height = width) => {
    const ctx = new Proxy({}, {
      get: (o, k) => {
        if (k in o) return o[k];
        if (k === 'createLinearGradient' || k === 'createRadialGradient') {
          return () => {
            counts.gradients += 1;
            return { addColorStop() {} };
          };
        }
        if (k === 'fillText' || k === 'strokeText') return () => { counts.text += 1; };
        if (k === 'measureText') return (t) => { counts.measures += 1; return { width: 7 * t.length }; };
        if (k === 'drawImage') return () => { counts.images += 1; };
        return () => {};
      },
      set: (o, k, v) => {
        if (k === 'shadowBlur' && v > 0) counts.shadows += 1;
        o[k] = v;
        return true;
      },
    });
    return { width, height, getContext: () => ctx };
  };
  return { counts, make };
}

// A practice run into its steady part; then `frames` more frames drawn, with
// what they cost.
function frameCost(name, seconds, frames, { settled = false } = {}) {
  const random = seeded(3);
  const st = createFieldState(460, 640, 0, false, random);
  selectPractice(st, findPractice(name));
  st.waiting = false;
  const { counts, make } = recorder();
  const cache = createSpriteCache(1, make);
  const ctx = make().getContext();
  const io = { random };
  for (let i = 0; i < seconds * 60; i++) drawFrame(ctx, st, stepFrame(st, 1 / 60, io), cache);
  // a colour already where it is going
  if (settled) st.bgColor = [...st.targetBgColor];
  drawFrame(ctx, st, stepFrame(st, 1 / 60, io), cache);
  const before = { ...counts };
  for (let i = 0; i < frames; i++) drawFrame(ctx, st, stepFrame(st, 1 / 60, io), cache);
  return Object.fromEntries(Object.keys(counts).map((k) => [k, counts[k] - before[k]]));
}

describe('drawing a frame', () => {
  it.each(DRAWN_MOMENTS)('%s: no gradient, shadow or text is made anew frame by frame once the colour has settled', (name, seconds) => {
    const cost = frameCost(name, seconds, 30, { settled: true });
    expect(cost).toMatchObject({ gradients: 0, shadows: 0, text: 0, measures: 0 });
    // the background, 70 particles and the words: copies of pictures made once
    expect(cost.images).toBeGreaterThanOrEqual(30 * 72);
  });

  it('paints the background again while its colour moves, and only then', () => {
    const moving = frameCost('Box Breath', 3.02, 10);
    // two gradients each time the colour has moved on
    expect(moving.gradients).toBeGreaterThanOrEqual(2 * 8);
    const still = frameCost('Box Breath', 3.5, 10, { settled: true });
    expect(still.gradients).toBe(0);
  });

  it('keeps no picture of words drawn before the page font has arrived', () => {
    let ready = false;
    vi.stubGlobal('document', { fonts: { check: () => ready } });
    try {
      const st = createFieldState(460, 640, 0, false, seeded(1));
      selectPractice(st, findPractice('Box Breath'));
      st.waiting = false;
      const { make } = recorder();
      const cache = createSpriteCache(1, make);
      const ctx = make().getContext();
      const frame = () => drawFrame(ctx, st, stepFrame(st, 1 / 60, {}), cache);
      for (let i = 0; i < 60; i++) frame(); // the name fades in
      expect([...cache.words.keys()]).toEqual([]);
      ready = true;
      frame();
      expect([...cache.words.keys()].some((k) => k.endsWith('|Box Breath'))).toBe(true);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
