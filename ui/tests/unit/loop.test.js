import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { findPractice } from '../../src/practice/catalogue.js';
import { LAYERS, createFieldState, selectPractice, startLoop } from '../../src/practice/engine.js';

// A 2D context that takes every call; it counts the background's copies over
// the whole canvas (one per drawing of a frame).
function fakeCanvas(log) {
  const ctx = new Proxy({}, {
    get: (o, k) => {
      if (k in o) return o[k];
      if (k === 'measureText') return (t) => ({ width: 6 * t.length });
      if (k === 'drawImage') return (...a) => { if (a[3] === 460 && a[4] === 640) log.frames += 1; };
      return () => ({ addColorStop() {} });
    },
    set: (o, k, v) => {
      o[k] = v;
      return true;
    },
  });
  return { width: 0, height: 0, getContext: () => ctx };
}

describe('frame loop', () => {
  let now;
  let queue;
  beforeEach(() => {
    now = 1000;
    queue = [];
    vi.stubGlobal('document', {
      hidden: false,
      addEventListener() {},
      removeEventListener() {},
      createElement: () => fakeCanvas({ frames: 0 }),
    });
    vi.stubGlobal('requestAnimationFrame', (f) => queue.push(f));
    vi.stubGlobal('cancelAnimationFrame', () => {});
    vi.spyOn(performance, 'now').mockImplementation(() => now);
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  // Runs the display's frames at 60 a second for `seconds`.
  const display = (seconds) => {
    for (let i = 0; i < Math.round(seconds * 60); i++) {
      now += 1000 / 60;
      const due = queue.splice(0);
      for (const f of due) f(now);
    }
  };

  it('draws the field under the overlay five times a second, drifting as far as at every frame', () => {
    const log = { frames: 0 };
    const stateRef = { current: createFieldState(460, 640, 0, false) };
    selectPractice(stateRef.current, findPractice('Box Breath'));
    let dimmed = true;
    const stop = startLoop(fakeCanvas(log), stateRef, { dimmed: () => dimmed });
    display(0.1);
    const t0 = stateRef.current.time;
    const f0 = log.frames;
    display(3);
    expect(log.frames - f0).toBeGreaterThanOrEqual(14);
    expect(log.frames - f0).toBeLessThanOrEqual(16);
    // the clock moved with the display, not 50 ms a drawing
    expect(stateRef.current.time - t0).toBeGreaterThan(2.7);
    expect(stateRef.current.time - t0).toBeLessThan(3.1);
    expect(stateRef.current.waiting).toBe(true);

    // Begin: every frame is drawn, each moves the clock by one frame
    dimmed = false;
    stateRef.current.waiting = false;
    const f1 = log.frames;
    const t1 = stateRef.current.time;
    display(1);
    expect(log.frames - f1).toBeGreaterThanOrEqual(59);
    expect(stateRef.current.time - t1).toBeCloseTo(1, 1);
    stop();
  });

  it('draws the first frame of the waiting field at once', () => {
    const log = { frames: 0 };
    const stateRef = { current: createFieldState(460, 640, 0, false) };
    const stop = startLoop(fakeCanvas(log), stateRef, { dimmed: () => true });
    display(1 / 60);
    expect(log.frames).toBe(1);
    stop();
  });

  it('sizes each layer to its place on the panel and draws on it in panel coordinates', () => {
    vi.stubGlobal('window', { devicePixelRatio: 2 });
    // canvases that remember their transform and where they were cleared
    const layer = () => {
      const c = { width: 0, height: 0, clears: [] };
      const ctx = new Proxy({}, {
        get: (o, k) => {
          if (k in o) return o[k];
          if (k === 'setTransform') return (...m) => { c.transform = m; };
          if (k === 'clearRect') return (...r) => c.clears.push(r);
          if (k === 'measureText') return (t) => ({ width: 6 * t.length });
          return () => ({ addColorStop() {} });
        },
        set: (o, k, v) => {
          o[k] = v;
          return true;
        },
      });
      c.getContext = () => ctx;
      return c;
    };
    const canvases = { background: layer(), field: layer(), words: layer(), top: LAYERS.top.map(layer) };
    const stateRef = { current: createFieldState(460, 640, 0, false) };
    selectPractice(stateRef.current, findPractice('Box Breath'));
    stateRef.current.waiting = false;
    const stop = startLoop(canvases, stateRef, {});
    display(5);
    const placed = [[canvases.words, LAYERS.words], ...canvases.top.map((c, i) => [c, LAYERS.top[i]])];
    for (const [c, [x, y, w, h]] of placed) {
      expect([c.width, c.height]).toEqual([2 * w, 2 * h]);
      expect(c.transform).toEqual([2, 0, 0, 2, -2 * x, -2 * y]);
    }
    expect([canvases.field.width, canvases.field.height]).toEqual([920, 1280]);
    // the ring's tip, drawn at every frame once the intro is over, on the strip along the top
    expect(canvases.top[0].clears.length).toBeGreaterThan(50);
    stop();
  });
});
