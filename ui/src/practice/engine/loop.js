// The frame loop of the practice canvas.
import { H, W, clearSpriteCache, createSpriteCache } from '../particles.js';
import { LAYERS, drawFrame, drawLayers } from './draw.js';
import { frameDt, isAtRest, restartFieldState, settle, stepFrame } from './step.js';

// The drawing loop of the practice screen. `stateRef.current` holds the engine
// state; each start rebuilds it (new particles, same practice and progress).
// Frames are requested only while the picture can change:
// - while the page is hidden none are, and they go on where they were when it
//   is shown again;
// - once a paused picture has come to rest, its last frame stays on the
//   canvas until `wake()` (the screen calls it when it resumes);
// - while `io.covered()` answers true (a layer hides the whole canvas),
//   nothing is drawn until `wake()`;
// - while `io.dimmed()` answers true (the start overlay lies over the
//   waiting field and dims it), the field is drawn at most every
//   DIMMED_FRAME_MS: its particles drift a pixel or two in that time, and
//   every drawing of the canvas repaints the whole overlay over it.
// `canvas` is one canvas for the whole frame, or the stacked layers
// { background, field, words, top: [four strips] }, each canvas placed on the
// panel where LAYERS says (see drawLayers).
// Returns the stop function; `stop.wake()` asks for frames again.
export const DIMMED_FRAME_MS = 200;
const MAX_STEP = 0.05;
const DIMMED_STEPS_MAX = 8;

export function startLoop(canvas, stateRef, io = {}) {
  const dpr = (typeof window !== 'undefined' && window.devicePixelRatio) || 1;
  const single = typeof canvas.getContext === 'function';
  // a context that draws in panel coordinates on a canvas placed at `rect`
  const context = (c, [x, y, w, h] = [0, 0, W, H]) => {
    c.width = Math.round(w * dpr);
    c.height = Math.round(h * dpr);
    const g = c.getContext('2d');
    g.setTransform(dpr, 0, 0, dpr, -x * dpr, -y * dpr);
    return g;
  };
  const ctx = single ? context(canvas) : null;
  const layers = single ? null : {
    background: context(canvas.background, LAYERS.background),
    field: context(canvas.field, LAYERS.field),
    words: context(canvas.words, LAYERS.words),
    top: LAYERS.top.map((rect, i) => ({ ctx: context(canvas.top[i], rect), rect })),
  };
  stateRef.current = restartFieldState(stateRef.current);
  const sprites = createSpriteCache(dpr);
  let last = performance.now();
  let raf = 0;
  let stopped = false;
  let drawn = false;

  const frame = (now) => {
    raf = 0;
    if (stopped) return;
    if (io.covered && io.covered()) return;
    const st = stateRef.current;
    const dimmed = io.dimmed && io.dimmed();
    // a few ms early still counts: frames come at the display's pace
    if (dimmed && drawn && now - last < DIMMED_FRAME_MS - 5) {
      raf = document.hidden ? 0 : requestAnimationFrame(frame);
      return;
    }
    let info;
    if (dimmed) {
      // the waiting field's clock moves on by the whole time since it was
      // last drawn, in steps of at most 50 ms: it drifts as fast as when
      // drawn at every frame
      const elapsed = Math.max(0, now - last) / 1000;
      const n = Math.min(DIMMED_STEPS_MAX, Math.max(1, Math.ceil(elapsed / MAX_STEP - 1e-9)));
      for (let i = 0; i < n; i++) info = stepFrame(st, Math.min(elapsed / n, MAX_STEP), io);
    } else {
      info = stepFrame(st, Math.max(0, frameDt(now, last)), io);
    }
    last = now;
    if (info.ended) {
      stopped = true;
      clearSpriteCache(sprites);
      return;
    }
    const resting = isAtRest(st);
    if (resting) settle(st);
    if (single) drawFrame(ctx, st, info, sprites);
    else drawLayers(layers, st, info, sprites, resting);
    drawn = true;
    if (!resting && !document.hidden) raf = requestAnimationFrame(frame);
  };
  const wake = () => {
    if (stopped || raf || document.hidden) return;
    last = performance.now();
    raf = requestAnimationFrame(frame);
  };
  const onVisibility = () => {
    if (stopped) return;
    if (document.hidden) {
      if (raf) cancelAnimationFrame(raf);
      raf = 0;
      clearSpriteCache(sprites);
    } else {
      // the sprites are gone: draw the picture once more even if it rests
      wake();
    }
  };
  document.addEventListener('visibilitychange', onVisibility);
  raf = requestAnimationFrame(frame);

  function stop() {
    stopped = true;
    if (raf) cancelAnimationFrame(raf);
    raf = 0;
    document.removeEventListener('visibilitychange', onVisibility);
    clearSpriteCache(sprites);
  }
  stop.wake = wake;
  return stop;
}
