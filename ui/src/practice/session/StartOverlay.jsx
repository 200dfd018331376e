import { useCallback, useEffect, useRef, useState } from 'react';
import { selectPractice } from '../engine.js';
import BeginSparks from '../BeginSparks.jsx';
import StressOrb from '../StressOrb.jsx';
import { useFocusOnEntry } from '../../shell/access.jsx';

const EXIT_MS = 1300;

// Before the practice: the start overlay stands over the dimmed, waiting
// field until Begin, then takes EXIT_MS to leave, and the practice proper
// begins. `begin(e)` answers whether Begin began it.
export function useStart(stateRef, closedRef, record, onBegin) {
  const [overlay, setOverlay] = useState(true);
  const [exiting, setExiting] = useState(false);
  const timerRef = useRef(null);
  // the start overlay stands over the field until Begin
  const dimmedRef = useRef(true);
  // Begin pressed from the keyboard: the pause control takes the focus then
  const byKeyRef = useRef(false);

  const cancel = useCallback(() => {
    if (timerRef.current) clearTimeout(timerRef.current);
    timerRef.current = null;
  }, []);
  useEffect(() => cancel, [cancel]);

  const begin = (e) => {
    if (!overlay || exiting || closedRef.current) return false;
    // a click that a key made has no count of pointer clicks
    byKeyRef.current = !!e && e.detail === 0;
    dimmedRef.current = false;
    setExiting(true);
    onBegin();
    record.begun();
    timerRef.current = setTimeout(() => {
      timerRef.current = null;
      stateRef.current.waiting = false;
      setOverlay(false);
      setExiting(false);
    }, EXIT_MS);
    return true;
  };

  return { overlay, exiting, begin, cancel, dimmedRef, byKeyRef };
}

// The choice of practice on the start overlay: the day's greeting stands in
// the title until another practice is picked. The picker covers the whole
// practice (`cover`).
export function useChoice(stateRef, isFirstOpenToday, cover) {
  const [pickerOpen, setPickerOpen] = useState(false);
  const [greeting, setGreeting] = useState(isFirstOpenToday);

  const showPicker = (open) => {
    setPickerOpen(open);
    cover(open);
  };
  const pick = (practice) => {
    selectPractice(stateRef.current, practice);
    showPicker(false);
    setGreeting(false);
  };
  return { pickerOpen, greeting, showPicker, pick };
}

// The start overlay: the brand, the load score's orb, the practice's name
// (or the day's greeting), Begin with its sparks and the way to another
// practice; once Begin is pressed, a bloom from Begin as it leaves.
// `onBegin(e)` answers whether the practice began.
export function StartOverlay({ score, tech, greeting, exiting, reduced, onBegin, onPickAnother }) {
  const overlayRef = useRef(null);
  const titleRef = useRef(null);
  const beginAreaRef = useRef(null);
  const [bloomAt, setBloomAt] = useState(null);
  // sparks rise around Begin while the pointer is over it
  const [sparking, setSparking] = useState(false);
  const [logoShown, setLogoShown] = useState(true);
  useFocusOnEntry(titleRef);

  const begin = (e) => {
    if (!onBegin(e)) return;
    setSparking(false);
    const area = beginAreaRef.current;
    const over = overlayRef.current;
    if (area && over) {
      const a = area.getBoundingClientRect();
      const r = over.getBoundingClientRect();
      setBloomAt({ x: a.left - r.left + a.width / 2, y: a.top - r.top + a.height / 2 });
    }
  };

  return (
    <div className={`start-overlay${exiting ? ' exiting' : ''}`} ref={overlayRef}>
      <div className="start-backdrop" />
      <div className="start-column">
        <div className="start-brand" style={{ animationDelay: '0.1s' }}>
          <img
            src="/icons/velmoa-logo.png"
            alt="Velmoa"
            width="18"
            height="18"
            onError={(e) => {
              e.currentTarget.style.display = 'none';
              setLogoShown(false);
            }}
          />
          {/* the logo says the name already */}
          <span aria-hidden={logoShown ? 'true' : undefined}>Velmoa</span>
        </div>
        <div className="start-tagline" style={{ animationDelay: '0.4s' }}>
          Calm in 60 seconds
        </div>
        <div className="start-orb" style={{ animationDelay: '0.7s' }}>
          <StressOrb score={score} />
        </div>
        <div className="start-title" style={{ animationDelay: '0.7s' }}>
          <h1 className="start-title-main takes-focus" ref={titleRef} tabIndex={-1}>
            {greeting ? 'Start your day with a breath.' : tech.name}
          </h1>
          <div className="start-title-sub">{greeting ? '60s goes a long way.' : tech.subtitle}</div>
        </div>
        <div className="start-actions" style={{ animationDelay: '1.0s' }}>
          <div
            className="begin-area"
            ref={beginAreaRef}
            onMouseEnter={() => {
              if (!exiting && !reduced) setSparking(true);
            }}
            onMouseLeave={() => setSparking(false)}
          >
            <BeginSparks emitting={sparking} />
            <button type="button" className="begin-btn" disabled={exiting} onClick={begin}>
              Begin
            </button>
          </div>
          <button type="button" className="try-other-btn" disabled={exiting} onClick={onPickAnother}>
            Try a different one
          </button>
        </div>
      </div>
      {exiting && bloomAt && (
        <div className="bloom-clip">
          <div className="begin-bloom" style={{ left: bloomAt.x, top: bloomAt.y }} />
        </div>
      )}
    </div>
  );
}
