// Smooth two-dimensional gradient noise over a random permutation. Values lie
// roughly in [-1, 1]; each call makes a new field.

const fade = (u) => u * u * u * (u * (6 * u - 15) + 10);
const lerp = (a, b, u) => a + u * (b - a);

function grad(h, x, y) {
  const low = h & 3;
  const u = low < 2 ? x : y;
  const v = low < 2 ? y : x;
  return (h & 1 ? -u : u) + (h & 2 ? -v : v);
}

export function createNoise2D(random = Math.random) {
  const perm = new Uint8Array(512);
  const p = new Uint8Array(256);
  for (let i = 0; i < 256; i++) p[i] = i;
  for (let i = 255; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    const t = p[i];
    p[i] = p[j];
    p[j] = t;
  }
  for (let i = 0; i < 512; i++) perm[i] = p[i & 255];

  return function noise(x, y) {
    const fx = Math.floor(x);
    const fy = Math.floor(y);
    const X = fx & 255;
    const Y = fy & 255;
    const xf = x - fx;
    const yf = y - fy;
    const sx = fade(xf);
    const sy = fade(yf);
    const A = perm[perm[X] + Y];
    const B = perm[perm[X] + Y + 1];
    const C = perm[perm[X + 1] + Y];
    const D = perm[perm[X + 1] + Y + 1];
    return lerp(
      lerp(grad(A, xf, yf), grad(C, xf - 1, yf), sx),
      lerp(grad(B, xf, yf - 1), grad(D, xf - 1, yf - 1), sx),
      sy,
    );
  };
}
