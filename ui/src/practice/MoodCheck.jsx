import { useEffect, useRef, useState } from 'react';
import { hasUsablePair, readingFor } from '../shell/hrv.js';
import { orbPalette, orbStyle } from '../shell/orb.js';
import BreathReveal from './BreathReveal.jsx';
import { useHrvHistory } from '../shell/useHrvHistory.js';
import { Announcer, useFocusOnEntry } from '../shell/access.jsx';

export const MOOD_LABELS = ['Tense', 'Heavy', 'Neutral', 'Settled', 'Calm'];
const MOOD_FILLS = ['#e09952b3', '#d17547a6', '#cc669099', '#9e75d78c', '#dbd6f599'];
export const THANKS_MS = 2800;
const THANKS = ['Have a good time.', 'Come back to feel calm.'];

const CALM = orbPalette(100);
const CALM_ORB = orbStyle(CALM, { glow: [32, 6], halo: [72, 18], drop: '0 14px 40px rgba(0, 0, 0, 0.35)' });

// After a completed practice: how did it feel? Thanks, then the panel closes;
// when the phone's readings for this practice arrive, the before-and-after
// comparison takes the screen's place.
export default function MoodCheck({ sessionId, onDone, onSeeSoul }) {
  const [phase, setPhase] = useState('ask');
  const [revealed, setRevealed] = useState(false);
  const onDoneRef = useRef(onDone);
  onDoneRef.current = onDone;
  // the question takes the focus, and the screen itself once it thanks
  const titleRef = useRef(null);
  const rootRef = useRef(null);
  useFocusOnEntry(phase === 'ask' ? titleRef : rootRef, phase);

  // The readings again at every change of the companion's state: a pair for
  // this practice that arrives meanwhile replaces the screen at once.
  const readings = useHrvHistory({ key: sessionId, follow: true });
  const paired = hasUsablePair(readingFor(readings, sessionId));
  useEffect(() => {
    if (!paired) return;
    setRevealed(true);
    setPhase('reveal');
  }, [paired]);

  useEffect(() => {
    if (phase !== 'thanks' || revealed) return undefined;
    const timer = setTimeout(() => onDoneRef.current(), THANKS_MS);
    return () => clearTimeout(timer);
  }, [phase, revealed]);

  if (phase === 'reveal') {
    return <BreathReveal sessionId={sessionId} onDone={onDone} onLearnMore={onDone} onSeeSoul={onSeeSoul} />;
  }

  const answer = () => setPhase((p) => (p === 'ask' ? 'thanks' : p));

  return (
    <div className="velmoa-mood takes-focus" ref={rootRef} tabIndex={-1}>
      <Announcer text={phase === 'thanks' ? THANKS.join(' ') : ''} />
      {phase === 'ask' ? (
        <div className="mood-column">
          <div className="mood-orb" style={CALM_ORB} />
          <div className="mood-eyebrow">After breath</div>
          <h1 className="mood-question takes-focus" ref={titleRef} tabIndex={-1}>
            How does this feel?
          </h1>
          <div className="mood-dots">
            {MOOD_LABELS.map((word, i) => (
              <div className="mood-choice" key={word}>
                <button
                  type="button"
                  className="mood-dot velmoa-tip"
                  aria-label={word}
                  data-tooltip={word}
                  style={{ background: MOOD_FILLS[i] }}
                  onClick={answer}
                />
                <span className="mood-word">{word.toLowerCase()}</span>
              </div>
            ))}
          </div>
          <button type="button" className="mood-skip" onClick={answer}>
            Skip
          </button>
        </div>
      ) : (
        <div className="mood-column mood-thanks">
          <div className="mood-orb" style={CALM_ORB} />
          {/* read out by the announcer above */}
          <div className="mood-thanks-text" aria-hidden="true">
            <div className="mood-thanks-main">{THANKS[0]}</div>
            <div className="mood-thanks-sub">{THANKS[1]}</div>
          </div>
        </div>
      )}
    </div>
  );
}
