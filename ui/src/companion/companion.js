// The rules of the companion card: how long ago a phone was last asked,
// the pairing countdown and the time left to its deadline, the words for a
// heart-rate-variability score and the trend chart's points and geometry.
import { hrvScore } from '../shell/hrv.js';

// A UTC time text as the native side writes it (RFC 3339), in milliseconds
// since the epoch; null for anything else. Only this form counts, so that
// every web engine reads the same texts the same way.
const RFC3339 = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})$/i;
export function parseTime(text) {
  if (typeof text !== 'string' || !RFC3339.test(text)) return null;
  const t = Date.parse(text);
  return Number.isNaN(t) ? null : t;
}

// "just now", "42s ago", "5 min ago", "3 h ago", "2 d ago", or "never yet".
export function relativeTime(text, now = Date.now()) {
  const t = parseTime(text);
  if (t === null) return 'never yet';
  const s = Math.max(0, Math.floor((now - t) / 1000));
  if (s < 5) return 'just now';
  if (s < 60) return `${s}s ago`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m} min ago`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h} h ago`;
  return `${Math.floor(h / 24)} d ago`;
}

// 90 -> "1:30", 5 -> "0:05".
export function formatCountdown(seconds) {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

// The pairing countdown reads the time left from its deadline (both in
// milliseconds of one clock), so a timer that runs late never leaves an
// expired code looking valid: the whole seconds left, rounded up, and how
// long until that figure next drops.
export function secondsLeft(deadline, now) {
  return Math.max(0, Math.ceil((deadline - now) / 1000));
}

export function untilNextSecond(deadline, now) {
  const left = deadline - now;
  if (left <= 0) return 0;
  return left - (Math.ceil(left / 1000) - 1) * 1000;
}

export function hrvLabel(score) {
  if (typeof score !== 'number' || !Number.isFinite(score)) return 'no reading';
  if (score >= 80) return 'deeply calm';
  if (score >= 60) return 'calm';
  if (score >= 40) return 'neutral';
  if (score >= 20) return 'activated';
  return 'highly activated';
}

// "deeply calm" -> "Deeply Calm".
export const capitalWords = (text) => text.replace(/(^|\s)(\S)/g, (_, sp, c) => sp + c.toUpperCase());

// The trend's points: one per reading whose capture after the practice was
// measured, scores and carries a readable time; earliest first.
export function trendPoints(readings) {
  const points = [];
  for (const r of Array.isArray(readings) ? readings : []) {
    const post = r && r.post;
    if (!post || post.status !== 'ok' || typeof post.rmssd_ms !== 'number') continue;
    const time = parseTime(post.received_at);
    const score = hrvScore(post.rmssd_ms);
    if (time === null || score === null) continue;
    points.push({ time, value: post.rmssd_ms, score });
  }
  return points.sort((a, b) => a.time - b.time);
}

export function trendSummary(points) {
  if (points.length === 0) return null;
  const latest = points[points.length - 1];
  const mean = points.reduce((sum, p) => sum + p.score, 0) / points.length;
  return {
    latest,
    words: capitalWords(hrvLabel(latest.score)),
    detail: `HRV ${Math.round(latest.value)} ms · avg this period ${Math.round(mean)}`,
    footer: `${points.length} ${points.length === 1 ? 'reading' : 'readings'} · take these gently, single numbers are noisy.`,
  };
}

// The chart: 280 × 90 with an 8 px inset; the time axis ends now and spans
// at least the last 30 days.
export const TREND_W = 280;
export const TREND_H = 90;
const TREND_INSET = 8;
export const TREND_SPAN_MS = 720 * 3600 * 1000;

export const trendY = (score) => TREND_INSET + (1 - score / 100) * (TREND_H - 2 * TREND_INSET);

export function trendGeometry(points, now = Date.now()) {
  const oldest = points.length > 0 ? points[0].time : now;
  const start = Math.min(oldest, now - TREND_SPAN_MS);
  const width = TREND_W - 2 * TREND_INSET;
  const x = (t) => TREND_INSET + ((t - start) / (now - start)) * width;
  return {
    start,
    dots: points.map((p, i) => ({
      x: x(p.time),
      y: trendY(p.score),
      latest: i === points.length - 1,
    })),
    bands: [
      { from: 100, to: 60, fill: 'hsla(140, 50%, 50%, 0.06)' },
      { from: 60, to: 40, fill: 'hsla(60, 50%, 50%, 0.04)' },
      { from: 40, to: 0, fill: 'hsla(0, 50%, 50%, 0.05)' },
    ].map((b) => ({ y: trendY(b.from), height: trendY(b.to) - trendY(b.from), fill: b.fill })),
  };
}
