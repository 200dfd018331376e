import { describe, expect, it } from 'vitest';
import { findPractice } from '../../src/practice/catalogue.js';
import {
  LAYERS, RING_LENGTH, createFieldState, drawLayers, selectPractice, stepFrame,
} from '../../src/practice/engine.js';
import { ringPoint } from '../../src/practice/engine/draw.js';
import { createSpriteCache } from '../../src/practice/particles.js';
import { DRAWN_MOMENTS } from './moments.js';
import { seeded } from './seeded.js';

// A 2D context that records its calls (name and arguments) and the colour
// stops of its gradients.
function recording() {
  const calls = [];
  const ctx = new Proxy({}, {
    get: (o, k) => {
      if (k in o) return o[k];
      if (k === 'measureText') return (t) => ({ width: 7 * t.length });
      if (k === 'createLinearGradient' || k === 'createRadialGradient') {
        return () => ({ addColorStop: (_, c) => calls.push(['stop', c]) });
      }
      return (...args) => calls.push([k, ...args]);
    },
    set: (o, k, v) => {
      o[k] = v;
      return true;
    },
  });
  return { ctx, calls };
}

// A practice drawn on recording layers, frame by frame.
function layered(name, { seed = 3 } = {}) {
  const random = seeded(seed);
  const st = createFieldState(460, 640, 0, false, random);
  selectPractice(st, findPractice(name));
  st.waiting = false;
  // the pictures the layers are copied from: sprites, words, the background's gradients
  const pictures = recording();
  const cache = createSpriteCache(1, (w, h) => ({ width: w, height: h, getContext: () => pictures.ctx }));
  const rec = {
    background: recording(), field: recording(), words: recording(),
    top: LAYERS.top.map((rect) => ({ ...recording(), rect })),
  };
  const layers = {
    background: rec.background.ctx, field: rec.field.ctx, words: rec.words.ctx,
    top: rec.top.map(({ ctx, rect }) => ({ ctx, rect })),
  };
  const io = { random };
  const all = () => [rec.background, rec.field, rec.words, ...rec.top];
  // the calls each layer took in one frame
  const frame = (exact = false) => {
    for (const r of [...all(), pictures]) r.calls.length = 0;
    const info = stepFrame(st, 1 / 60, io);
    drawLayers(layers, st, info, cache, exact);
    return {
      background: [...rec.background.calls], field: [...rec.field.calls], words: [...rec.words.calls],
      top: rec.top.map((r) => [...r.calls]),
      pictures: [...pictures.calls],
    };
  };
  const run = (seconds) => {
    const out = [];
    for (let i = 0; i < Math.round(seconds * 60); i++) out.push(frame());
    return out;
  };
  return { st, frame, run };
}

const named = (calls, name) => calls.filter((c) => c[0] === name);
const area = ([, , , w, h]) => w * h;

describe('drawing a frame on layers', () => {
  it.each(DRAWN_MOMENTS)('%s: each frame clears on the field exactly the box its last frame drew in', (name, seconds) => {
    const p = layered(name);
    p.run(seconds);
    let drawn = null;
    for (const f of p.run(2)) {
      const clears = named(f.field, 'clearRect');
      if (drawn) {
        expect(clears).toHaveLength(1);
        const [, x, y, w, h] = clears[0];
        for (const [, , dx, dy, dw, dh] of drawn) {
          expect(dx).toBeGreaterThanOrEqual(x);
          expect(dy).toBeGreaterThanOrEqual(y);
          expect(dx + dw).toBeLessThanOrEqual(x + w);
          expect(dy + dh).toBeLessThanOrEqual(y + h);
        }
      }
      drawn = named(f.field, 'drawImage');
      expect(drawn.length).toBeGreaterThanOrEqual(70);
    }
  });

  it('paints the background, the dots and the whole ring again in few frames while the colour moves', () => {
    const p = layered('Box Breath');
    p.run(3 + 4 + 3.9); // the hold before the exhale: the colour has nearly come to rest
    const moving = p.run(4.5); // the exhale's colour moves in
    const painted = moving.map((f) => named(f.background, 'drawImage').length > 0);
    const whole = moving.map((f) => f.top.some((calls, i) => named(calls, 'clearRect')
      .some((c) => area(c) === area([0, ...LAYERS.top[i]]))));
    // each such frame repaints the whole window: one frame in seven at most,
    // where every frame used to copy the whole background
    const full = moving.filter((f, i) => painted[i] || whole[i]).length;
    expect(painted.filter(Boolean).length).toBeGreaterThan(3);
    expect(full).toBeLessThan(moving.length / 7);
    // between those, the ring's tip alone: small boxes on the strips it crosses
    const tips = moving.filter((f, i) => !whole[i]).flatMap((f) => f.top.flatMap((calls) => named(calls, 'clearRect')));
    expect(tips.length).toBeGreaterThan(0.8 * moving.length);
    for (const c of tips) expect(area(c)).toBeLessThan(15 * 15);
  });

  it('draws the words only when a line or its opacity changes', () => {
    const p = layered('Box Breath');
    p.run(3 + 2); // the label has faded in
    const steady = p.run(1.5);
    expect(steady.filter((f) => f.words.length > 0).length).toBeLessThanOrEqual(3);
    // the change to "hold" crossfades the labels: the layer is drawn at each frame of it
    const change = p.run(1);
    expect(change.filter((f) => named(f.words, 'drawImage').length > 0).length).toBeGreaterThanOrEqual(14);
  });

  it('paints a picture coming to rest in its exact colours', () => {
    const p = layered('Box Breath');
    p.run(3 + 5);
    p.st.paused = true;
    p.run(0.5);
    p.st.bgColor = [...p.st.targetBgColor];
    const last = p.frame(true);
    const [h, s, l] = p.st.targetBgColor;
    expect(named(last.background, 'drawImage')).toHaveLength(1);
    expect(named(last.pictures, 'stop').map((c) => c[1])).toContain(`hsl(${h}, ${s}%, ${l}%)`);
    // nothing more to draw on the next frame: the same picture
    const again = p.frame(true);
    expect(again.background).toEqual([]);
    expect(again.top.flat()).toEqual([]);
  });
});

describe('the progress ring', () => {
  it('runs once around the panel without a gap, 1.5 px inside its edges', () => {
    const start = ringPoint(0);
    expect(start[0]).toBeCloseTo(17.5, 9);
    expect(start[1]).toBeCloseTo(1.5, 9);
    const end = ringPoint(RING_LENGTH);
    expect(end[0]).toBeCloseTo(start[0], 6);
    expect(end[1]).toBeCloseTo(start[1], 6);
    let prev = start;
    for (let d = 0.25; d <= RING_LENGTH; d += 0.25) {
      const pt = ringPoint(d);
      // a step along the ring moves as far as the step, never more
      expect(Math.hypot(pt[0] - prev[0], pt[1] - prev[1])).toBeLessThanOrEqual(0.25 + 1e-9);
      expect(Math.hypot(pt[0] - prev[0], pt[1] - prev[1])).toBeGreaterThan(0.24);
      const inset = Math.min(pt[0], pt[1], 460 - pt[0], 640 - pt[1]);
      expect(inset).toBeGreaterThanOrEqual(1.5 - 1e-9);
      prev = pt;
    }
    // the corners: a quarter of a circle of radius 16 each
    const corner = ringPoint(460 - 35 + (Math.PI / 2) * 16);
    expect(corner[0]).toBeCloseTo(460 - 1.5, 9);
    expect(corner[1]).toBeCloseTo(17.5, 9);
  });

  it('lies on the strips of the top layer all the way round', () => {
    for (let d = 0; d <= RING_LENGTH; d += 1) {
      const [x, y] = ringPoint(d);
      // the stroke, 2 px wide, and its round cap: 1 px about the point
      const inside = ([rx, ry, rw, rh]) => x - 1 >= rx && x + 1 <= rx + rw && y - 1 >= ry && y + 1 <= ry + rh;
      const touching = ([rx, ry, rw, rh]) => x + 1 > rx && x - 1 < rx + rw && y + 1 > ry && y - 1 < ry + rh;
      // inside one strip, or where two meet and the strips together hold it
      const holders = LAYERS.top.filter(touching);
      expect(holders.some(inside) || holders.length === 2).toBe(true);
    }
  });
});
