import { useRef } from 'react';
import { useDialogKeys } from '../shell/useDialogKeys.js';
import { BREATHING_PRACTICES, MINDFULNESS_PRACTICES, isLocked, lockedText } from './catalogue.js';
import { BackIcon, LockIcon } from '../shell/icons.jsx';

function Row({ practice, count, onPick }) {
  const locked = isLocked(practice, count);
  const props = locked
    ? { 'aria-disabled': true, 'data-tooltip': lockedText(practice, count), className: 'picker-row locked velmoa-tip' }
    : { className: 'picker-row' };
  return (
    <button
      type="button"
      {...props}
      data-practice={practice.name}
      onClick={() => {
        if (!locked) onPick(practice);
      }}
    >
      <span className="picker-row-text">
        <span className="picker-row-name">{practice.name}</span>
        <span className="picker-row-subtitle">{practice.subtitle}</span>
      </span>
      {locked && (
        <span className="picker-lock">
          <LockIcon />
        </span>
      )}
    </button>
  );
}

// "Choose a practice": every practice in two sections, the locked ones dimmed.
// It covers the practice screen: Escape closes it, and the keyboard stays in it.
export default function PracticePicker({ completedSessions, onPick, onClose }) {
  const ref = useRef(null);
  useDialogKeys(ref, onClose);
  return (
    <div className="picker" role="dialog" aria-modal="true" aria-label="Choose a practice" tabIndex={-1} ref={ref}>
      <div className="picker-scroll">
        <button type="button" className="picker-back" title="Back" aria-label="Back" onClick={onClose}>
          <BackIcon />
        </button>
        <h2 className="picker-title">Choose a practice</h2>
        <div className="picker-section">Breathing</div>
        {BREATHING_PRACTICES.map((p) => (
          <Row key={p.name} practice={p} count={completedSessions} onPick={onPick} />
        ))}
        <div className="picker-section">Mindfulness</div>
        {MINDFULNESS_PRACTICES.map((p) => (
          <Row key={p.name} practice={p} count={completedSessions} onPick={onPick} />
        ))}
      </div>
    </div>
  );
}
