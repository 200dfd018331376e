import { useCallback, useEffect, useRef, useState } from 'react';
import CompanionCard from '../companion/CompanionCard.jsx';
import BreathSession from '../practice/BreathSession.jsx';
import { PersonIcon } from '../shell/icons.jsx';
import {
  claimFirstOpenToday, hidePanel, isOnboarded, whenOnboardingReset, whenPanelShown, whenSessionsReset,
} from '../shell/native.js';
import { useSessionStats } from '../shell/useSessionStats.js';
import { useSituationalSnapshot } from '../shell/useSituationalSnapshot.js';
import { uuidV4 } from '../shell/uuid.js';
import { SCREENS } from './screens.js';

const newSession = (key) => ({ key, id: uuidV4() });

// The root of the panel page: decides which screen fills the panel and is
// the only place that reacts to showings, onboarding and finished practices.
export default function PanelRoot({ screens = SCREENS }) {
  const [view, setView] = useState('main');
  const [needsOnboarding, setNeedsOnboarding] = useState(undefined);
  const [session, setSession] = useState(() => newSession(0));
  const [isFirstOpenToday, setIsFirstOpenToday] = useState(false);
  const snapshot = useSituationalSnapshot();
  const stats = useSessionStats(session.key);
  const statsRef = useRef(stats);
  statsRef.current = stats;
  const onboardedRef = useRef(false);
  onboardedRef.current = needsOnboarding === false;
  // set once a practice has begun in this document
  const practicedRef = useRef(false);

  // Asked by the host once the panel has been hidden a while: whether a fresh
  // page process may load this page again and give back what a practice left
  // in this one. The next showing resets the screen anyway; only an
  // onboarding under way would be lost, and a page that has run no practice
  // has nothing to give back.
  // Asked once it has been hidden longer: whether the host may let this page
  // go until the next showing, which loads it anew. Only an onboarding under
  // way keeps it.
  useEffect(() => {
    window.__VELMOA_MAY_REPLACE__ = () => document.hidden && onboardedRef.current && practicedRef.current;
    window.__VELMOA_MAY_RELEASE__ = () => document.hidden && onboardedRef.current;
    return () => {
      delete window.__VELMOA_MAY_REPLACE__;
      delete window.__VELMOA_MAY_RELEASE__;
    };
  }, []);
  const onBegin = useCallback(() => {
    practicedRef.current = true;
  }, []);

  useEffect(() => {
    let mounted = true;
    isOnboarded().then(
      (onboarded) => {
        if (mounted) setNeedsOnboarding(onboarded === false);
      },
      () => {
        if (mounted) setNeedsOnboarding(false);
      },
    );
    return () => {
      mounted = false;
    };
  }, []);

  useEffect(() => {
    let mounted = true;
    const fresh = () => setSession((s) => newSession(s.key + 1));
    const offShow = whenPanelShown(() => {
      claimFirstOpenToday()
        .then(
          (first) => first === true,
          () => false,
        )
        .then((first) => {
          if (!mounted) return;
          setIsFirstOpenToday(first);
          setView('main');
          fresh();
        });
    });
    const offOnboarding = whenOnboardingReset(() => {
      if (mounted) setNeedsOnboarding(true);
    });
    const offSessions = whenSessionsReset(() => {
      if (!mounted) return;
      setView('main');
      fresh();
    });
    return () => {
      mounted = false;
      offShow();
      offOnboarding();
      offSessions();
    };
  }, []);

  // The practice screen calls it when the done period has run out, with the
  // promise of its "session_completed" entry (which never rejects): the view
  // changes once that has been answered.
  const onComplete = useCallback(async (logged) => {
    const first = statsRef.current.completed === 0;
    await logged;
    setView(first ? 'first_session' : 'mood');
  }, []);

  const hide = useCallback(async () => {
    try {
      await hidePanel();
    } catch {
      // the panel stays up
    }
  }, []);

  if (needsOnboarding === undefined) return null;

  const { Onboarding, SoulScreen, FirstSessionScreen, MoodCheck, Pss4CheckIn } = screens;
  if (needsOnboarding && Onboarding) return <Onboarding onDone={() => setNeedsOnboarding(false)} />;

  if (view === 'settings') {
    return SoulScreen ? (
      <SoulScreen onBack={() => setView('main')} onOpenPss4={() => setView('pss4')} companion={<CompanionCard />} />
    ) : null;
  }
  if (view === 'first_session') {
    return FirstSessionScreen ? <FirstSessionScreen onContinue={() => setView('mood')} /> : null;
  }
  if (view === 'mood') {
    return MoodCheck ? (
      <MoodCheck onDone={hide} sessionId={session.id} onSeeSoul={() => setView('settings')} />
    ) : null;
  }
  if (view === 'pss4') {
    return Pss4CheckIn ? <Pss4CheckIn onDone={() => setView('settings')} /> : null;
  }

  return (
    <div className="panel-main" data-view="main">
      <BreathSession
        key={session.key}
        sessionId={session.id}
        onComplete={onComplete}
        onBegin={onBegin}
        snapshot={snapshot}
        completedSessions={stats.completed}
        isFirstOpenToday={isFirstOpenToday}
      />
      <button
        type="button"
        className="velmoa-gear-btn velmoa-tip"
        aria-label="My Soul"
        data-tooltip="My Soul"
        onClick={() => setView('settings')}
      >
        <PersonIcon />
      </button>
    </div>
  );
}
