// The snow of the first-session screen: 60 flakes that fall from above the
// top edge and sway, advanced by elapsed time.

export const FLAKE_COUNT = 60;
export const MAX_STEP = 0.05;

function placeFlake(w, h, random) {
  return {
    x: random() * w,
    y: random() * h - h,
    r: 1 + 2.4 * random(),
    speed: 18 + 28 * random(),
    phase: 2 * Math.PI * random(),
    sway: 0.4 + 0.6 * random(),
    alpha: 0.45 + 0.45 * random(),
  };
}

export function makeFlakes(w, h, random = Math.random) {
  return Array.from({ length: FLAKE_COUNT }, () => placeFlake(w, h, random));
}

// Advances every flake by `dt` seconds (at most MAX_STEP); a flake that has
// fallen past the bottom starts again just above the top.
export function stepFlakes(flakes, dt, w, h, random = Math.random) {
  const step = Math.min(MAX_STEP, Math.max(0, dt));
  for (const f of flakes) {
    f.y += f.speed * step;
    f.phase += f.sway * step;
    if (f.y > h + 4) {
      f.y = -4;
      f.x = random() * w;
    }
  }
}

export const flakeX = (f) => f.x + 8 * Math.sin(f.phase);

export function drawFlakes(ctx, flakes, w, h) {
  ctx.clearRect(0, 0, w, h);
  ctx.fillStyle = '#fff';
  ctx.shadowColor = 'rgba(255, 255, 255, 0.6)';
  ctx.shadowBlur = 6;
  for (const f of flakes) {
    ctx.globalAlpha = f.alpha;
    ctx.beginPath();
    ctx.arc(flakeX(f), f.y, f.r, 0, 2 * Math.PI);
    ctx.fill();
  }
  ctx.globalAlpha = 1;
}
