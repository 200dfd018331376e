// The field of glowing particles that moves with the breath.
import { motionForce } from './motion.js';
import { H, W } from './size.js';
import { ease } from './tween.js';

export { H, W };
export const PARTICLE_COUNT = 70;

export function createParticle(width = W, height = H, random = Math.random) {
  const angle = random() * Math.PI * 2;
  const dist = 30 + 120 * random();
  const x = width / 2 + Math.cos(angle) * dist;
  const y = height / 2 + Math.sin(angle) * dist;
  return {
    x,
    y,
    vx: 0,
    vy: 0,
    baseSize: 1.5 + 1.5 * random(),
    size: 1.5 + 1.5 * random(),
    opacity: 0.3 + 0.4 * random(),
    noiseOffsetX: 1000 * random(),
    noiseOffsetY: 1000 * random(),
    homeX: x,
    homeY: y,
    side: x < width / 2 ? -1 : 1,
  };
}

const MOTION = {
  t: 0, dt: 0, T: 'hold', p: 0, label: '', r: 0, promptIndex: 0, cx: 0, cy: 0,
  d: 0, ux: 0, uy: 0, nx: 0, ny: 0, ox: 0, oy: 0, random: Math.random, fx: 0, fy: 0,
};

// One step of every particle. `f` carries the frame's inputs:
// t, dt, T ("inhale" | "hold" | "exhale"), p, label, r, promptIndex, motion,
// introDone, done, doneTime, random.
export function stepParticles(particles, noise, f) {
  const cx = W / 2;
  const cy = H / 2;
  const { t, dt } = f;
  const random = f.random || Math.random;
  // One record of the frame's inputs for every particle's motion, and its
  // answer, kept for all frames: a frame at 60 per second makes no garbage,
  // which the page's collector would let pile up to tens of MB between its
  // rounds.
  const s = MOTION;
  s.t = t;
  s.dt = dt;
  s.T = f.T;
  s.p = f.p;
  s.label = f.label || '';
  s.r = f.r || 0;
  s.promptIndex = f.promptIndex || 0;
  s.cx = cx;
  s.cy = cy;
  s.random = random;
  for (const pt of particles) {
    const ox = pt.noiseOffsetX;
    const oy = pt.noiseOffsetY;
    const d = Math.sqrt((cx - pt.x) ** 2 + (cy - pt.y) ** 2) + 0.1;
    const ux = (cx - pt.x) / d;
    const uy = (cy - pt.y) / d;
    const nx = 0.8 * noise(ox + 0.3 * t, oy);
    const ny = 0.8 * noise(ox, oy + 0.3 * t);
    let fx = 0;
    let fy = 0;

    if (f.done) {
      const tau = f.doneTime;
      if (tau < 1.2) {
        const g = (1.2 - tau) / 1.2;
        fx = -2.5 * g * ux + 0.5 * nx;
        fy = -2.5 * g * uy + 0.5 * ny - 0.3 * g;
        pt.opacity = ease(pt.opacity, 0.7 + 0.25 * g, 5 * dt);
        pt.size = ease(pt.size, pt.baseSize * (1.3 + 0.5 * g), 4 * dt);
      } else if (tau < 3.5) {
        const g = (tau - 1.2) / 2.3;
        const a = Math.atan2(pt.y - cy, pt.x - cx);
        fx = 0.3 * (1 - g) * Math.cos(a + Math.PI / 2) + 0.2 * nx;
        fy = 0.3 * (1 - g) * Math.sin(a + Math.PI / 2) + 0.2 * ny;
        pt.opacity = ease(pt.opacity, 0.5 - 0.15 * g, 1.5 * dt);
      } else {
        const g = Math.min((tau - 3.5) / 3, 1);
        pt.vx *= 0.92 + 0.07 * g;
        pt.vy *= 0.92 + 0.07 * g;
        pt.opacity = ease(pt.opacity, 0.15 * (1 - g), dt);
        fx = 0.1 * nx;
        fy = 0.1 * ny;
      }
    } else if (!f.introDone) {
      fx = 0.3 * nx;
      fy = 0.3 * ny;
      pt.opacity = ease(pt.opacity, 0.35, 2 * dt);
    } else {
      s.d = d;
      s.ux = ux;
      s.uy = uy;
      s.nx = nx;
      s.ny = ny;
      s.ox = ox;
      s.oy = oy;
      motionForce(f.motion, pt, s);
      fx = s.fx;
      fy = s.fy;
    }

    pt.vx = 0.92 * pt.vx + fx * dt * 8;
    pt.vy = 0.92 * pt.vy + fy * dt * 8;
    const speed = Math.sqrt(pt.vx * pt.vx + pt.vy * pt.vy);
    if (speed > 1.8) {
      pt.vx *= 1.8 / speed;
      pt.vy *= 1.8 / speed;
    }
    pt.x += pt.vx;
    pt.y += pt.vy;
    if (pt.x < -20) pt.vx += 0.5;
    if (pt.x > W + 20) pt.vx -= 0.5;
    if (pt.y < -20) pt.vy += 0.5;
    if (pt.y > H + 20) pt.vy -= 0.5;
  }
}

// ---------------------------------------------------------------- drawing

// The particles are drawn from pre-rendered glow sprites, one per colour, so a
// frame costs one image copy per particle instead of two fresh gradients. A
// sprite holds the halo (radius 0.5r to 5r) and the lit body (radius r) of a
// particle of radius SPRITE_R at full alpha; each particle scales it to its
// own size and draws it at its own alpha.
const SPRITE_R = 5;
const SPRITE_HALF = 5 * SPRITE_R;
const MAX_SPRITES = 96;

// The pictures a drawing keeps between frames: the particles' sprites, and
// the engine's background, words and wrapped lines (engine/draw.js). `scale` is the
// device pixel ratio; `makeCanvas(width, height)` gives an off-screen canvas.
export function createSpriteCache(scale = 1, makeCanvas = defaultCanvas) {
  return {
    scale, makeCanvas, sprites: new Map(), made: 0, background: null, words: new Map(), lines: new Map(), light: null,
    layers: null, backgroundSmall: null,
  };
}

function defaultCanvas(width, height = width) {
  if (typeof OffscreenCanvas !== 'undefined') return new OffscreenCanvas(width, height);
  const c = document.createElement('canvas');
  c.width = width;
  c.height = height;
  return c;
}

export function clearSpriteCache(cache) {
  cache.sprites.clear();
  cache.background = null;
  cache.words.clear();
  cache.lines.clear();
  cache.light = null;
  cache.layers = null;
  cache.backgroundSmall = null;
}

// hue in [-10, 370), saturation and lightness in [0, 100]
const spriteKey = (hue, sat, light) => ((hue + 20) * 1000 + sat) * 1000 + light;

function sprite(cache, hue, sat, light) {
  const key = spriteKey(hue, sat, light);
  let s = cache.sprites.get(key);
  if (s) return s;
  const px = Math.ceil(2 * SPRITE_HALF * cache.scale);
  // The background colour drifts all the time, so sprites come and go: the
  // oldest one's canvas is painted anew rather than left to the collector,
  // which does not see the size of a canvas's pixels and lets them pile up.
  if (cache.sprites.size >= MAX_SPRITES) {
    const oldest = cache.sprites.keys().next().value;
    s = cache.sprites.get(oldest);
    cache.sprites.delete(oldest);
  } else {
    s = cache.makeCanvas(px);
  }
  const g = s.getContext('2d');
  g.setTransform(1, 0, 0, 1, 0, 0);
  g.clearRect(0, 0, px, px);
  g.scale(px / (2 * SPRITE_HALF), px / (2 * SPRITE_HALF));
  const c = SPRITE_HALF;
  const r = SPRITE_R;
  const halo = g.createRadialGradient(c, c, 0.5 * r, c, c, 5 * r);
  halo.addColorStop(0, `hsla(${hue}, ${sat}%, ${light}%, 0.15)`);
  halo.addColorStop(1, `hsla(${hue}, ${sat}%, ${light}%, 0)`);
  g.fillStyle = halo;
  g.fillRect(0, 0, 2 * c, 2 * c);
  const body = g.createRadialGradient(c - 0.3 * r, c - 0.3 * r, 0.1 * r, c, c, r);
  body.addColorStop(0, `hsla(${hue}, ${Math.max(sat - 15, 20)}%, ${Math.min(light + 25, 95)}%, 1)`);
  body.addColorStop(0.4, `hsla(${hue}, ${sat}%, ${light}%, 1)`);
  body.addColorStop(0.8, `hsla(${hue}, ${sat + 5}%, ${Math.max(light - 10, 15)}%, 1)`);
  body.addColorStop(1, `hsla(${hue}, ${sat + 10}%, ${Math.max(light - 20, 10)}%, 0.6)`);
  g.fillStyle = body;
  g.beginPath();
  g.arc(c, c, r, 0, Math.PI * 2);
  g.fill();
  cache.sprites.set(key, s);
  cache.made += 1;
  return s;
}

// The colour of one particle over the background [h, s, l].
export function particleColour(pt, bg, boost = 0) {
  const [h, s, l] = bg;
  const ox = pt.noiseOffsetX;
  return {
    hue: h + ((ox % 20) - 10),
    sat: Math.min(s + 50, 90),
    light: Math.min(l + 50 + 100 * boost, 85),
    alpha: Math.min(pt.opacity + 0.1, 0.75),
  };
}

// Draws the particles; answers whether a glow reached into the square of
// side `corner` at a corner of the canvas. A `box` ({x0, y0, x1, y1}) grows
// to hold every picture drawn.
export function drawParticles(ctx, particles, bg, boost, cache, corner = 0, box = null) {
  const prevAlpha = ctx.globalAlpha;
  const h = bg[0];
  const s = bg[1];
  const l = bg[2];
  // the same for every particle (particleColour, without its record)
  const sat = Math.round(Math.min(s + 50, 90));
  const light = Math.round(Math.min(l + 50 + 100 * boost, 85));
  let inCorner = false;
  for (const pt of particles) {
    const r = pt.size;
    const alpha = Math.min(pt.opacity + 0.1, 0.75);
    if (!(r > 0) || alpha <= 0) continue;
    const img = sprite(cache, Math.round(h + ((pt.noiseOffsetX % 20) - 10)), sat, light);
    const half = SPRITE_HALF * (r / SPRITE_R);
    const x0 = pt.x - half;
    const y0 = pt.y - half;
    ctx.globalAlpha = alpha;
    ctx.drawImage(img, x0, y0, 2 * half, 2 * half);
    if (box) {
      if (x0 < box.x0) box.x0 = x0;
      if (y0 < box.y0) box.y0 = y0;
      if (x0 + 2 * half > box.x1) box.x1 = x0 + 2 * half;
      if (y0 + 2 * half > box.y1) box.y1 = y0 + 2 * half;
    }
    if ((x0 < corner || x0 + 2 * half > W - corner) && (y0 < corner || y0 + 2 * half > H - corner)) inCorner = true;
  }
  ctx.globalAlpha = prevAlpha;
  return inCorner;
}
