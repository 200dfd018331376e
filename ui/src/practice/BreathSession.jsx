import { useCallback, useEffect, useRef, useState } from 'react';
import { createTrack, pickTrack } from './ambient.js';
import { practiceDurationSec } from './catalogue.js';
import { completionLog } from './completion.js';
import { LAYERS, createFieldState, selectPractice, startLoop } from './engine.js';
import { hidePanel, recordSession, setSessionActive } from './native.js';
import { H, W } from './particles.js';
import BeginSparks from './BeginSparks.jsx';
import PracticePicker from './PracticePicker.jsx';
import StressOrb from './StressOrb.jsx';
import { CloseIcon, PauseIcon, PlayIcon, SpeakerIcon } from '../shell/icons.jsx';
import { useFocusOnEntry, useReducedMotion } from '../shell/access.jsx';

const EXIT_MS = 1300;
// Where a layer of the practice canvas lies on the panel.
const layerPlace = ([x, y, w, h]) => ({ left: x, top: y, width: w, height: h });
const ignore = () => {};
const setActive = (active) => setSessionActive(active).catch(ignore);

// The practice screen: the start overlay, then one guided practice on the
// particle canvas with an ambient track.
export default function BreathSession({
  sessionId,
  onComplete,
  onBegin = ignore,
  snapshot,
  completedSessions,
  isFirstOpenToday,
}) {
  const rootRef = useRef(null);
  const titleRef = useRef(null);
  const pauseRef = useRef(null);
  const canvasRef = useRef(null);
  const fieldRef = useRef(null);
  const wordsRef = useRef(null);
  const topRef = useRef([]);
  const beginAreaRef = useRef(null);
  const stateRef = useRef(null);
  if (stateRef.current === null) {
    stateRef.current = createFieldState(W, H, completedSessions, isFirstOpenToday);
  }
  const trackRef = useRef(null);
  const pendingRef = useRef(null);
  const recordedRef = useRef(false);
  const completionRef = useRef(null);
  if (completionRef.current === null) completionRef.current = completionLog();
  const fadeInRef = useRef(null);
  const beginTimerRef = useRef(null);
  const stopLoopRef = useRef(null);
  const closedRef = useRef(false);
  // set once the panel has been hidden: from then on the screen is silent
  const silencedRef = useRef(false);
  const pickerOpenRef = useRef(false);
  // set_session_active(true) was sent and not yet taken back
  const activeRef = useRef(false);
  // the start overlay stands over the field until Begin
  const dimmedRef = useRef(true);

  const [overlay, setOverlay] = useState(true);
  const [exiting, setExiting] = useState(false);
  const [bloomAt, setBloomAt] = useState(null);
  const [paused, setPaused] = useState(false);
  const [muted, setMuted] = useState(false);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [greeting, setGreeting] = useState(isFirstOpenToday);
  // sparks rise around Begin while the pointer is over it
  const [sparking, setSparking] = useState(false);
  const [logoShown, setLogoShown] = useState(true);
  // what a screen reader hears of the practice: its instructions once the
  // practice proper begins, then each phase's word or prompt as it comes
  const [guide, setGuide] = useState({ instructions: '', words: '' });
  const saidRef = useRef('');
  // Begin pressed from the keyboard: the pause control takes the focus then
  const byKeyRef = useRef(false);
  // With reduced motion the particles hold still and no sparks rise.
  const reduced = useReducedMotion();
  const reducedRef = useRef(reduced);
  reducedRef.current = reduced;
  useFocusOnEntry(titleRef);

  // Sends the practice record; only the first call of a screen sends anything.
  const record = useCallback(
    (completed) => {
      const pending = pendingRef.current;
      if (!pending || recordedRef.current) return;
      recordedRef.current = true;
      if (completed) completionRef.current.recorded();
      recordSession({
        sessionId,
        startedAt: pending.startedAt,
        techniqueName: pending.techniqueName,
        techniqueKind: pending.techniqueKind,
        intendedDurationSec: pending.intendedDurationSec,
        actualDurationSec: Math.max(0, Math.round((performance.now() - pending.startTimeMs) / 1000)),
        completed,
      }).catch(ignore);
    },
    [sessionId],
  );

  useEffect(() => {
    if (closedRef.current) return undefined;
    const io = {
      introEnded() {
        const instructions = stateRef.current.technique.instructions;
        setGuide((g) => (g.instructions === instructions ? g : { ...g, instructions }));
        if (pendingRef.current) return;
        const tech = stateRef.current.technique;
        pendingRef.current = {
          startedAt: new Date().toISOString(),
          startTimeMs: performance.now(),
          techniqueName: tech.name,
          techniqueKind: tech.kind,
          intendedDurationSec: practiceDurationSec(tech),
        };
      },
      ended() {
        record(true);
      },
      soundFade(dt) {
        const track = trackRef.current;
        if (!track || track.muted || track.volume <= 0) return;
        track.volume = Math.max(0, track.volume - 0.15 * dt);
        if (track.volume <= 0) {
          track.pause();
          track.rewind();
        }
      },
      complete() {
        // logged already when the panel was hidden in the done period; the
        // next showing replaces this screen
        if (completionRef.current.sent()) return;
        onComplete(completionRef.current.done());
      },
      // The words a phase or prompt shows; called each frame, heard only when
      // they change (a pause, which shows none, changes nothing).
      guide(words) {
        if (!words || words === saidRef.current) return;
        saidRef.current = words;
        setGuide((g) => ({ ...g, words }));
      },
      // The picker hides the whole canvas: nothing to draw under it.
      covered: () => pickerOpenRef.current,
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
  }, [onComplete, record]);

  // A hidden panel is silent: the track is let go (its decoded sound and its
  // bytes) and none starts while hidden, also not from a Begin pressed just
  // before. The next showing replaces this screen with a fresh one, so a
  // practice begun here is over: the native side no longer counts it as running,
  // and one completed is logged now (the hidden page may be replaced before
  // that showing).
  useEffect(() => {
    const onVisibility = () => {
      if (!document.hidden) return;
      silencedRef.current = true;
      if (activeRef.current) {
        activeRef.current = false;
        setActive(false);
      }
      completionRef.current.leave();
      if (fadeInRef.current) clearInterval(fadeInRef.current);
      fadeInRef.current = null;
      if (trackRef.current) trackRef.current.release();
    };
    document.addEventListener('visibilitychange', onVisibility);
    return () => document.removeEventListener('visibilitychange', onVisibility);
  }, []);

  // The track starts when the overlay has gone, and fades in.
  useEffect(() => {
    if (overlay || closedRef.current) return;
    if (document.hidden) silencedRef.current = true;
    if (silencedRef.current) return;
    const track = createTrack(pickTrack());
    trackRef.current = track;
    track.play();
    fadeInRef.current = setInterval(() => {
      track.volume = Math.min(0.35, track.volume + 0.02);
      if (track.volume >= 0.35) {
        clearInterval(fadeInRef.current);
        fadeInRef.current = null;
      }
    }, 80);
  }, [overlay]);

  // Leaving the screen: the session is no longer active and the sound fades.
  useEffect(
    () => () => {
      // a practice recorded as completed is logged even when its done period is cut short
      completionRef.current.leave();
      if (beginTimerRef.current) clearTimeout(beginTimerRef.current);
      beginTimerRef.current = null;
      setActive(false);
      if (fadeInRef.current) clearInterval(fadeInRef.current);
      fadeInRef.current = null;
      const track = trackRef.current;
      if (track) {
        const fade = setInterval(() => {
          track.volume = Math.max(0, track.volume - 0.03);
          if (track.volume <= 0) {
            clearInterval(fade);
            track.pause();
            track.release();
          }
        }, 50);
      }
    },
    [],
  );

  const begin = (e) => {
    if (!overlay || exiting || closedRef.current) return;
    // a click that a key made has no count of pointer clicks
    byKeyRef.current = !!e && e.detail === 0;
    setSparking(false);
    dimmedRef.current = false;
    const area = beginAreaRef.current;
    const root = rootRef.current;
    if (area && root) {
      const a = area.getBoundingClientRect();
      const r = root.getBoundingClientRect();
      setBloomAt({ x: a.left - r.left + a.width / 2, y: a.top - r.top + a.height / 2 });
    }
    setExiting(true);
    activeRef.current = true;
    onBegin();
    setActive(true);
    beginTimerRef.current = setTimeout(() => {
      beginTimerRef.current = null;
      stateRef.current.waiting = false;
      setOverlay(false);
      setExiting(false);
    }, EXIT_MS);
  };

  const togglePause = () => {
    const st = stateRef.current;
    if (closedRef.current || !st.introDone || st.done || st.waiting) return;
    st.paused = !st.paused;
    setPaused(st.paused);
    if (!st.paused && stopLoopRef.current) stopLoopRef.current.wake();
    const track = trackRef.current;
    if (!track) return;
    if (st.paused) track.pause();
    else if (!track.muted) track.play();
  };

  const toggleMute = () => {
    const track = trackRef.current;
    if (!track) return;
    track.muted = !track.muted;
    setMuted(track.muted);
    const st = stateRef.current;
    // A track paused while muted comes back with the sound.
    if (!track.muted && track.paused && !st.paused && !st.done && !closedRef.current) track.play();
  };

  // The close button's fade: down by 0.05 every 30 ms, then paused and rewound.
  const fadeOutForClose = (track) => {
    if (fadeInRef.current) clearInterval(fadeInRef.current);
    fadeInRef.current = null;
    const fade = setInterval(() => {
      track.volume = Math.max(0, track.volume - 0.05);
      if (track.volume <= 0) {
        clearInterval(fade);
        track.pause();
        track.rewind();
      }
    }, 30);
  };

  const close = async () => {
    if (pendingRef.current && !recordedRef.current) record(false);
    activeRef.current = false;
    setActive(false);
    const track = trackRef.current;
    if (track) fadeOutForClose(track);
    try {
      await hidePanel();
    } catch {
      // The panel stays up, and so does the screen, as it was.
      return;
    }
    // Hidden: the screen starts and runs nothing more; the next showing of
    // the panel replaces it.
    closedRef.current = true;
    if (beginTimerRef.current) clearTimeout(beginTimerRef.current);
    beginTimerRef.current = null;
    if (stopLoopRef.current) stopLoopRef.current();
    stopLoopRef.current = null;
    // a track that started while the panel was being hidden
    if (trackRef.current && trackRef.current !== track) fadeOutForClose(trackRef.current);
    completionRef.current.leave();
  };

  // Space (away from the buttons, which it presses) and P pause and resume a
  // running practice, as a click on it does.
  const togglePauseRef = useRef(null);
  togglePauseRef.current = togglePause;
  useEffect(() => {
    if (overlay) return undefined;
    const onKey = (e) => {
      if (e.defaultPrevented || e.repeat || e.ctrlKey || e.metaKey || e.altKey || pickerOpenRef.current) return;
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

  const showPicker = (open) => {
    pickerOpenRef.current = open;
    setPickerOpen(open);
    if (!open && stopLoopRef.current) stopLoopRef.current.wake();
  };

  const pick = (practice) => {
    selectPractice(stateRef.current, practice);
    showPicker(false);
    setGreeting(false);
  };

  const tech = stateRef.current.technique;
  const score = snapshot && typeof snapshot.score === 'number' ? snapshot.score : 100;

  return (
    <div className="breath-session takes-focus" ref={rootRef} tabIndex={-1}>
      <canvas ref={canvasRef} className="breath-canvas" onClick={togglePause} />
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

      {!overlay && (
        <button
          type="button"
          ref={pauseRef}
          className={`pause-btn${paused ? ' paused' : ''}`}
          title={paused ? 'Resume' : 'Pause'}
          aria-label={paused ? 'Resume' : 'Pause'}
          onClick={(e) => {
            e.stopPropagation();
            togglePause();
          }}
        >
          {paused ? <PlayIcon /> : <PauseIcon />}
        </button>
      )}

      {overlay && (
        <div className={`start-overlay${exiting ? ' exiting' : ''}`}>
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
              <button type="button" className="try-other-btn" disabled={exiting} onClick={() => showPicker(true)}>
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
      )}

      <button
        type="button"
        className="session-ctl mute-btn velmoa-tip"
        aria-label={muted ? 'Unmute' : 'Mute'}
        data-tooltip={muted ? 'Unmute' : 'Mute'}
        onClick={toggleMute}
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

      <div className="visually-hidden" aria-live="polite">
        <p>{guide.instructions}</p>
        <p>{guide.words}</p>
      </div>

      {pickerOpen && (
        <PracticePicker completedSessions={completedSessions} onPick={pick} onClose={() => showPicker(false)} />
      )}
    </div>
  );
}
