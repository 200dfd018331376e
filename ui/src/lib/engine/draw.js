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
  cutCorners(ctx);
}

// The panel's rounded corners (radius 16) are cut out of the canvas itself:
// four small areas each frame, where a rounded clip of the element would
// make the web view compose the whole canvas through a mask.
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
