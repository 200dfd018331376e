import { useEffect, useRef } from 'react';
import { createFieldState } from './engine.js';
import { hidePanel } from './native.js';
import { H, W } from './particles.js';
import PracticePicker from './PracticePicker.jsx';
import { Guide, PauseButton, PracticeLayers, usePractice } from './session/Practice.jsx';
import { StartOverlay, useChoice, useStart } from './session/StartOverlay.jsx';
import { useRecord } from './session/useRecord.js';
import { useTrack } from './session/useTrack.js';
import { CloseIcon, SpeakerIcon } from '../shell/icons.jsx';
import { useReducedMotion } from '../shell/access.jsx';

const ignore = () => {};

// The practice screen: the start overlay, then one guided practice on the
// particle canvas with an ambient track, then its done period, after which
// `onComplete` hears that it has ended. Each phase keeps its own state
// (session/); this screen puts them together, closes and goes silent.
export default function BreathSession({
  sessionId,
  onComplete,
  onBegin = ignore,
  snapshot,
  completedSessions,
  isFirstOpenToday,
}) {
  const rootRef = useRef(null);
  // the engine's state, which every phase reads and the frame loop steps
  const stateRef = useRef(null);
  if (stateRef.current === null) {
    stateRef.current = createFieldState(W, H, completedSessions, isFirstOpenToday);
  }
  // set once the close button has hidden the panel: the screen runs nothing more
  const closedRef = useRef(false);
  // With reduced motion the particles hold still and no sparks rise.
  const reduced = useReducedMotion();

  const record = useRecord(sessionId, onComplete);
  const start = useStart(stateRef, closedRef, record, onBegin);
  const [sound, muted] = useTrack(start.overlay, stateRef, closedRef);
  const practice = usePractice({ stateRef, closedRef, rootRef, start, record, sound, reduced });
  const choice = useChoice(stateRef, isFirstOpenToday, practice.cover);

  // A hidden panel is silent: the track is let go and none starts while
  // hidden, also not from a Begin pressed just before. The next showing
  // replaces this screen with a fresh one, so a practice begun here is over:
  // the native side no longer counts it as running, and one completed is
  // logged now (the hidden page may be replaced before that showing).
  useEffect(() => {
    const onVisibility = () => {
      if (!document.hidden) return;
      sound.silence();
      record.hidden();
    };
    document.addEventListener('visibilitychange', onVisibility);
    return () => document.removeEventListener('visibilitychange', onVisibility);
  }, []);

  const close = async () => {
    record.closing();
    const track = sound.fadeForClose();
    try {
      await hidePanel();
    } catch {
      // The panel stays up, and so does the screen, as it was.
      return;
    }
    // Hidden: the screen starts and runs nothing more; the next showing of
    // the panel replaces it.
    closedRef.current = true;
    start.cancel();
    practice.stop();
    // a track that started while the panel was being hidden
    sound.fadeForCloseAfter(track);
    record.leave();
  };

  const score = snapshot && typeof snapshot.score === 'number' ? snapshot.score : 100;

  return (
    <div className="breath-session takes-focus" ref={rootRef} tabIndex={-1}>
      <PracticeLayers layers={practice.layers} onClick={practice.togglePause} />

      {!start.overlay && (
        <PauseButton buttonRef={practice.pauseRef} paused={practice.paused} onToggle={practice.togglePause} />
      )}

      {start.overlay && (
        <StartOverlay
          score={score}
          tech={stateRef.current.technique}
          greeting={choice.greeting}
          exiting={start.exiting}
          reduced={reduced}
          onBegin={start.begin}
          onPickAnother={() => choice.showPicker(true)}
        />
      )}

      <button
        type="button"
        className="session-ctl mute-btn velmoa-tip"
        aria-label={muted ? 'Unmute' : 'Mute'}
        data-tooltip={muted ? 'Unmute' : 'Mute'}
        onClick={sound.toggleMute}
      >
        <SpeakerIcon muted={muted} />
      </button>
      <button
        type="button"
        className="session-ctl close-btn velmoa-tip"
        aria-label="Close"
        data-tooltip="Close"
        onClick={close}
      >
        <CloseIcon />
      </button>

      <Guide guide={practice.guide} />

      {choice.pickerOpen && (
        <PracticePicker
          completedSessions={completedSessions}
          onPick={choice.pick}
          onClose={() => choice.showPicker(false)}
        />
      )}
    </div>
  );
}
