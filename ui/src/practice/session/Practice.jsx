import { useEffect, useRef, useState } from 'react';
import { LAYERS, startLoop } from '../engine.js';
import { PauseIcon, PlayIcon } from '../../shell/icons.jsx';

// Where a layer of the practice canvas lies on the panel.
const layerPlace = ([x, y, w, h]) => ({ left: x, top: y, width: w, height: h });

// The practice itself: the frame loop that runs the engine's phase clock and
// draws the field, from the waiting field under the start overlay through
// the practice to its done period; its pause (a click on the field, the
// pause control, Space and P); what a screen reader hears of it; and where
// the focus goes when the start overlay has gone.
export function usePractice({ stateRef, closedRef, rootRef, start, record, sound, reduced }) {
  const canvasRef = useRef(null);
  const fieldRef = useRef(null);
  const wordsRef = useRef(null);
  const topRef = useRef([]);
  const pauseRef = useRef(null);
  const stopLoopRef = useRef(null);
  // a layer (the picker) hides the whole canvas
  const coveredRef = useRef(false);
  const [paused, setPaused] = useState(false);
  // what a screen reader hears of the practice: its instructions once the
  // practice proper begins, then each phase's word or prompt as it comes
  const [guide, setGuide] = useState({ instructions: '', words: '' });
  const saidRef = useRef('');
  // With reduced motion the particles hold still.
  const reducedRef = useRef(reduced);
  reducedRef.current = reduced;
  const { overlay, dimmedRef, byKeyRef } = start;

  useEffect(() => {
    if (closedRef.current) return undefined;
    const io = {
      introEnded() {
        const instructions = stateRef.current.technique.instructions;
        setGuide((g) => (g.instructions === instructions ? g : { ...g, instructions }));
        record.started(stateRef.current.technique);
      },
      ended() {
        record.ended();
      },
      soundFade(dt) {
        sound.fadeAtEnd(dt);
      },
      complete() {
        record.complete();
      },
      // The words a phase or prompt shows; called each frame, heard only when
      // they change (a pause, which shows none, changes nothing).
      guide(words) {
        if (!words || words === saidRef.current) return;
        saidRef.current = words;
        setGuide((g) => ({ ...g, words }));
      },
      // The picker hides the whole canvas: nothing to draw under it.
      covered: () => coveredRef.current,
      dimmed: () => dimmedRef.current,
      still: () => reducedRef.current,
    };
    const layers = { background: canvasRef.current, field: fieldRef.current, words: wordsRef.current, top: topRef.current };
    const stop = startLoop(layers, stateRef, io);
    stopLoopRef.current = stop;
    return () => {
      stop();
      if (stopLoopRef.current === stop) stopLoopRef.current = null;
    };
  }, [record]);

  const togglePause = () => {
    const st = stateRef.current;
    if (closedRef.current || !st.introDone || st.done || st.waiting) return;
    st.paused = !st.paused;
    setPaused(st.paused);
    if (!st.paused && stopLoopRef.current) stopLoopRef.current.wake();
    sound.followPause(st.paused);
  };

  // Space (away from the buttons, which it presses) and P pause and resume a
  // running practice, as a click on it does.
  const togglePauseRef = useRef(null);
  togglePauseRef.current = togglePause;
  useEffect(() => {
    if (overlay) return undefined;
    const onKey = (e) => {
      if (e.defaultPrevented || e.repeat || e.ctrlKey || e.metaKey || e.altKey || coveredRef.current) return;
      const onControl = e.target instanceof Element && e.target.closest('button, a[href], input, select, textarea');
      const pause = e.key === ' ' ? !onControl : e.key === 'p' || e.key === 'P';
      if (!pause) return;
      e.preventDefault();
      togglePauseRef.current();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [overlay]);

  // When the overlay has gone, the focus that was on it goes on to the pause
  // control after a Begin by key, else to the practice itself.
  useEffect(() => {
    if (overlay) return;
    const now = document.activeElement;
    if (now && now !== document.body && now.isConnected) return;
    const to = byKeyRef.current ? pauseRef.current : rootRef.current;
    if (to) to.focus({ preventScroll: true });
  }, [overlay]);

  return {
    layers: { canvasRef, fieldRef, wordsRef, topRef },
    pauseRef,
    paused,
    guide,
    togglePause,
    // The picker opens over the practice, or closes and lets it be drawn.
    cover(open) {
      coveredRef.current = open;
      if (!open && stopLoopRef.current) stopLoopRef.current.wake();
    },
    // The screen runs nothing more.
    stop() {
      if (stopLoopRef.current) stopLoopRef.current();
      stopLoopRef.current = null;
    },
  };
}

// The practice canvas: the background (a click on it pauses and resumes),
// the field of particles, the words and the strips along the top.
export function PracticeLayers({ layers, onClick }) {
  const { canvasRef, fieldRef, wordsRef, topRef } = layers;
  return (
    <>
      <canvas ref={canvasRef} className="breath-canvas" onClick={onClick} />
      <canvas ref={fieldRef} className="breath-layer breath-field" aria-hidden="true" />
      <canvas ref={wordsRef} className="breath-layer" style={layerPlace(LAYERS.words)} aria-hidden="true" />
      {LAYERS.top.map((rect, i) => (
        <canvas
          key={rect.join(',')}
          ref={(el) => {
            topRef.current[i] = el;
          }}
          className="breath-layer"
          style={layerPlace(rect)}
          aria-hidden="true"
        />
      ))}
    </>
  );
}

export function PauseButton({ buttonRef, paused, onToggle }) {
  return (
    <button
      type="button"
      ref={buttonRef}
      className={`pause-btn${paused ? ' paused' : ''}`}
      title={paused ? 'Resume' : 'Pause'}
      aria-label={paused ? 'Resume' : 'Pause'}
      onClick={(e) => {
        e.stopPropagation();
        onToggle();
      }}
    >
      {paused ? <PlayIcon /> : <PauseIcon />}
    </button>
  );
}

// What a screen reader hears of the practice, shown to no one.
export function Guide({ guide }) {
  return (
    <div className="visually-hidden" aria-live="polite">
      <p>{guide.instructions}</p>
      <p>{guide.words}</p>
    </div>
  );
}
