// Heart-rate-variability readings as the after-practice screens and the
// trend use them: the 0-100 score of a capture, which captures count, and
// the before-and-after comparison.

// A capture's rmssd (ms) as a whole score from 0 to 100; null when there is
// no score (missing, not a finite number, negative). 80 ms and more is the top.
export function hrvScore(rmssd) {
  if (typeof rmssd !== 'number' || !Number.isFinite(rmssd) || rmssd < 0) return null;
  if (rmssd >= 80) return 100;
  // Math.round rounds halves up, which is what a non-negative score needs.
  return Math.round((rmssd / 80) * 100);
}

// A capture counts when it was measured ("ok") and its value scores.
export function isUsableCapture(capture) {
  return (
    capture != null &&
    capture.status === 'ok' &&
    typeof capture.rmssd_ms === 'number' &&
    hrvScore(capture.rmssd_ms) !== null
  );
}

export const hasUsablePair = (reading) =>
  reading != null && isUsableCapture(reading.pre) && isUsableCapture(reading.post);

export const readingFor = (readings, sessionId) =>
  (Array.isArray(readings) ? readings : []).find((r) => r && r.session_id === sessionId) || null;

// The change between two captures in points, and its words: "12% calmer",
// "0% calmer", "15% more activated".
export function revealChange(preMs, postMs) {
  const change = (hrvScore(postMs) ?? 0) - (hrvScore(preMs) ?? 0);
  const points = Math.abs(change);
  const word = change >= 0 ? 'calmer' : 'more activated';
  return { points, word, text: `${points}% ${word}` };
}

const seenAt = (r) => {
  const t = Date.parse(r.first_seen_at);
  return Number.isNaN(t) ? -Infinity : t;
};

// The readings with both captures measured, earliest first, the last five.
export function recentReadings(readings, count = 5) {
  const measured = (Array.isArray(readings) ? readings : []).filter(
    (r) => r && r.pre?.status === 'ok' && r.post?.status === 'ok',
  );
  return measured.sort((a, b) => seenAt(a) - seenAt(b)).slice(-count);
}

// Points gained from before to after; a missing score counts as 0.
export const readingLift = (r) => (hrvScore(r.post?.rmssd_ms) ?? 0) - (hrvScore(r.pre?.rmssd_ms) ?? 0);

export const MAX_RAISE = 28;
export const TREND_SLOTS = 5;

// The five marks of the trend, earliest first, the newest reading in the
// fifth, the today mark; with fewer readings the empty marks stand on the
// left. `raise` lifts the dot after; `line` is the height of the stroke
// between the dots (0: none).
export function trendMarks(recent) {
  const shown = recent.slice(-TREND_SLOTS);
  const empties = TREND_SLOTS - shown.length;
  return Array.from({ length: TREND_SLOTS }, (_, i) => {
    const r = shown[i - empties];
    const today = i === TREND_SLOTS - 1;
    if (!r) return { empty: true, today, raise: 0, line: 0 };
    const lift = readingLift(r);
    const raise = Math.min(MAX_RAISE, Math.max(0, lift));
    return { empty: false, today, raise, line: lift > 0 ? Math.max(0, raise - 2) : 0 };
  });
}

// "3 of 5 lifted you", or null with fewer than two readings.
export function liftedLine(recent) {
  if (recent.length < 2) return null;
  const lifted = recent.filter((r) => readingLift(r) > 0).length;
  return `${lifted} of ${recent.length} lifted you`;
}
