import { useEffect, useRef, useState } from 'react';
import { PSS4_OPTIONS, PSS4_PREFIX, PSS4_QUESTIONS, pss4Band } from './pss4.js';
import { BackIcon } from '../shell/icons.jsx';
import { dismissPss4, submitPss4 } from './native.js';
import { Announcer, useFocusOnEntry } from '../shell/access.jsx';

// The weekly four-question stress check-in. The answers go to the native
// side, which scores and stores them; the screen shows the total it returns.
export default function Pss4CheckIn({ onDone }) {
  const [phase, setPhase] = useState('questions');
  const [index, setIndex] = useState(0);
  const [busy, setBusy] = useState(false);
  const [total, setTotal] = useState(null);
  // Read and set synchronously, so that a second tap in the same moment
  // cannot send a second time.
  const answersRef = useRef([]);
  const busyRef = useRef(false);
  const liveRef = useRef(true);
  // each question's first answer takes the focus, the result its title
  const firstRef = useRef(null);
  const resultRef = useRef(null);
  useFocusOnEntry(phase === 'result' ? resultRef : firstRef, `${phase}:${index}`);
  useEffect(
    () => () => {
      liveRef.current = false;
    },
    [],
  );

  const setBusyNow = (value) => {
    busyRef.current = value;
    setBusy(value);
  };

  const choose = async (option) => {
    if (busyRef.current || answersRef.current.length >= PSS4_QUESTIONS.length) return;
    const answers = [...answersRef.current, option];
    answersRef.current = answers;
    if (answers.length < PSS4_QUESTIONS.length) {
      setIndex(answers.length);
      return;
    }
    setBusyNow(true);
    let result = null;
    try {
      result = await submitPss4(answers);
    } catch {
      result = null;
    }
    if (!liveRef.current) return;
    setTotal(typeof result === 'number' && Number.isFinite(result) ? result : null);
    setBusyNow(false);
    setPhase('result');
  };

  const skip = async () => {
    if (busyRef.current) return;
    setBusyNow(true);
    try {
      await dismissPss4();
    } catch {
      // left all the same
    }
    if (liveRef.current) onDone();
  };

  const back = () => {
    if (!busyRef.current) onDone();
  };

  if (phase === 'result') {
    const shown = total ?? 0;
    const band = pss4Band(shown);
    return (
      <div className="velmoa-pss4">
        <Announcer text={`${shown} out of 16. ${band.label}. ${band.message}`} />
        <div className="pss4-column pss4-result">
          <h1 className="pss4-eyebrow takes-focus" ref={resultRef} tabIndex={-1}>
            Your check-in
          </h1>
          <div className="pss4-total">
            <span className="pss4-total-value" style={{ color: band.colour }}>
              {shown}
            </span>
            <span className="pss4-total-of">out of 16</span>
          </div>
          <div className="pss4-band" style={{ color: band.colour }}>
            {band.label}
          </div>
          <div className="pss4-message">{band.message}</div>
          <div className="pss4-note">
            Take this every once in a while to see how you feel over time. Your scores stay on this computer.
          </div>
          <button type="button" className="pss4-history" onClick={onDone}>
            See history
          </button>
        </div>
      </div>
    );
  }

  return (
    <div className="velmoa-pss4">
      <Announcer text="" />
      <button
        type="button"
        className="pss4-back velmoa-tip"
        aria-label="Back"
        data-tooltip="Back"
        disabled={busy}
        onClick={back}
      >
        <BackIcon />
      </button>
      <div className="pss4-column" key={index}>
        <div className="pss4-eyebrow">Weekly check-in · {index + 1} of 4</div>
        <div className="pss4-prefix" id="pss4-prefix">
          {PSS4_PREFIX}
        </div>
        <h1 className="pss4-question" id="pss4-question">
          {PSS4_QUESTIONS[index]}
        </h1>
        {/* the answers are heard with their question */}
        <div className="pss4-options" role="group" aria-labelledby="pss4-prefix pss4-question">
          {PSS4_OPTIONS.map((text, i) => (
            <button
              type="button"
              key={text}
              ref={i === 0 ? firstRef : undefined}
              className="pss4-option"
              disabled={busy}
              onClick={() => choose(i)}
            >
              {text}
            </button>
          ))}
        </div>
        <button type="button" className="pss4-skip" disabled={busy} onClick={skip}>
          Skip this week
        </button>
      </div>
    </div>
  );
}
