import { invoke } from '../shell/bridge.js';

// The calls of "My Soul" to the native side (besides those of its hooks and
// of the companion card).

export { appVersion, openUrl } from '../shell/bridge.js';
export { setAnalyticsConsent } from '../shell/native.js';

export const analyticsConsentStatus = () => invoke('analytics_consent_status');
export const pss4History = () => invoke('pss4_history');
