import { useEffect, useMemo, useRef } from 'react';
import { practiceDurationSec } from '../catalogue.js';
import { completionLog } from '../completion.js';
import { recordSession, setSessionActive } from '../native.js';

const ignore = () => {};
const setActive = (active) => setSessionActive(active).catch(ignore);

// What the native side hears of one practice screen: that its practice runs
// (from Begin until the screen is closed, hidden or left), the practice's
// record, sent once, and its "session_completed" (see completionLog), after
// which `onComplete` hears that the done period has run out.
export function useRecord(sessionId, onComplete) {
  const pendingRef = useRef(null);
  const recordedRef = useRef(false);
  const completionRef = useRef(null);
  if (completionRef.current === null) completionRef.current = completionLog();
  // set_session_active(true) was sent and not yet taken back
  const activeRef = useRef(false);

  // Leaving the screen: a practice recorded as completed is logged even when
  // its done period is cut short, and the session is no longer active.
  useEffect(
    () => () => {
      completionRef.current.leave();
      setActive(false);
    },
    [],
  );

  return useMemo(() => {
    // Sends the practice record; only the first call of a screen sends anything.
    const record = (completed) => {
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
    };
    return {
      // Begin: the practice runs
      begun() {
        activeRef.current = true;
        setActive(true);
      },
      // its introduction is over: the practice proper starts now
      started(tech) {
        if (pendingRef.current) return;
        pendingRef.current = {
          startedAt: new Date().toISOString(),
          startTimeMs: performance.now(),
          techniqueName: tech.name,
          techniqueKind: tech.kind,
          intendedDurationSec: practiceDurationSec(tech),
        };
      },
      // the practice has run to its end
      ended() {
        record(true);
      },
      // the done period has run out
      complete() {
        // logged already when the panel was hidden in the done period; the
        // next showing replaces this screen
        if (completionRef.current.sent()) return;
        onComplete(completionRef.current.done());
      },
      // the close button: a practice under way is recorded as not completed
      closing() {
        record(false);
        activeRef.current = false;
        setActive(false);
      },
      // the panel has been hidden: the practice is over for the native side
      hidden() {
        if (activeRef.current) {
          activeRef.current = false;
          setActive(false);
        }
        completionRef.current.leave();
      },
      // the screen runs nothing more
      leave() {
        completionRef.current.leave();
      },
    };
  }, [sessionId, onComplete]);
}
