// Small steps shared by the engine and the particles.

// One step of `a` toward `v`, a fraction `k` of the way.
export const ease = (a, v, k) => a + (v - a) * k;

// The distance between two hues in degrees, the short way round the circle.
export function hueGap(a, b) {
  const d = Math.abs(a - b) % 360;
  return Math.min(d, 360 - d);
}
