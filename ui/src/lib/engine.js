// The practice canvas: the engine state, its per-frame step and its drawing.
import { startPractice } from './catalogue.js';
import { createNoise2D } from './noise.js';
import {
  H, PARTICLE_COUNT, W, clearSpriteCache, createParticle, createSpriteCache, drawParticles, stepParticles,
} from './particles.js';

export const NEUTRAL = [260, 15, 11];
const DONE_WARM = [35, 30, 14];
const DONE_DIM = [30, 15, 10];

export function createFieldState(width = W, height = H, completed = 0, firstOpen = false, random = Math.random) {
  return {
    particles: Array.from({ length: PARTICLE_COUNT }, () => createParticle(width, height, random)),
    noise: createNoise2D(random),
    technique: startPractice(completed, firstOpen, random),
    time: 0,
    waiting: true,
    paused: false,
    introTime: 0,
    introDone: false,
    phaseIndex: 0,
    phaseTime: 0,
    round: 0,
    promptIndex: 0,
    promptTime: 0,
    promptOpacity: 0,
    leafX: 0.35 * width,
    leafY: 0.5 * height,
    leafOpacity: 0,
    done: false,
    doneTime: 0,
    bgColor: [...NEUTRAL],
    targetBgColor: [...NEUTRAL],
    labelOpacity: 0,
    nameOpacity: 0,
    subtitleOpacity: 0,
    shownLabel: '',
    prevLabel: '',
    labelT: 1,
  };
}

const CARRIED = [
  'technique', 'waiting', 'introDone', 'introTime', 'phaseIndex', 'phaseTime', 'round', 'promptIndex',
  'promptTime', 'done', 'doneTime', 'bgColor', 'targetBgColor', 'shownLabel', 'prevLabel', 'labelT',
];

// A fresh state for a restart of the drawing loop: new particles and noise,
// the practice and its progress carried over.
export function restartFieldState(prev, random = Math.random) {
  const next = createFieldState(W, H, 0, false, random);
  for (const k of CARRIED) next[k] = Array.isArray(prev[k]) ? [...prev[k]] : prev[k];
  return next;
}

// Picking a practice starts it from the beginning.
export function selectPractice(st, practice) {
  st.technique = practice;
  st.introTime = 0;
  st.introDone = false;
  st.phaseIndex = 0;
  st.phaseTime = 0;
  st.round = 0;
  st.promptIndex = 0;
  st.promptTime = 0;
}

export function lerpHsl(a, b, k) {
  let dh = b[0] - a[0];
  if (dh > 180) dh -= 360;
  else if (dh < -180) dh += 360;
  return [(a[0] + dh * k + 360) % 360, a[1] + (b[1] - a[1]) * k, a[2] + (b[2] - a[2]) * k];
}

export const frameDt = (now, last) => Math.min((now - last) / 1000, 0.05);

const ease = (a, v, k) => a + (v - a) * k;

// One frame of the engine, drawing aside. `io` connects the screen:
//   introEnded()   the practice proper begins (the screen creates its pending record)
//   ended()        the practice has ended (the screen records it, once)
//   soundFade(dt)  the sound's fade of the done period
//   complete()     four seconds after the end; the loop stops
// Returns what the drawing needs, or { ended: true } when the loop ends.
export function stepFrame(st, dt, io = {}) {
  st.time += dt;
  const tech = st.technique;
  const colors = tech.visual.colors;
  const breathing = tech.kind === 'breathing';

  if (st.waiting) st.targetBgColor = [...NEUTRAL];

  if (!st.waiting && !st.introDone) {
    st.introTime += dt;
    if (st.introTime < 1) {
      st.nameOpacity = ease(st.nameOpacity, 0.9, 4 * dt);
      st.subtitleOpacity = ease(st.subtitleOpacity, 0.55, 3 * dt);
    } else if (st.introTime < 2) {
      st.nameOpacity = 0.9;
      st.subtitleOpacity = 0.55;
    } else {
      st.nameOpacity = ease(st.nameOpacity, 0, 4 * dt);
      st.subtitleOpacity = ease(st.subtitleOpacity, 0, 4 * dt);
    }
    st.targetBgColor = [...NEUTRAL];
    if (st.introTime >= 3) {
      st.introDone = true;
      st.nameOpacity = 0;
      st.subtitleOpacity = 0;
      if (io.introEnded) io.introEnded();
      st.targetBgColor = breathing ? [...colors[tech.phases[0].type]] : [...colors.hold];
    }
  }

  let T = 'hold';
  let label = '';
  let p = 0;
  if (breathing && st.introDone && !st.done && !st.paused) {
    const ph = tech.phases[st.phaseIndex];
    T = ph.type;
    label = ph.label;
    st.phaseTime += dt;
    p = Math.min(st.phaseTime / ph.duration, 1);
    if (st.phaseTime >= ph.duration) {
      st.phaseTime -= ph.duration;
      st.phaseIndex += 1;
      if (st.phaseIndex >= tech.phases.length) {
        st.phaseIndex = 0;
        st.round += 1;
      }
      if (st.round >= tech.rounds) {
        st.done = true;
        st.doneTime = 0;
      } else {
        st.targetBgColor = [...colors[tech.phases[st.phaseIndex].type]];
      }
    }
  }

  let promptText = '';
  if (!breathing && st.introDone && !st.done && !st.paused) {
    const pr = tech.prompts[st.promptIndex];
    promptText = pr.text;
    st.promptTime += dt;
    const fadeIn = Math.min(st.promptTime / 1.5, 1);
    const fadeOut = st.promptTime > pr.duration - 1 ? Math.max(0, pr.duration - st.promptTime) : 1;
    st.promptOpacity = ease(st.promptOpacity, fadeIn * fadeOut * 0.85, 4 * dt);
    st.targetBgColor = lerpHsl(colors.inhale, colors.exhale, st.promptIndex / tech.prompts.length);
    if (st.promptTime >= pr.duration) {
      st.promptTime = 0;
      st.promptIndex += 1;
      st.promptOpacity = 0;
      if (st.promptIndex >= tech.prompts.length) {
        st.done = true;
        st.doneTime = 0;
      }
    }
  }

  if (st.done) {
    if (io.ended) io.ended();
    st.doneTime += dt;
    st.targetBgColor = st.doneTime < 1.5 ? [...DONE_WARM] : [...DONE_DIM];
    if (io.soundFade) io.soundFade(dt);
    if (st.doneTime > 4) {
      if (io.complete) io.complete();
      return { ended: true };
    }
  }

  st.bgColor = lerpHsl(st.bgColor, st.targetBgColor, 1.2 * dt);

  if (!st.paused) {
    stepParticles(st.particles, st.noise, {
      t: st.time, dt, T, p, label,
      r: breathing ? st.round / tech.rounds : 0,
      promptIndex: st.promptIndex,
      motion: tech.visual.motion,
      introDone: st.introDone,
      done: st.done,
      doneTime: st.doneTime,
      random: io.random,
    });
  }

  // What the words and overlays move by, frame by frame.
  if (tech.visual.motion === 'river' && st.introDone && !st.done) stepLeaf(st, dt);
  if (st.done) {
    st.labelOpacity = ease(st.labelOpacity, st.doneTime > 1 ? 0.85 : 0, 2.5 * dt);
  } else if (breathing && st.introDone) {
    st.labelOpacity = ease(st.labelOpacity, 0.9, 3 * dt);
    if (label !== st.shownLabel) {
      st.prevLabel = st.shownLabel;
      st.shownLabel = label;
      st.labelT = 0;
    }
    st.labelT = Math.min(1, st.labelT + dt / 0.28);
  }

  return { ended: false, T, p, label, promptText, dt };
}

function stepLeaf(st, dt) {
  const i = st.promptIndex;
  if (i === 1) {
    st.leafOpacity = ease(st.leafOpacity, 0.8, 2 * dt);
    st.leafX = ease(st.leafX, 0.35 * W, 0.5 * dt);
  } else if (i === 2) {
    st.leafOpacity = ease(st.leafOpacity, 0.75, dt);
    st.leafX += 18 * dt;
  } else if (i === 3) {
    st.leafX += 25 * dt;
    st.leafOpacity = ease(st.leafOpacity, 0, 1.5 * dt);
  } else {
    st.leafOpacity = ease(st.leafOpacity, 0, 3 * dt);
    if (i === 0) st.leafX = 0.35 * W;
  }
  if (i >= 1 && i <= 3) st.leafY = 0.5 * H + 5 * Math.sin(1.2 * st.time + 1);
}

// Progress around the ring, 0 to 1.
export function ringProgress(st, p) {
  const tech = st.technique;
  let P;
  if (tech.kind === 'breathing') {
    const per = tech.phases.length;
    P = (st.round * per + st.phaseIndex + (st.paused ? 0 : p)) / (tech.rounds * per);
  } else {
    const n = tech.prompts.length;
    const cur = tech.prompts[Math.min(st.promptIndex, n - 1)];
    P = (st.promptIndex + st.promptTime / cur.duration) / n;
  }
  return Math.min(1, Math.max(0, P));
}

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
// are smooth, so they are drawn into a small canvas and stretched over the
// frame, which costs the software renderer a fraction of filling every
// device pixel with gradient colour.
const BG_SCALE = 0.25;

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
  if (!cache.background) {
    const c = cache.makeCanvas(Math.round(W * BG_SCALE), Math.round(H * BG_SCALE));
    const g = c.getContext('2d');
    g.setTransform(BG_SCALE, 0, 0, BG_SCALE, 0, 0);
    cache.background = { canvas: c, g };
  }
  paintBackground(cache.background.g, h, s, l);
  ctx.drawImage(cache.background.canvas, 0, 0, W, H);
}

export function drawFrame(ctx, st, frame, sprites) {
  const [h, s, l] = st.bgColor;
  const tech = st.technique;
  const breathing = tech.kind === 'breathing';

  drawBackground(ctx, sprites, h, s, l);

  const motion = tech.visual.motion;
  if (motion === 'river' && st.introDone && !st.done) drawStream(ctx, st, h, s, l);
  if (motion === 'orbit' && st.introDone) drawCentreLight(ctx, st);

  drawParticles(ctx, st.particles, st.bgColor, tech.visual.brightnessBoost || 0, sprites);

  ctx.save();
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  if ('letterSpacing' in ctx) ctx.letterSpacing = '1.5px';
  const x = W / 2;
  if (!st.introDone) {
    ctx.font = font(300, 22);
    ctx.fillStyle = `rgba(255, 255, 255, ${st.nameOpacity})`;
    ctx.fillText(tech.name, x, 0.68 * H);
    ctx.font = font(300, 13);
    ctx.fillStyle = `rgba(255, 255, 255, ${st.subtitleOpacity})`;
    ctx.fillText(tech.subtitle, x, 0.68 * H + 24);
  } else if (st.done) {
    ctx.font = font(300, 20);
    ctx.fillStyle = `rgba(255, 245, 230, ${st.labelOpacity})`;
    ctx.fillText('well done', x, 0.7 * H);
    if (st.doneTime > 1.8) {
      ctx.font = font(300, 13);
      ctx.fillStyle = `rgba(255, 245, 230, ${Math.min((st.doneTime - 1.8) * 0.9, 0.75)})`;
      ctx.fillText('take this calm with you', x, 0.7 * H + 24);
    }
  } else if (!breathing) {
    if (frame.promptText) {
      ctx.font = font(500, 17);
      ctx.fillStyle = `rgba(255, 250, 240, ${st.promptOpacity})`;
      const lines = wrapText(ctx, frame.promptText, W - 60);
      const top = 0.72 * H - ((lines.length - 1) * 24) / 2;
      lines.forEach((ln, i) => ctx.fillText(ln, x, top + i * 24));
    }
    ctx.font = font(400, 12);
    ctx.fillStyle = 'rgba(255, 255, 255, 0.7)';
    wrapText(ctx, tech.instructions, W - 60).forEach((ln, i) => ctx.fillText(ln, x, 0.86 * H + i * 16));
  } else {
    const t = st.labelT;
    const e = t < 0.5 ? 2 * t * t : 1 - (2 - 2 * t) ** 2 / 2;
    ctx.font = font(500, 15);
    ctx.shadowColor = `rgba(255, 245, 235, ${0.55 * st.labelOpacity})`;
    ctx.shadowBlur = 14;
    if (t < 1 && st.prevLabel) {
      ctx.fillStyle = `rgba(255, 255, 255, ${st.labelOpacity * (1 - e)})`;
      ctx.fillText(st.prevLabel, x, 0.72 * H);
    }
    if (st.shownLabel) {
      ctx.fillStyle = `rgba(255, 255, 255, ${st.labelOpacity * e})`;
      ctx.fillText(st.shownLabel, x, 0.72 * H);
    }
    ctx.shadowColor = 'rgba(0, 0, 0, 0)';
    ctx.shadowBlur = 0;
    ctx.font = font(400, 12);
    ctx.fillStyle = `rgba(255, 255, 255, ${0.9 * st.labelOpacity})`;
    wrapText(ctx, tech.instructions, W - 60).forEach((ln, i) => ctx.fillText(ln, x, 0.79 * H + i * 16));
  }
  ctx.restore();

  if (st.introDone && !st.done) {
    drawDots(ctx, st, h, s, l);
    drawRing(ctx, st, frame.p, h, s, l);
  }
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

function drawCentreLight(ctx, st) {
  const e = 0.5 + 0.15 * Math.sin(0.6 * st.time);
  const J = st.done ? 0.5 * (1 - Math.min(st.doneTime / 3, 1)) : e;
  const cx = W / 2;
  const cy = H / 2;
  const g1 = ctx.createRadialGradient(cx, cy, 0, cx, cy, 130);
  g1.addColorStop(0, `hsla(40, 50%, 55%, ${0.12 * J})`);
  g1.addColorStop(1, 'hsla(40, 50%, 55%, 0)');
  ctx.fillStyle = g1;
  ctx.fillRect(cx - 130, cy - 130, 260, 260);
  const g2 = ctx.createRadialGradient(cx, cy, 0, cx, cy, 64);
  g2.addColorStop(0, `hsla(38, 55%, 60%, ${0.35 * J})`);
  g2.addColorStop(1, 'hsla(38, 55%, 60%, 0)');
  ctx.fillStyle = g2;
  ctx.fillRect(cx - 64, cy - 64, 128, 128);
  ctx.beginPath();
  ctx.arc(cx, cy, 18 + 5 * e, 0, Math.PI * 2);
  ctx.fillStyle = `hsla(38, 60%, 65%, ${0.9 * J})`;
  ctx.fill();
  ctx.beginPath();
  ctx.arc(cx, cy, 7, 0, Math.PI * 2);
  ctx.fillStyle = `hsla(40, 40%, 85%, ${0.85 * J})`;
  ctx.fill();
}

function drawDots(ctx, st, h, s, l) {
  const tech = st.technique;
  const breathing = tech.kind === 'breathing';
  const n = breathing ? tech.rounds : tech.prompts.length;
  const current = breathing ? st.round : st.promptIndex;
  const x0 = W / 2 - ((n - 1) * 12) / 2;
  for (let i = 0; i < n; i++) {
    ctx.beginPath();
    ctx.arc(x0 + i * 12, H - 24, 3, 0, Math.PI * 2);
    if (i < current) ctx.fillStyle = `hsla(${h + 40}, ${s + 20}%, ${l + 25}%, 0.5)`;
    else if (i === current) ctx.fillStyle = `hsla(${h + 40}, ${s + 20}%, ${l + 25}%, 0.35)`;
    else ctx.fillStyle = 'rgba(255, 255, 255, 0.1)';
    ctx.fill();
  }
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
