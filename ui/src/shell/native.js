import { invoke, listenWhileMounted } from './bridge.js';

// The shell's calls to the native side, and the few that several features
// make. Each answers with the promise of `invoke` (bridge.js); each event
// helper listens while a component is mounted and returns its cleanup.

export const isOnboarded = () => invoke('is_onboarded');
export const claimFirstOpenToday = () => invoke('claim_first_open_today');
export const hidePanel = () => invoke('hide_panel');

// The practice log's counts and the load snapshot (the practice screen and
// "My Soul" both show them).
export const getSessionStats = () => invoke('get_session_stats');
export const getSituationalSnapshot = () => invoke('get_situational_snapshot');

// Asked by onboarding and switched on "My Soul".
export const setAnalyticsConsent = (granted) => invoke('set_analytics_consent', { granted });

// After every showing of the panel.
export const whenPanelShown = (handler) => listenWhileMounted('panel_did_show', handler);
// The page's own resets: onboarding again, and a fresh practice screen.
export const whenOnboardingReset = (handler) => listenWhileMounted('onboarding_reset', handler);
export const whenSessionsReset = (handler) => listenWhileMounted('sessions_reset', handler);

// The phone companion's readings (the companion's card and the after-practice
// screens show them).
export const hrvHistory = () => invoke('companion_hrv_history');

// Every change of the companion's state (paired phones, pairing, readings);
// the handler gets the host's event, whose payload is the new status. The
// page holds one listener on the host for all its followers: registered with
// the first, dropped with the last; each event reaches every follower with
// the same event object. Returns the follower's cleanup for an effect.
const followers = new Set();
let stopListening = null;

export function whenCompanionChanges(handler) {
  const follower = { handler };
  followers.add(follower);
  if (!stopListening) {
    stopListening = listenWhileMounted('companion://state', (e) => {
      for (const f of [...followers]) if (followers.has(f)) f.handler(e);
    });
  }
  return () => {
    if (!followers.delete(follower) || followers.size > 0 || !stopListening) return;
    const stop = stopListening;
    stopListening = null;
    stop();
  };
}
