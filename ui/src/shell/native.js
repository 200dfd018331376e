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
