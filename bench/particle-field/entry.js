// Times one frame of the practice canvas (engine step and drawing) in the
// browser, frame by frame, with the canvas flushed after each frame.
import { findPractice } from '../../ui/src/practice/catalogue.js';
import { createFieldState, drawFrame, selectPractice, stepFrame } from '../../ui/src/practice/engine.js';
import { createSpriteCache, particleColour } from '../../ui/src/practice/particles.js';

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

// The floor: what anyone would write first, 70 circles on a solid fill.
function drawNaive(ctx, particles) {
  ctx.fillStyle = 'rgb(27, 24, 32)';
  ctx.fillRect(0, 0, 460, 640);
  for (const pt of particles) {
    ctx.beginPath();
    ctx.arc(pt.x, pt.y, 2 * pt.size, 0, Math.PI * 2);
    ctx.fillStyle = 'rgba(200, 190, 255, 0.6)';
    ctx.fill();
  }
}

window.runBench = async ({ practice, frames, dpr, direct = false, none = false, naive = false }) => {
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
    if (naive) {
      drawNaive(ctx, st.particles);
    } else if (direct || none) {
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
    frameMean: total.reduce((a, b) => a + b, 0) / total.length,
    stepP50: quantile(step, 0.5),
    stepP99: quantile(step, 0.99),
    frameP50: quantile(total, 0.5),
    frameP99: quantile(total, 0.99),
    sprites: sprites.made,
  };
};

// A seeded source of random numbers, so that two builds of the drawing can
// be compared frame for frame.
function seeded(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

// The canvas as it stands `seconds` after Begin's overlay has gone (60 frames
// a second, particles from `seed`), as a PNG data URL: the same moment of the
// same practice in any build and any engine.
window.renderAt = async ({ practice, seconds, seed = 1, dpr = 1, waiting = false, paused = false, direct = false }) => {
  await document.fonts.load('500 15px Poppins').catch(() => {});
  await document.fonts.load('300 22px Poppins').catch(() => {});
  const canvas = document.getElementById('c');
  canvas.width = 460 * dpr;
  canvas.height = 640 * dpr;
  const ctx = canvas.getContext('2d');
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  const random = seeded(seed);
  const st = createFieldState(460, 640, 0, false, random);
  selectPractice(st, findPractice(practice));
  st.waiting = waiting;
  const sprites = createSpriteCache(dpr);
  const io = { random };
  const n = Math.round(seconds * 60);
  let info = stepFrame(st, 1 / 60, io);
  for (let i = 1; i < n; i++) {
    if (paused && i === n - 60) st.paused = true;
    info = stepFrame(st, 1 / 60, io);
  }
  if (direct) {
    const keep = st.particles;
    st.particles = [];
    drawFrame(ctx, st, info, sprites);
    st.particles = keep;
    drawParticlesDirect(ctx, st.particles, st.bgColor, st.technique.visual.brightnessBoost || 0);
  } else {
    drawFrame(ctx, st, info, sprites);
  }
  return canvas.toDataURL('image/png');
};
