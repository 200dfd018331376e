// A repeatable stand-in for Math.random: the same seed gives the same
// numbers in [0, 1).
export function seeded(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}
