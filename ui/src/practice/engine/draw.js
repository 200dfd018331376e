// The drawing of one frame of the practice canvas.
import { H, W, drawParticles } from '../particles.js';
import { ringProgress } from './step.js';
import { hueGap } from '../tween.js';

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

// The lines of a text wrapped to `maxWidth` in a font, kept with the pictures
// by text, then by font and width (a number: a frame asks for them again and
// builds no key).
function wrapped(ctx, cache, text, weight, size, maxWidth) {
  let byFont = cache.lines.get(text);
  const key = (weight * 1000 + size) * 10000 + maxWidth;
  let lines = byFont && byFont.get(key);
  if (!lines) {
    const g = measureCtx(cache);
    setText(g, weight, size);
    lines = wrapText(g, text, maxWidth);
    if (fontReady(font(weight, size))) {
      if (!byFont) {
        if (cache.lines.size >= MAX_WORDS) cache.lines.clear();
        byFont = new Map();
        cache.lines.set(text, byFont);
      }
      byFont.set(key, lines);
    }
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
function drawWords(ctx, cache, text, weight, size, rgb, alpha, y, glow = 0, box = null) {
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
    grow(box, g.x, g.y, g.w, g.h);
  }
  if (alpha > 0) {
    const t = wordPicture(ctx, cache, text, weight, size, rgb, y, false);
    ctx.globalAlpha = Math.min(1, alpha);
    ctx.drawImage(t.canvas, t.x, t.y, t.w, t.h);
    grow(box, t.x, t.y, t.w, t.h);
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

// The field: the stream or the centre light and the particles. A `box`
// grows to hold what is drawn; answers whether a particle's glow reached
// into a corner.
function drawField(ctx, st, sprites, box = null) {
  const h = st.bgColor[0];
  const s = st.bgColor[1];
  const l = st.bgColor[2];
  const tech = st.technique;
  const motion = tech.visual.motion;
  if (motion === 'river' && st.introDone && !st.done) drawStream(ctx, st, h, s, l, box);
  if (motion === 'orbit' && st.introDone) drawCentreLight(ctx, st, sprites, box);
  return drawParticles(ctx, st.particles, st.bgColor, tech.visual.brightnessBoost || 0, sprites, CORNER_RADIUS, box);
}

// The lines of words of a frame, in the order they are drawn, into `out`
// (a list kept from frame to frame, see wordList): its first `out.n` items,
// each [text, weight, size, rgb, alpha, y, glow].
export function wordList() {
  return { n: 0, items: [] };
}

function addWords(out, text, weight, size, rgb, alpha, y, glow = 0) {
  if (!text) return;
  let w = out.items[out.n];
  if (!w) {
    w = [];
    out.items.push(w);
  }
  w[0] = text;
  w[1] = weight;
  w[2] = size;
  w[3] = rgb;
  w[4] = alpha;
  w[5] = y;
  w[6] = glow;
  out.n += 1;
}

function wordsOf(ctx, st, frame, sprites, out) {
  const tech = st.technique;
  out.n = 0;
  if (!st.introDone) {
    addWords(out, tech.name, 300, 22, WHITE, st.nameOpacity, 0.68 * H);
    addWords(out, tech.subtitle, 300, 13, WHITE, st.subtitleOpacity, 0.68 * H + 24);
  } else if (st.done) {
    addWords(out, 'well done', 300, 20, WARM, st.labelOpacity, 0.7 * H);
    if (st.doneTime > 1.8) {
      addWords(out, 'take this calm with you', 300, 13, WARM, Math.min((st.doneTime - 1.8) * 0.9, 0.75), 0.7 * H + 24);
    }
  } else if (tech.kind !== 'breathing') {
    if (frame.promptText) {
      const ls = lines(ctx, sprites, frame.promptText, 500, 17, W - 60);
      const top = 0.72 * H - ((ls.length - 1) * 24) / 2;
      for (let i = 0; i < ls.length; i++) addWords(out, ls[i], 500, 17, PROMPT, st.promptOpacity, top + i * 24);
    }
    const ins = lines(ctx, sprites, tech.instructions, 400, 12, W - 60);
    for (let i = 0; i < ins.length; i++) addWords(out, ins[i], 400, 12, WHITE, 0.7, 0.86 * H + i * 16);
  } else {
    const t = st.labelT;
    const e = t < 0.5 ? 2 * t * t : 1 - (2 - 2 * t) ** 2 / 2;
    const L = st.labelOpacity;
    // the glow's colour is at 0.55 L, and a shadow takes the text's opacity too
    if (t < 1 && st.prevLabel) addWords(out, st.prevLabel, 500, 15, WHITE, L * (1 - e), 0.72 * H, 0.55 * L * L * (1 - e));
    if (st.shownLabel) addWords(out, st.shownLabel, 500, 15, WHITE, L * e, 0.72 * H, 0.55 * L * L * e);
    const ins = lines(ctx, sprites, tech.instructions, 400, 12, W - 60);
    for (let i = 0; i < ins.length; i++) addWords(out, ins[i], 400, 12, WHITE, 0.9 * L, 0.79 * H + i * 16);
  }
  return out;
}

const drawLines = (ctx, sprites, list, box = null) => {
  for (let i = 0; i < list.n; i++) {
    const w = list.items[i];
    drawWords(ctx, sprites, w[0], w[1], w[2], w[3], w[4], w[5], w[6], box);
  }
};

// What the words layer shows, as it compares: each line's text, font,
// colour, height and its opacities in steps of 1/255. `shown` is the list of
// the last drawing (flat, seven values a line); answers whether `list` looks
// any different, and makes `shown` its own.
function wordsChanged(shown, list) {
  let changed = shown.length !== 7 * list.n;
  shown.length = 7 * list.n;
  for (let i = 0; i < list.n; i++) {
    const w = list.items[i];
    const o = 7 * i;
    const a = Math.round(255 * Math.min(1, w[4]));
    const g = Math.round(255 * Math.min(1, w[6]));
    if (shown[o] !== w[0] || shown[o + 1] !== w[1] || shown[o + 2] !== w[2] || shown[o + 3] !== w[3]
      || shown[o + 4] !== a || shown[o + 5] !== w[5] || shown[o + 6] !== g) changed = true;
    shown[o] = w[0];
    shown[o + 1] = w[1];
    shown[o + 2] = w[2];
    shown[o + 3] = w[3];
    shown[o + 4] = a;
    shown[o + 5] = w[5];
    shown[o + 6] = g;
  }
  return changed;
}

// The whole frame on one canvas.
export function drawFrame(ctx, st, frame, sprites) {
  const [h, s, l] = st.bgColor;
  drawBackground(ctx, sprites, h, s, l);
  const inCorner = drawField(ctx, st, sprites);
  drawLines(ctx, sprites, wordsOf(ctx, st, frame, sprites, wordList()));
  if (st.introDone && !st.done) {
    drawDots(ctx, st, dotStyles(h, s, l));
    drawRing(ctx, ringProgress(st, frame.ringP ?? frame.p), ringStyle(h, s, l));
  }
  if (inCorner || !sprites || !sprites.makeCanvas) cutCorners(ctx);
}

// ---------------------------------------------------------------- layers

// The frame on canvases stacked in the page (LAYERS), so that a frame repaints
// little more than what moved. Without acceleration the web view paints
// again, at each frame, what was drawn on any canvas (as one box around it
// all, unless the pieces are few and far apart), composes it in software
// and hands it to the window: the cost goes with that area.
// - `background`: the background and its glow;
// - `field`: the particles and the stream or the light; a frame clears the
//   box the last one drew in and draws in a box of its own;
// - `words`: drawn again only when a line or its opacity has changed;
// - `top`: the dots and the progress ring, on strips along the edges; a
//   frame draws the ring's tip again, from where the last one ended.
// The background, the dots and the whole ring change colour with the
// practice, and each drawing of one repaints the whole window: they are
// drawn together, once one of their colours has moved DRIFT steps of a
// colour channel (at the opacity it is drawn with) from the colour drawn,
// or any step and CATCH_UP seconds have passed since they were last drawn.
// A picture that comes to rest (`exact`) is drawn in its exact colours.
// `layers` holds the contexts (`top`: a list, one { ctx, rect } a strip),
// each set to draw in panel coordinates. `sprites.layers` keeps what is on
// them; clearSpriteCache forgets it, and the next frame draws them anew.
const DRIFT = 2;
const CATCH_UP = 0.5;

// Where each layer's canvas lies on the panel: [x, y, width, height]. The
// words keep below WORDS_TOP; the ring and the dots stay in four strips
// along the edges (`top`): each composes only where it lies.
const WORDS_TOP = 370;
export const LAYERS = {
  background: [0, 0, W, H],
  field: [0, 0, W, H],
  words: [0, WORDS_TOP, W, H - WORDS_TOP],
  top: [[0, 0, W, 20], [W - 4, 20, 4, H - 50], [0, H - 30, W, 30], [0, 20, 4, H - 50]],
};
const DOTS_STRIP = 2;
const BG_WEIGHTS = [1, 1, 1, 0.2, 0.06];

export function drawLayers(layers, st, frame, sprites, exact = false) {
  let mem = sprites.layers;
  if (!mem) {
    mem = layersMemory();
    sprites.layers = mem;
  }
  const h = st.bgColor[0];
  const s = st.bgColor[1];
  const l = st.bgColor[2];
  const shown = st.introDone && !st.done;

  const bg = backgroundColours(mem.colours.bg, h, s, l);
  const bgDrift = mem.background ? colourDrift(bg, mem.background, BG_WEIGHTS) : Infinity;
  const top = mem.top;
  const rd = ringDotColours(mem.colours.rd, h, s, l);
  const topDrift = shown && top && top.drawn ? colourDrift(rd, top.rd, RD_WEIGHTS) : 0;
  const moved = Math.max(bgDrift, topDrift);
  const full = moved >= DRIFT || (moved > 0 && (exact || st.time - mem.at >= CATCH_UP));
  if (full) {
    mem.at = st.time;
    if (bgDrift > 0) {
      paintBackgroundLayer(layers.background, sprites, h, s, l);
      mem.background = copyInto(mem.background, bg);
    }
  }

  const f = layers.field;
  if (mem.field) f.clearRect(mem.field.x, mem.field.y, mem.field.w, mem.field.h);
  const box = resetBox(mem.fieldBox);
  drawField(f, st, sprites, box);
  // the box cleared above is done with: the same record takes the new one
  mem.field = pixelBox(box, mem.fieldRect);
  if (mem.field) cutCorners(f, cornersIn(mem.field, mem.corners));

  const list = wordsOf(f, st, frame, sprites, mem.list);
  if (wordsChanged(mem.words.shown, list)) {
    const g = layers.words;
    const was = mem.words.box;
    if (was) g.clearRect(was.x, was.y, was.w, was.h);
    const wb = emptyBox();
    drawLines(g, sprites, list, wb);
    mem.words.box = pixelBox(wb);
  }

  drawTop(layers.top, st, frame, mem, full && topDrift > 0, rd);
}

const emptyBox = () => ({ x0: Infinity, y0: Infinity, x1: -Infinity, y1: -Infinity });

function resetBox(box) {
  box.x0 = Infinity;
  box.y0 = Infinity;
  box.x1 = -Infinity;
  box.y1 = -Infinity;
  return box;
}

// A drawing's records kept from frame to frame, so that a frame makes no
// garbage of its own: the page's collector comes round seldom, and what a
// frame leaves piles up in the page's memory until it does.
function layersMemory() {
  return {
    background: null, field: null, words: { shown: [], box: null }, top: null, at: -Infinity, list: wordList(),
    colours: { bg: new Array(15).fill(0), rd: new Array(6).fill(0) },
    fieldBox: emptyBox(), fieldRect: { x: 0, y: 0, w: 0, h: 0 }, corners: [false, false, false, false],
  };
}

function copyInto(to, from) {
  const out = to || new Array(from.length);
  for (let i = 0; i < from.length; i++) out[i] = from[i];
  return out;
}

// The whole pixels a box drawn at fractions of a pixel touches (those
// around its edge take a share), within the canvas, into `out` (a fresh
// record without); null when empty.
function pixelBox(box, out = null) {
  if (!(box.x1 > box.x0)) return null;
  const x = Math.max(0, Math.floor(box.x0) - 1);
  const y = Math.max(0, Math.floor(box.y0) - 1);
  const x1 = Math.min(W, Math.ceil(box.x1) + 1);
  const y1 = Math.min(H, Math.ceil(box.y1) + 1);
  if (!(x1 > x && y1 > y)) return null;
  const r = out || {};
  r.x = x;
  r.y = y;
  r.w = x1 - x;
  r.h = y1 - y;
  return r;
}

function paintBackgroundLayer(ctx, cache, h, s, l) {
  let small = cache.backgroundSmall;
  if (!small) {
    const canvas = cache.makeCanvas(Math.round(W * BG_SCALE), Math.round(H * BG_SCALE));
    const g = canvas.getContext('2d');
    g.setTransform(BG_SCALE, 0, 0, BG_SCALE, 0, 0);
    small = { canvas, g };
    cache.backgroundSmall = small;
  }
  paintBackground(small.g, h, s, l);
  ctx.globalCompositeOperation = 'copy';
  ctx.drawImage(small.canvas, 0, 0, W, H);
  ctx.globalCompositeOperation = 'source-over';
  cutCorners(ctx);
  cache.painted = (cache.painted || 0) + 1;
}

// The colours of the background's gradients as the canvas keeps them, one
// byte a channel (the stops paintBackground gives, the clear one aside),
// into `out`: three values a colour.
function backgroundColours(out, h, s, l) {
  rgb8Into(out, 0, h, Math.min(s + 15, 45), l + 6);
  rgb8Into(out, 3, h, s, l);
  rgb8Into(out, 6, h, Math.max(s - 5, 5), Math.max(l - 3, 5));
  rgb8Into(out, 9, h, Math.min(s + 30, 60), l + 10);
  rgb8Into(out, 12, h, Math.min(s + 15, 50), l + 4);
  return out;
}

// The ring's colour, then the dots', as backgroundColours gives them.
function ringDotColours(out, h, s, l) {
  rgb8Into(out, 0, h + 30, Math.min(s + 40, 80), Math.min(l + 35, 70));
  rgb8Into(out, 3, h + 40, s + 20, l + 25);
  return out;
}
const RD_WEIGHTS = [0.5, 0.5];

// How far a list of colours (three values each) is from another, in steps
// of a channel, each colour's steps weighted by the opacity it is drawn at.
function colourDrift(a, b, weights) {
  let most = 0;
  for (let i = 0; i < weights.length; i++) {
    const o = 3 * i;
    const d = weights[i] * Math.max(Math.abs(a[o] - b[o]), Math.abs(a[o + 1] - b[o + 1]),
      Math.abs(a[o + 2] - b[o + 2]));
    if (d > most) most = d;
  }
  return most;
}

// hsl (degrees, percent, percent) as the 8-bit rgb the canvas keeps of it.
export function rgb8(h, s, l) {
  return rgb8Into([0, 0, 0], 0, h, s, l);
}

// rgb8 into out[at], out[at + 1], out[at + 2].
function rgb8Into(out, at, h, s, l) {
  const hh = (((h % 360) + 360) % 360) / 60;
  const ss = Math.min(100, Math.max(0, s)) / 100;
  const ll = Math.min(100, Math.max(0, l)) / 100;
  const c = (1 - Math.abs(2 * ll - 1)) * ss;
  const x = c * (1 - Math.abs((hh % 2) - 1));
  const m = ll - c / 2;
  let r = c;
  let g = 0;
  let b = x;
  if (hh < 1) {
    g = x;
    b = 0;
  } else if (hh < 2) {
    r = x;
    g = c;
    b = 0;
  } else if (hh < 3) {
    r = 0;
    g = c;
  } else if (hh < 4) {
    r = 0;
    g = x;
    b = c;
  } else if (hh < 5) {
    r = x;
    b = c;
  }
  out[at] = Math.round((r + m) * 255);
  out[at + 1] = Math.round((g + m) * 255);
  out[at + 2] = Math.round((b + m) * 255);
  return out;
}

// a colour of a flat list (three values each) at `at`, at opacity `a`
const rgba = (c, a, at = 0) => `rgba(${c[at]}, ${c[at + 1]}, ${c[at + 2]}, ${a})`;

const ringStyle = (h, s, l) => `hsla(${h + 30}, ${Math.min(s + 40, 80)}%, ${Math.min(l + 35, 70)}%, 0.5)`;
const dotStyles = (h, s, l) => [
  `hsla(${h + 40}, ${s + 20}%, ${l + 25}%, 0.5)`, `hsla(${h + 40}, ${s + 20}%, ${l + 25}%, 0.35)`,
];

// The top layer: `recolour` asks for the whole of it in today's colours.
// `strips` are its canvases, each { ctx, rect } drawn on in panel
// coordinates.
function drawTop(strips, st, frame, mem, recolour, rd) {
  const top = mem.top;
  if (!(st.introDone && !st.done)) {
    if (top && top.drawn) for (const { ctx, rect } of strips) ctx.clearRect(...rect);
    if (!top || top.drawn) mem.top = { drawn: false };
    return;
  }
  const tech = st.technique;
  const round = tech.kind === 'breathing' ? st.round : st.promptIndex;
  const tip = ringProgress(st, frame.ringP ?? frame.p) * RING_LENGTH;
  const whole = recolour || !top || !top.drawn || top.tech !== tech || top.round !== round || tip < top.tip
    || tip > RING_LENGTH - RING_CLOSE;
  if (whole) {
    const colours = copyInto(null, recolour || !top || !top.drawn ? rd : top.rd);
    const ringStyle = rgba(colours, 0.5);
    strips.forEach(({ ctx, rect }, i) => {
      ctx.clearRect(...rect);
      if (i === DOTS_STRIP) drawDots(ctx, st, [rgba(colours, 0.5, 3), rgba(colours, 0.35, 3)]);
      drawRing(ctx, tip / RING_LENGTH, ringStyle);
    });
    mem.top = { drawn: true, tech, round, tip, rd: colours, ringStyle };
    return;
  }
  if (tip === top.tip) return;
  drawRingTip(strips, top.tip, tip, top.ringStyle);
  top.tip = tip;
}

// The panel's rounded corners (radius 16) are cut out of the canvas itself:
// four small areas, where a rounded clip of the element would make the web
// view compose the whole canvas through a mask. The background's picture
// comes with them cut; a frame cuts them again only when a particle's glow
// reached into one.
export const CORNER_RADIUS = 16;

// The corners a rectangle reaches into: top left, top right, bottom right,
// bottom left.
function cornersIn(rect, out = [false, false, false, false]) {
  const r = CORNER_RADIUS;
  const left = rect.x < r;
  const right = rect.x + rect.w > W - r;
  const top = rect.y < r;
  const bottom = rect.y + rect.h > H - r;
  out[0] = left && top;
  out[1] = right && top;
  out[2] = right && bottom;
  out[3] = left && bottom;
  return out;
}

const ALL_CORNERS = [true, true, true, true];

function cutCorners(ctx, which = ALL_CORNERS) {
  if (!which.some(Boolean)) return;
  const r = CORNER_RADIUS;
  ctx.save();
  ctx.globalCompositeOperation = 'destination-out';
  ctx.fillStyle = '#000';
  ctx.beginPath();
  if (which[0]) {
    ctx.moveTo(0, 0);
    ctx.lineTo(r, 0);
    ctx.arc(r, r, r, -Math.PI / 2, Math.PI, true);
    ctx.closePath();
  }
  if (which[1]) {
    ctx.moveTo(W, 0);
    ctx.lineTo(W, r);
    ctx.arc(W - r, r, r, 0, -Math.PI / 2, true);
    ctx.closePath();
  }
  if (which[2]) {
    ctx.moveTo(W, H);
    ctx.lineTo(W - r, H);
    ctx.arc(W - r, H - r, r, Math.PI / 2, 0, true);
    ctx.closePath();
  }
  if (which[3]) {
    ctx.moveTo(0, H);
    ctx.lineTo(0, H - r);
    ctx.arc(r, H - r, r, Math.PI, Math.PI / 2, true);
    ctx.closePath();
  }
  ctx.fill();
  ctx.restore();
}

function grow(box, x, y, w, h) {
  if (!box) return;
  if (x < box.x0) box.x0 = x;
  if (y < box.y0) box.y0 = y;
  if (x + w > box.x1) box.x1 = x + w;
  if (y + h > box.y1) box.y1 = y + h;
}

function drawStream(ctx, st, h, s, l, box) {
  const yc = 0.5 * H;
  // the lines swing by at most 9 px about their heights
  grow(box, 0, yc - 40 - 10, W, 5 * 16 + 20);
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
    grow(box, st.leafX - 17, st.leafY - 17, 34, 34);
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

function drawCentreLight(ctx, st, cache, box) {
  const e = 0.5 + 0.15 * Math.sin(0.6 * st.time);
  const J = st.done ? 0.5 * (1 - Math.min(st.doneTime / 3, 1)) : e;
  const cx = W / 2;
  const cy = H / 2;
  grow(box, cx - 130, cy - 130, 260, 260);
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
function drawDots(ctx, st, styles) {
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
  dots(0, current, styles[0]);
  dots(current, Math.min(current + 1, n), styles[1]);
  dots(current + 1, n, 'rgba(255, 255, 255, 0.1)');
}

export const RING_LENGTH = 2 * (W - 3 - 32) + 2 * (H - 3 - 32) + 2 * Math.PI * 16;

// The ring runs around the panel 1.5 px inside its edge, clockwise from the
// top left corner's end; it is drawn as far as P (0 to 1) of its length.
const RING = { x0: 1.5, y0: 1.5, x1: W - 1.5, y1: H - 1.5, r: 16 };
// Where the ring's tip comes this close to its start, the tip's piece would
// cover the start: the whole ring is drawn.
const RING_CLOSE = 24;

function drawRing(ctx, P, style) {
  const { x0, y0, x1, y1, r } = RING;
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
  ctx.strokeStyle = style;
  ctx.setLineDash([P * RING_LENGTH, RING_LENGTH]);
  ctx.stroke();
  ctx.restore();
}

// The ring's pieces in order: straight sides and quarter circles.
const RING_PIECES = (() => {
  const { x0, y0, x1, y1, r } = RING;
  const q = (Math.PI / 2) * r;
  const pieces = [
    { line: [x0 + r, y0, x1 - r, y0], len: x1 - x0 - 2 * r },
    { arc: [x1 - r, y0 + r, -Math.PI / 2], len: q },
    { line: [x1, y0 + r, x1, y1 - r], len: y1 - y0 - 2 * r },
    { arc: [x1 - r, y1 - r, 0], len: q },
    { line: [x1 - r, y1, x0 + r, y1], len: x1 - x0 - 2 * r },
    { arc: [x0 + r, y1 - r, Math.PI / 2], len: q },
    { line: [x0, y1 - r, x0, y0 + r], len: y1 - y0 - 2 * r },
    { arc: [x0 + r, y0 + r, Math.PI], len: q },
  ];
  let at = 0;
  for (const p of pieces) {
    p.from = at;
    at += p.len;
  }
  return pieces;
})();

// The point at length d along the ring: [x, y].
export function ringPoint(d) {
  return ringPointInto(d, [0, 0]);
}

// ringPoint into out[0], out[1].
function ringPointInto(d, out) {
  for (let i = 0; i < RING_PIECES.length; i++) {
    const p = RING_PIECES[i];
    if (d <= p.from + p.len || i === RING_PIECES.length - 1) {
      const k = Math.max(0, d - p.from);
      if (p.line) {
        const t = k / p.len;
        out[0] = p.line[0] + (p.line[2] - p.line[0]) * t;
        out[1] = p.line[1] + (p.line[3] - p.line[1]) * t;
        return out;
      }
      const a = p.arc[2] + k / RING.r;
      out[0] = p.arc[0] + RING.r * Math.cos(a);
      out[1] = p.arc[1] + RING.r * Math.sin(a);
      return out;
    }
  }
  out[0] = RING.x0 + RING.r;
  out[1] = RING.y0;
  return out;
}

// the ring tip's point and box, one for all frames
const TIP_POINT = [0, 0];
const TIP_BOX = emptyBox();

// The ring from length a to length b as a path of its own.
function ringPath(ctx, a, b) {
  ctx.beginPath();
  const pt = ringPointInto(a, TIP_POINT);
  ctx.moveTo(pt[0], pt[1]);
  for (let i = 0; i < RING_PIECES.length; i++) {
    const p = RING_PIECES[i];
    const from = Math.max(a, p.from);
    const to = Math.min(b, p.from + p.len);
    if (to <= from) continue;
    if (p.line) {
      ringPointInto(to, pt);
      ctx.lineTo(pt[0], pt[1]);
    } else {
      const a0 = p.arc[2];
      ctx.arc(p.arc[0], p.arc[1], RING.r, a0 + (from - p.from) / RING.r, a0 + (to - p.from) / RING.r, false);
    }
  }
}

// The ring's tip moved on from length `from` to `to`: the small box around
// the old and the new tip is cleared and the ring drawn again inside it, from
// far enough back that the piece's own start lies outside the box.
function drawRingTip(strips, from, to, style) {
  const box = resetBox(TIP_BOX);
  const a = Math.max(0, from - 3);
  for (let d = a; ; d = Math.min(to, d + 2)) {
    const pt = ringPointInto(d, TIP_POINT);
    grow(box, pt[0], pt[1], 0, 0);
    if (d >= to) break;
  }
  const x = Math.floor(box.x0 - 3);
  const y = Math.floor(box.y0 - 3);
  const w = Math.ceil(box.x1 + 3) - x;
  const h = Math.ceil(box.y1 + 3) - y;
  for (let i = 0; i < strips.length; i++) {
    const { ctx, rect } = strips[i];
    const rx = rect[0];
    const ry = rect[1];
    if (x >= rx + rect[2] || y >= ry + rect[3] || x + w <= rx || y + h <= ry) continue;
    ctx.clearRect(x, y, w, h);
    ctx.save();
    ctx.beginPath();
    ctx.rect(x, y, w, h);
    ctx.clip();
    ringPath(ctx, Math.max(0, from - 16), to);
    ctx.lineWidth = 2;
    ctx.lineCap = 'round';
    ctx.strokeStyle = style;
    ctx.stroke();
    ctx.restore();
  }
}
