// The drawing of one frame of the practice canvas.
import { H, W, drawParticles } from '../particles.js';
import { ringProgress } from './step.js';

export function wrapText(ctx, text, maxWidth) {
  const words = text.split(' ');
  const lines = [];
  let line = '';
  for (const word of words) {
    if (line === '') {
      line = word;
    } else if (ctx.measureText(`${line} ${word}`).width < maxWidth) {
      line = `${line} ${word}`;
    } else {
      lines.push(line);
      line = word;
    }
  }
  if (line !== '') lines.push(line);
  return lines;
}

const font = (weight, size) => `${weight} ${size}px Poppins, sans-serif`;

// The background and its glow: two gradients over the whole canvas. They
// are smooth, so they are painted into a small canvas, and that is stretched
// once into a canvas of the frame's size with the panel's corners cut out.
// A frame copies that picture; it is painted again only when the colour has
// moved by more than BG_STEP (a fraction of one step of a colour channel).
const BG_SCALE = 0.25;
const BG_STEP = 0.1;

function paintBackground(g, h, s, l) {
  const bg = g.createLinearGradient(0, 0, 0, H);
  bg.addColorStop(0, `hsl(${h}, ${Math.min(s + 15, 45)}%, ${l + 6}%)`);
  bg.addColorStop(0.5, `hsl(${h}, ${s}%, ${l}%)`);
  bg.addColorStop(1, `hsl(${h}, ${Math.max(s - 5, 5)}%, ${Math.max(l - 3, 5)}%)`);
  g.fillStyle = bg;
  g.fillRect(0, 0, W, H);

  const glow = g.createRadialGradient(W / 2, 0.35 * H, 0, W / 2, 0.35 * H, 0.5 * H);
  glow.addColorStop(0, `hsla(${h}, ${Math.min(s + 30, 60)}%, ${l + 10}%, 0.2)`);
  glow.addColorStop(0.6, `hsla(${h}, ${Math.min(s + 15, 50)}%, ${l + 4}%, 0.06)`);
  glow.addColorStop(1, `hsla(${h}, ${s}%, ${l}%, 0)`);
  g.fillStyle = glow;
  g.fillRect(0, 0, W, H);
}

const hueGap = (a, b) => {
  const d = Math.abs(a - b) % 360;
  return Math.min(d, 360 - d);
};

function drawBackground(ctx, cache, h, s, l) {
  if (!cache || !cache.makeCanvas) {
    paintBackground(ctx, h, s, l);
    return;
  }
  let bg = cache.background;
  if (!bg) {
    const small = cache.makeCanvas(Math.round(W * BG_SCALE), Math.round(H * BG_SCALE));
    const sg = small.getContext('2d');
    sg.setTransform(BG_SCALE, 0, 0, BG_SCALE, 0, 0);
    const full = cache.makeCanvas(Math.round(W * cache.scale), Math.round(H * cache.scale));
    const fg = full.getContext('2d');
    fg.setTransform(cache.scale, 0, 0, cache.scale, 0, 0);
    bg = { small, sg, full, fg, colour: null, painted: 0 };
    cache.background = bg;
  }
  const c = bg.colour;
  if (!c || hueGap(c[0], h) > BG_STEP || Math.abs(c[1] - s) > BG_STEP || Math.abs(c[2] - l) > BG_STEP) {
    paintBackground(bg.sg, h, s, l);
    bg.fg.globalCompositeOperation = 'copy';
    bg.fg.drawImage(bg.small, 0, 0, W, H);
    bg.fg.globalCompositeOperation = 'source-over';
    cutCorners(bg.fg);
    bg.colour = [h, s, l];
    bg.painted += 1;
  }
  // the corners stay clear: what was drawn there last frame goes
  const r = CORNER_RADIUS;
  ctx.clearRect(0, 0, r, r);
  ctx.clearRect(W - r, 0, r, r);
  ctx.clearRect(0, H - r, r, r);
  ctx.clearRect(W - r, H - r, r, r);
  ctx.drawImage(bg.full, 0, 0, W, H);
}

// The words on the canvas are drawn from pictures of them made once: a
// line of text in its font and colour at full opacity, placed on whole
// device pixels so that the copy matches the text drawn in place, and for
// the phase label a second picture of its glow alone. A frame copies them
// at the words' opacities.
const MAX_WORDS = 48;
const GLOW = { colour: '255, 245, 235', blur: 14, pad: 30 };
// How far the glow's text is drawn outside its picture: only its shadow,
// moved back by this offset, lands inside.
const GLOW_OFFSET = 4096;

// A picture made before the page's font has arrived would keep the fallback
// font: such a picture serves one frame only.
const fontReady = (f) => typeof document === 'undefined' || !document.fonts || !document.fonts.check
  || document.fonts.check(f);

function measureCtx(cache) {
  if (!cache.measure) cache.measure = cache.makeCanvas(1, 1).getContext('2d');
  return cache.measure;
}

function setText(g, weight, size) {
  g.font = font(weight, size);
  g.textAlign = 'center';
  g.textBaseline = 'middle';
  if ('letterSpacing' in g) g.letterSpacing = '1.5px';
}

// The lines of a text wrapped to `maxWidth` in a font, kept with the pictures.
function wrapped(ctx, cache, text, weight, size, maxWidth) {
  const key = `lines|${weight}|${size}|${maxWidth}|${text}`;
  let lines = cache.words.get(key);
  if (!lines) {
    const g = measureCtx(cache);
    setText(g, weight, size);
    lines = wrapText(g, text, maxWidth);
    if (fontReady(font(weight, size))) remember(cache, key, lines);
  }
  return lines;
}

function remember(cache, key, value) {
  if (cache.words.size >= MAX_WORDS) cache.words.clear();
  cache.words.set(key, value);
}

function wordPicture(ctx, cache, text, weight, size, rgb, y, glow) {
  const key = `${glow ? 'glow' : 'text'}|${weight}|${size}|${rgb}|${y}|${text}`;
  let pic = cache.words.get(key);
  if (pic) return pic;
  const k = cache.scale;
  const x = W / 2;
  const g0 = measureCtx(cache);
  setText(g0, weight, size);
  const m = g0.measureText(text);
  const left = m.actualBoundingBoxLeft ?? m.width / 2;
  const right = m.actualBoundingBoxRight ?? m.width / 2;
  const pad = glow ? GLOW.pad : 2;
  const x0 = Math.floor((x - left - pad) * k);
  const x1 = Math.ceil((x + right + pad) * k);
  const y0 = Math.floor((y - size - pad) * k);
  const y1 = Math.ceil((y + size + pad) * k);
  const canvas = cache.makeCanvas(Math.max(1, x1 - x0), Math.max(1, y1 - y0));
  const g = canvas.getContext('2d');
  g.setTransform(k, 0, 0, k, -x0, -y0);
  setText(g, weight, size);
  if (glow) {
    g.shadowColor = `rgba(${GLOW.colour}, 1)`;
    g.shadowBlur = GLOW.blur;
    g.shadowOffsetX = GLOW_OFFSET;
    g.fillStyle = '#fff';
    g.fillText(text, x - GLOW_OFFSET / k, y);
  } else {
    g.fillStyle = `rgb(${rgb})`;
    g.fillText(text, x, y);
  }
  pic = { canvas, x: x0 / k, y: y0 / k, w: (x1 - x0) / k, h: (y1 - y0) / k };
  if (fontReady(font(weight, size))) remember(cache, key, pic);
  return pic;
}

// One line of text centred on the canvas at height y, at opacity `alpha`
// (0 to 1) of the colour `rgb` ("r, g, b"); with `glow`, the phase label's
// glow at opacity `glow` under it.
function drawWords(ctx, cache, text, weight, size, rgb, alpha, y, glow = 0) {
  if (!text) return;
  if (!cache || !cache.makeCanvas) {
    ctx.save();
    setText(ctx, weight, size);
    if (glow > 0) {
      ctx.shadowColor = `rgba(${GLOW.colour}, ${glow / Math.max(alpha, 1e-9)})`;
      ctx.shadowBlur = GLOW.blur;
    }
    ctx.fillStyle = `rgba(${rgb}, ${alpha})`;
    ctx.fillText(text, W / 2, y);
    ctx.restore();
    return;
  }
  const prev = ctx.globalAlpha;
  if (glow > 0) {
    const g = wordPicture(ctx, cache, text, weight, size, rgb, y, true);
    ctx.globalAlpha = Math.min(1, glow);
    ctx.drawImage(g.canvas, g.x, g.y, g.w, g.h);
  }
  if (alpha > 0) {
    const t = wordPicture(ctx, cache, text, weight, size, rgb, y, false);
    ctx.globalAlpha = Math.min(1, alpha);
    ctx.drawImage(t.canvas, t.x, t.y, t.w, t.h);
  }
  ctx.globalAlpha = prev;
}

const lines = (ctx, cache, text, weight, size, maxWidth) => {
  if (cache && cache.makeCanvas) return wrapped(ctx, cache, text, weight, size, maxWidth);
  ctx.save();
  setText(ctx, weight, size);
  const out = wrapText(ctx, text, maxWidth);
  ctx.restore();
  return out;
};

const WHITE = '255, 255, 255';
const WARM = '255, 245, 230';
const PROMPT = '255, 250, 240';

export function drawFrame(ctx, st, frame, sprites) {
  const [h, s, l] = st.bgColor;
  const tech = st.technique;
  const breathing = tech.kind === 'breathing';

  drawBackground(ctx, sprites, h, s, l);

  const motion = tech.visual.motion;
  if (motion === 'river' && st.introDone && !st.done) drawStream(ctx, st, h, s, l);
  if (motion === 'orbit' && st.introDone) drawCentreLight(ctx, st, sprites);

  const inCorner = drawParticles(ctx, st.particles, st.bgColor, tech.visual.brightnessBoost || 0, sprites,
    CORNER_RADIUS);

  if (!st.introDone) {
    drawWords(ctx, sprites, tech.name, 300, 22, WHITE, st.nameOpacity, 0.68 * H);
    drawWords(ctx, sprites, tech.subtitle, 300, 13, WHITE, st.subtitleOpacity, 0.68 * H + 24);
  } else if (st.done) {
    drawWords(ctx, sprites, 'well done', 300, 20, WARM, st.labelOpacity, 0.7 * H);
    if (st.doneTime > 1.8) {
      drawWords(ctx, sprites, 'take this calm with you', 300, 13, WARM, Math.min((st.doneTime - 1.8) * 0.9, 0.75),
        0.7 * H + 24);
    }
  } else if (!breathing) {
    if (frame.promptText) {
      const ls = lines(ctx, sprites, frame.promptText, 500, 17, W - 60);
      const top = 0.72 * H - ((ls.length - 1) * 24) / 2;
      ls.forEach((ln, i) => drawWords(ctx, sprites, ln, 500, 17, PROMPT, st.promptOpacity, top + i * 24));
    }
    lines(ctx, sprites, tech.instructions, 400, 12, W - 60)
      .forEach((ln, i) => drawWords(ctx, sprites, ln, 400, 12, WHITE, 0.7, 0.86 * H + i * 16));
  } else {
    const t = st.labelT;
    const e = t < 0.5 ? 2 * t * t : 1 - (2 - 2 * t) ** 2 / 2;
    const L = st.labelOpacity;
    // the glow's colour is at 0.55 L, and a shadow takes the text's opacity too
    if (t < 1 && st.prevLabel) {
      drawWords(ctx, sprites, st.prevLabel, 500, 15, WHITE, L * (1 - e), 0.72 * H, 0.55 * L * L * (1 - e));
    }
    if (st.shownLabel) drawWords(ctx, sprites, st.shownLabel, 500, 15, WHITE, L * e, 0.72 * H, 0.55 * L * L * e);
    lines(ctx, sprites, tech.instructions, 400, 12, W - 60)
      .forEach((ln, i) => drawWords(ctx, sprites, ln, 400, 12, WHITE, 0.9 * L, 0.79 * H + i * 16));
  }

  if (st.introDone && !st.done) {
    drawDots(ctx, st, h, s, l);
    drawRing(ctx, st, frame.p, h, s, l);
  }
  if (inCorner || !sprites || !sprites.makeCanvas) cutCorners(ctx);
}

// The panel's rounded corners (radius 16) are cut out of the canvas itself:
// four small areas, where a rounded clip of the element would make the web
// view compose the whole canvas through a mask. The background's picture
// comes with them cut; a frame cuts them again only when a particle's glow
// reached into one.
export const CORNER_RADIUS = 16;

function cutCorners(ctx) {
  const r = CORNER_RADIUS;
  ctx.save();
  ctx.globalCompositeOperation = 'destination-out';
  ctx.fillStyle = '#000';
  ctx.beginPath();
  ctx.moveTo(0, 0);
  ctx.lineTo(r, 0);
  ctx.arc(r, r, r, -Math.PI / 2, Math.PI, true);
  ctx.closePath();
  ctx.moveTo(W, 0);
  ctx.lineTo(W, r);
  ctx.arc(W - r, r, r, 0, -Math.PI / 2, true);
  ctx.closePath();
  ctx.moveTo(W, H);
  ctx.lineTo(W - r, H);
  ctx.arc(W - r, H - r, r, Math.PI / 2, 0, true);
  ctx.closePath();
  ctx.moveTo(0, H);
  ctx.lineTo(0, H - r);
  ctx.arc(r, H - r, r, Math.PI, Math.PI / 2, true);
  ctx.closePath();
  ctx.fill();
  ctx.restore();
}

function drawStream(ctx, st, h, s, l) {
  const yc = 0.5 * H;
  ctx.save();
  ctx.lineWidth = 1.5;
  for (let j = 0; j < 6; j++) {
    const y = yc - 40 + 16 * j;
    const op = j === 2 || j === 3 ? 0.09 : 0.06;
    ctx.strokeStyle = `hsla(${h + 10}, ${s + 15}%, ${l + 20}%, ${op})`;
    ctx.beginPath();
    ctx.moveTo(-10, y);
    for (let x = 0; x <= W + 10; x += 5) {
      const yy = y + 6 * Math.sin((2.5 * Math.PI * x) / W + 0.7 * st.time + 0.8 * j)
        + 3 * Math.sin((4 * Math.PI * x) / W + 0.4 * st.time + 1.2 * j);
      ctx.lineTo(x, yy);
    }
    ctx.stroke();
  }
  if (st.leafOpacity > 0.01) {
    ctx.translate(st.leafX, st.leafY);
    ctx.rotate(0.15 * Math.sin(0.8 * st.time));
    ctx.globalAlpha = st.leafOpacity;
    ctx.beginPath();
    ctx.moveTo(-7, 0);
    ctx.quadraticCurveTo(0, -8, 7, 0);
    ctx.quadraticCurveTo(0, 8, -7, 0);
    ctx.fillStyle = 'hsla(90, 35%, 35%, 1)';
    ctx.fill();
    ctx.beginPath();
    ctx.moveTo(-5, 0);
    ctx.lineTo(5, 0);
    ctx.lineWidth = 0.7;
    ctx.strokeStyle = 'hsla(90, 25%, 28%, 0.6)';
    ctx.stroke();
    ctx.beginPath();
    ctx.arc(0, 0, 16, 0, Math.PI * 2);
    ctx.fillStyle = `hsla(80, 30%, 40%, ${0.1 * st.leafOpacity})`;
    ctx.fill();
  }
  ctx.restore();
}

// The centre light's two glows: radial gradients from a colour to clear,
// painted once at full opacity and copied at the light's strength.
function lightGlow(cache, radius, hsl) {
  const k = cache.scale;
  const px = Math.ceil(2 * radius * k);
  const canvas = cache.makeCanvas(px, px);
  const g = canvas.getContext('2d');
  g.setTransform(px / (2 * radius), 0, 0, px / (2 * radius), 0, 0);
  const grad = g.createRadialGradient(radius, radius, 0, radius, radius, radius);
  grad.addColorStop(0, `hsla(${hsl}, 1)`);
  grad.addColorStop(1, `hsla(${hsl}, 0)`);
  g.fillStyle = grad;
  g.fillRect(0, 0, 2 * radius, 2 * radius);
  return canvas;
}

function drawGlow(ctx, cache, which, radius, hsl, alpha) {
  const cx = W / 2;
  const cy = H / 2;
  if (!cache || !cache.makeCanvas) {
    const g = ctx.createRadialGradient(cx, cy, 0, cx, cy, radius);
    g.addColorStop(0, `hsla(${hsl}, ${alpha})`);
    g.addColorStop(1, `hsla(${hsl}, 0)`);
    ctx.fillStyle = g;
    ctx.fillRect(cx - radius, cy - radius, 2 * radius, 2 * radius);
    return;
  }
  if (!cache.light) cache.light = {};
  if (!cache.light[which]) cache.light[which] = lightGlow(cache, radius, hsl);
  const prev = ctx.globalAlpha;
  ctx.globalAlpha = Math.max(0, Math.min(1, alpha));
  ctx.drawImage(cache.light[which], cx - radius, cy - radius, 2 * radius, 2 * radius);
  ctx.globalAlpha = prev;
}

function drawCentreLight(ctx, st, cache) {
  const e = 0.5 + 0.15 * Math.sin(0.6 * st.time);
  const J = st.done ? 0.5 * (1 - Math.min(st.doneTime / 3, 1)) : e;
  const cx = W / 2;
  const cy = H / 2;
  drawGlow(ctx, cache, 'wide', 130, '40, 50%, 55%', 0.12 * J);
  drawGlow(ctx, cache, 'near', 64, '38, 55%, 60%', 0.35 * J);
  ctx.beginPath();
  ctx.arc(cx, cy, 18 + 5 * e, 0, Math.PI * 2);
  ctx.fillStyle = `hsla(38, 60%, 65%, ${0.9 * J})`;
  ctx.fill();
  ctx.beginPath();
  ctx.arc(cx, cy, 7, 0, Math.PI * 2);
  ctx.fillStyle = `hsla(40, 40%, 85%, ${0.85 * J})`;
  ctx.fill();
}

// The dots of the rounds or prompts: one path for each of their three looks.
function drawDots(ctx, st, h, s, l) {
  const tech = st.technique;
  const breathing = tech.kind === 'breathing';
  const n = breathing ? tech.rounds : tech.prompts.length;
  const current = Math.min(breathing ? st.round : st.promptIndex, n);
  const x0 = W / 2 - ((n - 1) * 12) / 2;
  const dots = (from, to, style) => {
    if (from >= to) return;
    ctx.beginPath();
    for (let i = from; i < to; i++) {
      ctx.moveTo(x0 + i * 12 + 3, H - 24);
      ctx.arc(x0 + i * 12, H - 24, 3, 0, Math.PI * 2);
    }
    ctx.fillStyle = style;
    ctx.fill();
  };
  dots(0, current, `hsla(${h + 40}, ${s + 20}%, ${l + 25}%, 0.5)`);
  dots(current, Math.min(current + 1, n), `hsla(${h + 40}, ${s + 20}%, ${l + 25}%, 0.35)`);
  dots(current + 1, n, 'rgba(255, 255, 255, 0.1)');
}

export const RING_LENGTH = 2 * (W - 3 - 32) + 2 * (H - 3 - 32) + 2 * Math.PI * 16;

function drawRing(ctx, st, p, h, s, l) {
  const P = ringProgress(st, p);
  const x0 = 1.5;
  const y0 = 1.5;
  const x1 = W - 1.5;
  const y1 = H - 1.5;
  const r = 16;
  ctx.save();
  ctx.beginPath();
  ctx.moveTo(x0 + r, y0);
  ctx.lineTo(x1 - r, y0);
  ctx.arcTo(x1, y0, x1, y0 + r, r);
  ctx.lineTo(x1, y1 - r);
  ctx.arcTo(x1, y1, x1 - r, y1, r);
  ctx.lineTo(x0 + r, y1);
  ctx.arcTo(x0, y1, x0, y1 - r, r);
  ctx.lineTo(x0, y0 + r);
  ctx.arcTo(x0, y0, x0 + r, y0, r);
  ctx.closePath();
  ctx.lineWidth = 2;
  ctx.lineCap = 'round';
  ctx.strokeStyle = `hsla(${h + 30}, ${Math.min(s + 40, 80)}%, ${Math.min(l + 35, 70)}%, 0.5)`;
  ctx.setLineDash([P * RING_LENGTH, RING_LENGTH]);
  ctx.stroke();
  ctx.restore();
}
