// The rules of the "My Soul" screen: the tier's look, the progress track,
// the load words and the check-in history's sparkline.
import { TIERS } from '../shell/tiers.js';

const TIER_LOOK = {
  spark: { hue: 30, rings: 0 },
  glow: { hue: 335, rings: 1 },
  shine: { hue: 280, rings: 2 },
  radiance: { hue: 230, rings: 3 },
  brilliance: { hue: 210, rings: 4 },
};

export const tierHue = (tier) => (TIER_LOOK[tier?.id] ?? TIER_LOOK.spark).hue;
export const tierRings = (tier) => (TIER_LOOK[tier?.id] ?? TIER_LOOK.spark).rings;

export const LOAD_LEVEL_WORDS = { calm: 'Calm', normal: 'Normal', dense: 'Dense', heavy: 'Heavy' };

// The word for a load label; a label without a word is shown as it comes.
export const loadWord = (label) =>
  Object.prototype.hasOwnProperty.call(LOAD_LEVEL_WORDS, label) ? LOAD_LEVEL_WORDS[label] : String(label ?? '');

// The progress track runs from 0 to the last tier's threshold.
export const TRACK_END = TIERS[TIERS.length - 1].threshold;

// How much of the track is filled, in percent.
export const trackFill = (count) => Math.min(100, (count / TRACK_END) * 100);

// One marker per tier above the first, at its threshold's place on the track.
export const trackMarkers = (count) =>
  TIERS.filter((t) => t.threshold > 0).map((t) => ({
    tier: t,
    left: (t.threshold / TRACK_END) * 100,
    reached: count >= t.threshold,
    tooltip: `${t.name} · ${t.threshold} sessions`,
  }));

// The text of the check-in card for a history of `n` entries.
export const checkinText = (n) =>
  n === 0
    ? 'Take the 1-minute test. Your scores stay with you.'
    : `${n} check-in${n === 1 ? '' : 's'} so far. Lower is calmer.`;

// Sparkline of the check-in totals (0 to 16) in a 240 × 50 picture: the
// entries spread across the width, higher totals higher up. Totals that are
// not a number in range are left out.
export const SPARK_W = 240;
export const SPARK_H = 50;
const SPARK_INSET = 6;
const SPARK_MAX = 16;

export function sparklinePoints(entries) {
  const kept = (Array.isArray(entries) ? entries : []).filter(
    (e) => e && typeof e.score === 'number' && Number.isFinite(e.score) && e.score >= 0 && e.score <= SPARK_MAX,
  );
  const n = kept.length;
  const span = SPARK_W - 2 * SPARK_INSET;
  const height = SPARK_H - 2 * SPARK_INSET;
  return kept.map((e, i) => ({
    x: n === 1 ? SPARK_W / 2 : SPARK_INSET + (i / (n - 1)) * span,
    y: SPARK_INSET + (1 - e.score / SPARK_MAX) * height,
    score: e.score,
  }));
}

// Where the last total's figure stands: above its dot, never above the top.
export const sparkLabelY = (y) => Math.max(12, y - 6);
