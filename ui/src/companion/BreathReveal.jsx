import { hasUsablePair, liftedLine, readingFor, recentReadings, revealChange, trendMarks } from './hrv.js';
import { useHrvHistory } from './useHrvHistory.js';

function TrendMark({ mark }) {
  return (
    <div className={`reveal-mark${mark.empty ? ' empty' : ''}${mark.today ? ' today' : ''}`}>
      <div className="reveal-mark-box">
        <span className="reveal-dot-before" />
        {mark.line > 0 && <span className="reveal-line" style={{ height: mark.line }} />}
        <span className="reveal-dot-after" style={{ bottom: 4 + mark.raise }} />
      </div>
      {mark.today && <span className="reveal-today">today</span>}
    </div>
  );
}

// The practice's heart-rate variability before and after, and the last few
// practices that were measured.
export default function BreathReveal({ sessionId, onDone, onLearnMore, onSeeSoul }) {
  const readings = useHrvHistory({ key: sessionId });
  const reading = readingFor(readings, sessionId);
  if (!hasUsablePair(reading)) return null;
  const recent = recentReadings(readings);
  const change = revealChange(reading.pre.rmssd_ms, reading.post.rmssd_ms);
  const lifted = liftedLine(recent);

  return (
    <div className="velmoa-reveal">
      <div className="reveal-eyebrow">After breath</div>
      <div className="reveal-orbs">
        <div className="reveal-orb-col">
          <div className="reveal-orb before" />
          <span className="reveal-orb-label">Before</span>
        </div>
        <div className="reveal-orb-col">
          <div className="reveal-orb after" />
          <span className="reveal-orb-label">After</span>
        </div>
      </div>
      <div className="reveal-change">{change.text}</div>
      <button type="button" className="reveal-trend velmoa-tip" data-tooltip="See your soul" onClick={onSeeSoul}>
        <span className="reveal-trend-head">Recent sessions ›</span>
        <span className="reveal-marks">
          {trendMarks(recent).map((m, i) => (
            <TrendMark key={i} mark={m} />
          ))}
        </span>
        {lifted && <span className="reveal-lifted">{lifted}</span>}
      </button>
      <div className="reveal-actions">
        <button type="button" className="reveal-btn" onClick={onLearnMore}>
          Learn more
        </button>
        <button type="button" className="reveal-btn primary" onClick={onDone}>
          Done
        </button>
      </div>
    </div>
  );
}
