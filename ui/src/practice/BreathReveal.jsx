import { useRef } from 'react';
import { hasUsablePair, liftedLine, readingFor, recentReadings, revealChange, trendMarks } from '../shell/hrv.js';
import { useHrvHistory } from '../shell/useHrvHistory.js';
import { Announcer, useFocusOnEntry } from '../shell/access.jsx';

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
  const shown = hasUsablePair(reading);
  const titleRef = useRef(null);
  useFocusOnEntry(titleRef, shown);
  const change = shown ? revealChange(reading.pre.rmssd_ms, reading.post.rmssd_ms) : null;

  // The announcer is there before the change, which it reads out as it appears.
  return (
    <>
      <Announcer text={change ? change.text : ''} />
      {shown && (
        <Reveal change={change} recent={recentReadings(readings)} titleRef={titleRef} onDone={onDone}
          onLearnMore={onLearnMore} onSeeSoul={onSeeSoul} />
      )}
    </>
  );
}

function Reveal({ change, recent, titleRef, onDone, onLearnMore, onSeeSoul }) {
  const lifted = liftedLine(recent);
  return (
    <div className="velmoa-reveal">
      <h1 className="reveal-eyebrow takes-focus" ref={titleRef} tabIndex={-1}>
        After breath
      </h1>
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
