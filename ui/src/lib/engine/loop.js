// The frame loop of the practice canvas.
import { H, W, clearSpriteCache, createSpriteCache } from '../particles.js';
import { drawFrame } from './draw.js';
import { frameDt, restartFieldState, stepFrame } from './step.js';

// The drawing loop of the practice screen. `stateRef.current` holds the engine
// state; each start rebuilds it (new particles, same practice and progress).
// Frames stop while the page is hidden and go on where they were when it is
// shown again. Returns the stop function.
export function startLoop(canvas, stateRef, io) {
  const dpr = (typeof window !== 'undefined' && window.devicePixelRatio) || 1;
  canvas.width = Math.round(W * dpr);
  canvas.height = Math.round(H * dpr);
  const ctx = canvas.getContext('2d');
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  stateRef.current = restartFieldState(stateRef.current);
  const sprites = createSpriteCache(dpr);
  let last = performance.now();
  let raf = 0;
  let stopped = false;

  const frame = (now) => {
    raf = 0;
    if (stopped) return;
    const st = stateRef.current;
    const dt = frameDt(now, last);
    last = now;
    const info = stepFrame(st, Math.max(0, dt), io);
    if (info.ended) {
      stopped = true;
      clearSpriteCache(sprites);
      return;
    }
    drawFrame(ctx, st, info, sprites);
    if (!document.hidden) raf = requestAnimationFrame(frame);
  };
  const onVisibility = () => {
    if (stopped) return;
    if (document.hidden) {
      if (raf) cancelAnimationFrame(raf);
      raf = 0;
      clearSpriteCache(sprites);
    } else if (!raf) {
      last = performance.now();
      raf = requestAnimationFrame(frame);
    }
  };
  document.addEventListener('visibilitychange', onVisibility);
  raf = requestAnimationFrame(frame);

  return function stop() {
    stopped = true;
    if (raf) cancelAnimationFrame(raf);
    raf = 0;
    document.removeEventListener('visibilitychange', onVisibility);
    clearSpriteCache(sprites);
  };
}
