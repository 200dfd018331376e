import { orbCloud, orbPalette, orbStyle } from '../shell/orb.js';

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
        ...orbStyle(pal, { drop: '0 24px 50px rgba(0, 0, 0, 0.4)' }),
        '--orb-hue': cloud.hue,
        '--orb-cloud': cloud.strength,
      }}
    />
  );
}
