import { orbCloud, orbPalette } from './particles.js';

// The stress orb: its colours and clouds follow the load score.
export default function StressOrb({ score }) {
  const s = typeof score === 'number' && Number.isFinite(score) ? score : 100;
  const pal = orbPalette(s);
  const cloud = orbCloud(s);
  return (
    <div
      className={cloud.strength > 0 ? 'stress-ball' : 'stress-ball clear'}
      data-score={s}
      style={{
        background: `radial-gradient(circle at 35% 30%, ${pal.highlight} 0%, ${pal.mid} 45%, ${pal.edge} 100%)`,
        boxShadow: [
          `0 0 28px 4px ${pal.glow}`,
          `0 0 64px 16px ${pal.glowFaint}`,
          '0 24px 50px rgba(0, 0, 0, 0.4)',
          'inset -22px -18px 36px rgba(0, 0, 0, 0.32)',
          'inset 14px 10px 26px rgba(255, 255, 255, 0.10)',
        ].join(', '),
        '--orb-hue': cloud.hue,
        '--orb-cloud': cloud.strength,
      }}
    />
  );
}
