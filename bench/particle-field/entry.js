// Times one frame of the practice canvas (engine step and drawing) in the
// browser, frame by frame, with the canvas flushed after each frame.
import { findPractice } from '../../ui/src/lib/catalogue.js';
import { createFieldState, drawFrame, selectPractice, stepFrame } from '../../ui/src/lib/engine.js';
import { createSpriteCache, particleColour } from '../../ui/src/lib/particles.js';

// The particles drawn the direct way: two fresh radial gradients each.
function drawParticlesDirect(ctx, particles, bg, boost) {
  for (const pt of particles) {
    const { hue, sat, light, alpha: a } = particleColour(pt, bg, boost);
    const r = pt.size;
    const halo = ctx.createRadialGradient(pt.x, pt.y, 0.5 * r, pt.x, pt.y, 5 * r);
    halo.addColorStop(0, `hsla(${hue}, ${sat}%, ${light}%, ${0.15 * a})`);
    halo.addColorStop(1, `hsla(${hue}, ${sat}%, ${light}%, 0)`);
    ctx.fillStyle = halo;
    ctx.fillRect(pt.x - 5 * r, pt.y - 5 * r, 10 * r, 10 * r);
    const body = ctx.createRadialGradient(pt.x - 0.3 * r, pt.y - 0.3 * r, 0.1 * r, pt.x, pt.y, r);
    body.addColorStop(0, `hsla(${hue}, ${Math.max(sat - 15, 20)}%, ${Math.min(light + 25, 95)}%, ${a})`);
    body.addColorStop(0.4, `hsla(${hue}, ${sat}%, ${light}%, ${a})`);
    body.addColorStop(0.8, `hsla(${hue}, ${sat + 5}%, ${Math.max(light - 10, 15)}%, ${a})`);
    body.addColorStop(1, `hsla(${hue}, ${sat + 10}%, ${Math.max(light - 20, 10)}%, ${0.6 * a})`);
    ctx.fillStyle = body;
    ctx.beginPath();
    ctx.arc(pt.x, pt.y, r, 0, Math.PI * 2);
    ctx.fill();
  }
}

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};

window.runBench = async ({ practice, frames, dpr, direct = false, none = false }) => {
  await document.fonts.load('500 15px Poppins').catch(() => {});
  const canvas = document.getElementById('c');
  canvas.width = 460 * dpr;
  canvas.height = 640 * dpr;
  const ctx = canvas.getContext('2d', { willReadFrequently: false });
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  const st = createFieldState(460, 640, 0, false);
  selectPractice(st, findPractice(practice));
  st.waiting = false;
  const sprites = createSpriteCache(dpr);
  const dt = 1 / 60;
  // past the intro, into the practice proper
  for (let i = 0; i < 200; i++) stepFrame(st, dt, {});
  const step = [];
  const total = [];
  for (let i = 0; i < frames; i++) {
    const t0 = performance.now();
    const info = stepFrame(st, dt, {});
    const t1 = performance.now();
    if (direct || none) {
      const keep = st.particles;
      st.particles = [];
      drawFrame(ctx, st, info, sprites);
      st.particles = keep;
      if (direct) drawParticlesDirect(ctx, st.particles, st.bgColor, st.technique.visual.brightnessBoost || 0);
    } else {
      drawFrame(ctx, st, info, sprites);
    }
    ctx.getImageData(0, 0, 1, 1); // makes the canvas render now
    const t2 = performance.now();
    step.push(t1 - t0);
    total.push(t2 - t0);
  }
  return {
    stepP50: quantile(step, 0.5),
    stepP99: quantile(step, 0.99),
    frameP50: quantile(total, 0.5),
    frameP99: quantile(total, 0.99),
    sprites: sprites.made,
  };
};
