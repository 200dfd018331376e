// The tiers a user reaches by the count of completed practices that the
// native practice log reports, and the rules that read them.

export const TIERS = [
  { id: 'spark', name: 'Spark', threshold: 0 },
  { id: 'glow', name: 'Glow', threshold: 5 },
  { id: 'shine', name: 'Shine', threshold: 15 },
  { id: 'radiance', name: 'Radiance', threshold: 40 },
  { id: 'brilliance', name: 'Brilliance', threshold: 80 },
];

export const tierIndex = (id) => TIERS.findIndex((t) => t.id === id);

export function tierFor(count) {
  let tier = TIERS[0];
  for (const t of TIERS) if (t.threshold <= count) tier = t;
  return tier;
}

export function nextTier(tier) {
  const i = tierIndex(tier && tier.id);
  if (i < 0 || i + 1 >= TIERS.length) return null;
  return TIERS[i + 1];
}

export function practicesToNextTier(count) {
  const next = nextTier(tierFor(count));
  return next ? Math.max(0, next.threshold - count) : 0;
}
