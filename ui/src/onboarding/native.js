import { invoke } from '../shell/bridge.js';

// Onboarding's calls to the native side, in the order it makes them.

export { setAnalyticsConsent } from '../shell/native.js';
export const requestNotificationPermission = () => invoke('request_notification_permission');
export const markOnboarded = () => invoke('mark_onboarded');
