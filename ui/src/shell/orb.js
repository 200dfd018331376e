// The stress orb's look, shared by every screen that shows it: its colours
// and clouds follow the load score.

const ORB_BANDS = [
  {
    min: 80,
    hue: 220,
    palette: {
      highlight: 'rgba(255, 255, 255, 0.97)',
      mid: 'hsla(220, 25%, 92%, 0.95)',
      edge: 'hsla(220, 40%, 72%, 0.9)',
      glow: 'hsla(220, 55%, 75%, 0.5)',
      glowFaint: 'hsla(220, 50%, 70%, 0.2)',
    },
  },
  {
    min: 60,
    hue: 280,
    palette: {
      highlight: 'rgba(252, 250, 255, 0.96)',
      mid: 'hsla(280, 40%, 82%, 0.95)',
      edge: 'hsla(280, 55%, 58%, 0.9)',
      glow: 'hsla(280, 65%, 62%, 0.55)',
      glowFaint: 'hsla(280, 60%, 58%, 0.22)',
    },
  },
  {
    min: 40,
    hue: 330,
    palette: {
      highlight: 'rgba(255, 248, 250, 0.95)',
      mid: 'hsla(330, 55%, 78%, 0.95)',
      edge: 'hsla(330, 65%, 52%, 0.9)',
      glow: 'hsla(330, 75%, 58%, 0.6)',
      glowFaint: 'hsla(330, 70%, 52%, 0.25)',
    },
  },
  {
    min: 20,
    hue: 12,
    palette: {
      highlight: 'rgba(255, 238, 232, 0.95)',
      mid: 'hsla(12, 65%, 70%, 0.95)',
      edge: 'hsla(12, 75%, 48%, 0.9)',
      glow: 'hsla(12, 85%, 55%, 0.65)',
      glowFaint: 'hsla(12, 80%, 48%, 0.28)',
    },
  },
  {
    min: -Infinity,
    hue: 355,
    palette: {
      highlight: 'rgba(255, 230, 226, 0.95)',
      mid: 'hsla(355, 70%, 65%, 0.95)',
      edge: 'hsla(355, 80%, 45%, 0.9)',
      glow: 'hsla(355, 90%, 50%, 0.7)',
      glowFaint: 'hsla(355, 85%, 45%, 0.3)',
    },
  },
];

const bandFor = (score) => ORB_BANDS.find((b) => score >= b.min) || ORB_BANDS[ORB_BANDS.length - 1];

export function orbPalette(score) {
  return { ...bandFor(score).palette };
}

export function orbCloud(score) {
  const c = Math.min(100, Math.max(0, score));
  return { hue: bandFor(score).hue, strength: 1.25 * Math.max(0, (80 - c) / 80) ** 0.7 };
}

// The orb's gradient and shadows for a palette. `glow` and `halo` are the
// blur and spread of its two glows in px, `drop` the shadow it casts below.
export function orbStyle(pal, { glow = [28, 4], halo = [64, 16], drop = '0 14px 36px rgba(0, 0, 0, 0.35)' } = {}) {
  return {
    background: `radial-gradient(circle at 35% 30%, ${pal.highlight} 0%, ${pal.mid} 45%, ${pal.edge} 100%)`,
    boxShadow: [
      `0 0 ${glow[0]}px ${glow[1]}px ${pal.glow}`,
      `0 0 ${halo[0]}px ${halo[1]}px ${pal.glowFaint}`,
      drop,
      'inset -22px -18px 36px rgba(0, 0, 0, 0.32)',
      'inset 14px 10px 26px rgba(255, 255, 255, 0.10)',
    ].join(', '),
  };
}
