// How each motion style of a practice moves one particle of the field while
// the practice runs. Every style sets s.fx and s.fy, the force on the
// particle, and eases its opacity and size; `s` carries the frame's inputs
// and the particle's place against the centre (see stepParticles).
import { ease } from './tween.js';
import { H, W } from './size.js';

// Waves roll across the panel; the inhale lifts them to the middle line.
function wave(pt, s) {
  const { t, dt, T, p, cy, nx, ny, ox } = s;
  let fx = 0.5 * nx;
  let fy = 0.3 * ny + 0.6 * Math.sin((2 * Math.PI * pt.x) / W + 0.8 * t);
  if (T === 'inhale') {
    fy += (cy - pt.y) * 0.005 * (1 + p);
    pt.opacity = ease(pt.opacity, 0.55 + 0.15 * p, 2 * dt);
  } else if (T === 'exhale') {
    fy += (pt.homeY - pt.y) * 0.003;
    fx += 0.3 * Math.cos(t + ox);
    pt.opacity = ease(pt.opacity, 0.4 - 0.1 * p, 2 * dt);
  } else {
    fx *= 0.3;
    fy *= 0.3;
    pt.opacity = ease(pt.opacity, 0.5, 2 * dt);
  }
  s.fx = fx;
  s.fy = fy;
}

// Flakes drift down, glint on the inhale and fall in again from the top.
function snowfall(pt, s) {
  const { t, dt, T, p, cx, nx, ox, oy } = s;
  let fx = 0.4 * nx + 0.2 * Math.sin(0.3 * t + oy);
  let fy = 0.3 + 0.15 * Math.sin(0.5 * t + ox);
  if (T === 'inhale') {
    fy += 0.2 * p;
    pt.opacity = ease(pt.opacity, 0.6 + 0.15 * p, 2 * dt);
    if (Math.sin(5 * t + 10 * ox) > 0.7) pt.opacity = Math.min(pt.opacity + 0.15, 0.9);
  } else if (T === 'exhale') {
    fy -= 0.1;
    fx += (cx - pt.x) * 0.002;
    pt.opacity = ease(pt.opacity, 0.35, 2 * dt);
  } else {
    fy *= 0.3;
    pt.opacity = ease(pt.opacity, 0.45, 2 * dt);
  }
  if (pt.y > H + 20) {
    pt.y = -10;
    pt.x = s.random() * W;
  }
  s.fx = fx;
  s.fy = fy;
}

// Alternate nostrils: the side the phase's word names breathes, the other
// rests.
function alternate(pt, s) {
  const { dt, T, p, cx, cy, ux, uy, nx, ny } = s;
  const L = s.label;
  const left = L.includes('left');
  const right = L.includes('right');
  let fx = 0.5 * nx;
  let fy = 0.5 * ny;
  if (T === 'inhale') {
    const active = left ? -1 : 1;
    const targetX = left ? cx - 50 : cx + 50;
    if (pt.side === active) {
      fx += (targetX - pt.x) * 0.01 * (1 + p);
      fy += (cy - pt.y) * 0.005 * (1 + p);
      pt.opacity = ease(pt.opacity, 0.6 + 0.15 * p, 2 * dt);
    } else {
      fx *= 0.2;
      fy *= 0.2;
      pt.opacity = ease(pt.opacity, 0.25, 2 * dt);
    }
  } else if (T === 'exhale') {
    const active = right ? 1 : -1;
    if (pt.side === active) {
      fx -= ux * 0.3 * (1 + p);
      fy -= uy * 0.3 * (1 + p);
      pt.opacity = ease(pt.opacity, 0.5 - 0.15 * p, 2 * dt);
    } else {
      fx *= 0.2;
      fy *= 0.2;
      pt.opacity = ease(pt.opacity, 0.25, 2 * dt);
    }
  } else {
    fx *= 0.3;
    fy *= 0.3;
    pt.opacity = ease(pt.opacity, 0.45, 2 * dt);
  }
  s.fx = fx;
  s.fy = fy;
}

// A slow drift to the left that comes round again at the right edge.
function lunar(pt, s) {
  const { t, dt, T, p, ux, uy, nx, ny, ox } = s;
  let fx = 0.4 * nx - 0.15;
  let fy = 0.4 * ny + 0.1 * Math.sin(0.4 * t + ox);
  if (T === 'inhale') {
    fx += ux * 0.2 * (1 + 0.5 * p);
    fy += uy * 0.2 * (1 + 0.5 * p);
    pt.opacity = ease(pt.opacity, 0.5 + 0.15 * p, 1.5 * dt);
  } else if (T === 'exhale') {
    fx -= 0.2 * p;
    fy -= 0.05;
    pt.opacity = ease(pt.opacity, 0.35 - 0.1 * p, 1.5 * dt);
  } else {
    fx *= 0.2;
    fy *= 0.2;
    pt.opacity = ease(pt.opacity, 0.4, 2 * dt);
  }
  if (pt.x < -30) pt.x = W + 10;
  s.fx = fx;
  s.fy = fy;
}

// The field rises and widens with the inhale and settles with the exhale.
function belly(pt, s) {
  const { dt, T, p, cx, cy, nx, ny } = s;
  let fx = 0.3 * nx;
  let fy = 0.3 * ny;
  if (T === 'inhale') {
    fy -= 0.4 * (1 + 0.5 * p);
    fx += (pt.x - cx) * 0.003 * p;
    pt.opacity = ease(pt.opacity, 0.5 + 0.2 * p, 2 * dt);
    pt.size = ease(pt.size, pt.baseSize * (1 + 0.4 * p), 2 * dt);
  } else if (T === 'exhale') {
    fy += 0.3 * (1 + 0.3 * p);
    fx += (cx - pt.x) * 0.002 * p;
    pt.opacity = ease(pt.opacity, 0.45 - 0.1 * p, 2 * dt);
    pt.size = ease(pt.size, pt.baseSize * (1 - 0.2 * p), 2 * dt);
  } else {
    fy += (cy - pt.y) * 0.003;
    pt.opacity = ease(pt.opacity, 0.45, 2 * dt);
  }
  s.fx = fx;
  s.fy = fy;
}

// Gathering and spreading that calm down as the practice goes on (s.r, from
// 0 to 1).
function sedation(pt, s) {
  const { dt, T, p, d, ux, uy, nx, ny } = s;
  const r = s.r;
  const q = 1 - 0.6 * r;
  let fx = 0.5 * nx * q;
  let fy = 0.5 * ny * q;
  if (T === 'inhale') {
    const k = (0.2 + 0.4 * p) * q * (1 + 40 / (d + 25));
    fx += ux * k;
    fy += uy * k;
    pt.opacity = ease(pt.opacity, (0.5 + 0.15 * p) * (1 - 0.3 * r), 2 * dt);
  } else if (T === 'exhale') {
    const k = (0.15 + 0.3 * p) * q * (1 + 20 / (d + 30));
    fx -= ux * k;
    fy -= uy * k;
    pt.opacity = ease(pt.opacity, (0.4 - 0.1 * p) * (1 - 0.4 * r), 2 * dt);
  } else {
    fx *= 0.2;
    fy *= 0.2;
    pt.opacity = ease(pt.opacity, 0.55 * (1 - 0.3 * r), 1.5 * dt);
  }
  s.fx = fx;
  s.fy = fy;
}

// A stream along the middle line, flowing to the right and starting again at
// the left edge, with slower particles on its banks.
function river(pt, s) {
  const { t, dt, nx, ny, ox, oy } = s;
  const yc = H / 2;
  let fx;
  let fy;
  if (ox - Math.floor(ox) < 0.6) {
    fx = 0.5 + 0.15 * nx;
    fy = 0.1 * ny + 0.12 * Math.sin((2.5 * Math.PI * pt.x) / W + 0.7 * t + oy) - (pt.y - yc) * 0.008;
    pt.opacity = ease(pt.opacity, 0.35 + 0.1 * Math.sin(0.8 * t + oy), 1.5 * dt);
    pt.size = ease(pt.size, 0.9 * pt.baseSize, 2 * dt);
    if (pt.x > W + 20) {
      pt.x = -15;
      pt.y = yc + (s.random() - 0.5) * 64;
    }
  } else {
    fx = 0.25 * nx + 0.05;
    fy = 0.25 * ny;
    if (Math.abs(pt.y - yc) < 48) fy += pt.y >= yc ? 0.1 : -0.1;
    pt.opacity = ease(pt.opacity, 0.2 + 0.05 * Math.sin(0.5 * t + ox), dt);
    pt.size = ease(pt.size, 0.7 * pt.baseSize, 2 * dt);
    if (pt.x > W + 30) pt.x = -20;
  }
  s.fx = fx;
  s.fy = fy;
}

// A slow warm pulse, its own clock and not the breath's.
function warmPulse(pt, s) {
  const { t, dt, d, ux, uy, nx, ny } = s;
  const w = 0.5 + 0.5 * Math.sin(0.4 * t);
  const k = (w - 0.5) * 0.3 * (1 + 20 / (d + 30));
  s.fx = 0.3 * nx + ux * k;
  s.fy = 0.3 * ny + uy * k;
  pt.opacity = ease(pt.opacity, 0.35 + 0.25 * w, 1.5 * dt);
  pt.size = ease(pt.size, pt.baseSize * (0.9 + 0.3 * w), 2 * dt);
}

// Circling the centre on a ring about 80 px out.
function orbit(pt, s) {
  const { t, dt, cx, cy, d, nx, ny, ox } = s;
  const a = Math.atan2(pt.y - cy, pt.x - cx);
  const A = 0.15 / (1 + 0.01 * d);
  let fx = A * Math.cos(a + Math.PI / 2) + 0.15 * nx;
  let fy = A * Math.sin(a + Math.PI / 2) + 0.15 * ny;
  fx += ((pt.x - cx) / d) * (80 - d) * 0.002;
  fy += ((pt.y - cy) / d) * (80 - d) * 0.002;
  pt.opacity = ease(pt.opacity, 0.4 + 0.1 * Math.sin(0.5 * t + ox), 1.5 * dt);
  s.fx = fx;
  s.fy = fy;
}

// One movement for each prompt of a sensory practice, in order; none after
// the last.
function sensory(pt, s) {
  const { t, dt, cx, cy, nx, ny, ox, oy } = s;
  let fx = 0.3 * nx;
  let fy = 0.3 * ny;
  switch (s.promptIndex) {
    case 0:
      pt.opacity = ease(pt.opacity, 0.5 + 0.2 * Math.sin(4 * t + 5 * ox), 3 * dt);
      pt.size = ease(pt.size, 1.2 * pt.baseSize, 2 * dt);
      break;
    case 1:
      fx += (cx - pt.x) * 0.003;
      fy += (cy - pt.y) * 0.003;
      pt.opacity = ease(pt.opacity, 0.55, 2 * dt);
      pt.size = ease(pt.size, 1.4 * pt.baseSize, 1.5 * dt);
      break;
    case 2:
      fx += 0.3 * Math.sin(1.5 * t + 0.05 * pt.y);
      pt.opacity = ease(pt.opacity, 0.4 + 0.15 * Math.sin(2 * t + oy), 2 * dt);
      break;
    case 3:
      fy -= 0.2;
      fx += 0.15 * Math.sin(0.5 * t + ox);
      pt.opacity = ease(pt.opacity, 0.35, 2 * dt);
      if (pt.y < -20) pt.y = H + 10;
      break;
    case 4:
      fx += (cx - pt.x) * 0.005;
      fy += (cy - pt.y) * 0.005;
      pt.opacity = ease(pt.opacity, 0.3, 2 * dt);
      pt.size = ease(pt.size, 0.8 * pt.baseSize, 2 * dt);
      break;
    default:
      break;
  }
  s.fx = fx;
  s.fy = fy;
}

// A gentle drift that follows no breath.
function ambient(pt, s) {
  const { t, dt, nx, ny, ox, oy } = s;
  s.fx = 0.4 * nx;
  s.fy = 0.4 * ny;
  pt.opacity = ease(pt.opacity, 0.35 + 0.1 * Math.sin(0.6 * t + ox), 1.5 * dt);
  pt.size = ease(pt.size, pt.baseSize * (1 + 0.15 * Math.sin(0.3 * t + oy)), 1.5 * dt);
}

// The field gathers to the centre with the inhale and spreads with the
// exhale; also every style this table does not know.
function converge(pt, s) {
  const { t, dt, T, p, d, ux, uy, nx, ny, ox } = s;
  let fx = nx;
  let fy = ny;
  if (T === 'inhale') {
    const k = (0.3 + 0.7 * p) * (1 + 50 / (d + 20));
    fx += ux * k;
    fy += uy * k;
    pt.opacity = ease(pt.opacity, 0.5 + 0.2 * p, 2 * dt);
    pt.size = ease(pt.size, pt.baseSize * (1 + 0.3 * p), 2 * dt);
  } else if (T === 'exhale') {
    const k = (0.2 + 0.6 * p) * (1 + 30 / (d + 30));
    fx -= ux * k;
    fy -= uy * k;
    fy -= 0.15 * p;
    pt.opacity = ease(pt.opacity, 0.5 - 0.2 * p, 2 * dt);
    pt.size = ease(pt.size, pt.baseSize * (1 - 0.2 * p), 2 * dt);
  } else {
    fx = (fx + 0.1 * ux) * 0.3;
    fy = (fy + 0.1 * uy) * 0.3;
    pt.opacity = ease(pt.opacity, 0.6 + 0.1 * Math.sin(2 * t + ox), 2 * dt);
  }
  s.fx = fx;
  s.fy = fy;
}

const STYLES = new Map([
  ['converge', converge],
  ['wave', wave],
  ['snowfall', snowfall],
  ['alternate', alternate],
  ['lunar', lunar],
  ['belly', belly],
  ['sedation', sedation],
  ['river', river],
  ['warm-pulse', warmPulse],
  ['orbit', orbit],
  ['sensory', sensory],
  ['ambient', ambient],
]);

// Sets s.fx and s.fy: the force on one particle.
export function motionForce(motion, pt, s) {
  (STYLES.get(motion) || converge)(pt, s);
}
